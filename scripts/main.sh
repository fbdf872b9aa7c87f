#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds, installs the
# plug-ins for the current user, and runs the assistant on the bundled demo track.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$TZ_ROOT/scripts/install-deps.sh"
"$TZ_ROOT/scripts/build.sh"

ART="$TZ_BUILD/TorvexZun_artefacts/$TZ_CONFIG"
log "Installing the plug-ins for $(id -un)"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/TorvexZun.vst3" "$HOME/.lv2/TorvexZun.lv2"
cp -r "$ART/VST3/TorvexZun.vst3" "$HOME/.vst3/"
cp -r "$ART/LV2/TorvexZun.lv2" "$HOME/.lv2/"
cp "$ART/Standalone/TorvexZun" "$HOME/.local/bin/TorvexZun"
echo "  VST3        $HOME/.vst3/TorvexZun.vst3"
echo "  LV2         $HOME/.lv2/TorvexZun.lv2"
echo "  Standalone  $HOME/.local/bin/TorvexZun"

if [ -x "$TZ_BUILD/cli/torvex-zun" ]; then
    cp "$TZ_BUILD/cli/torvex-zun" "$HOME/.local/bin/torvex-zun"
    echo "  Tool        $HOME/.local/bin/torvex-zun"
fi

if [ -x "$TZ_ROOT/scripts/demo.sh" ]; then
    "$TZ_ROOT/scripts/demo.sh"
fi
