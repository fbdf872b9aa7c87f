#!/usr/bin/env bash
# Loads the built LV2 plug-in in jalv.gtk3, a real LV2 host, on a private Xvfb display with a
# private JACK server on the dummy driver, and saves a screenshot of its editor. The jalv console
# output (ports, latency, errors) goes to <screenshot>.log. Needs ./scripts/build.sh first.
#   scripts/jalv-demo.sh [screenshot, default out/jalv/jalv-editor.png]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SHOT="${1:-$TZ_ROOT/out/jalv/jalv-editor.png}"
BUNDLES="$TZ_BUILD/TorvexZun_artefacts/$TZ_CONFIG/LV2"
URI="https://torvex-zun.example.org/plugins/torvex-zun"
mkdir -p "$(dirname "$SHOT")"
ensure_packages jalv jackd2 xvfb xdotool imagemagick
[ -d "$BUNDLES/TorvexZun.lv2" ] || {
    echo "no LV2 bundle in $BUNDLES: run ./scripts/build.sh first" >&2
    exit 1
}

display=":$((RANDOM % 100 + 150))"
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home="$(mktemp -d)"
trap 'kill $host $jack $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
export DISPLAY="$display" HOME="$home" JACK_DEFAULT_SERVER="tz-jalv-$$" JACK_NO_AUDIO_RESERVATION=1

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$home/jackd.log" 2>&1 &
jack=$!
sleep 2

log "Starting jalv.gtk3 with $URI"
LV2_PATH="$BUNDLES" jalv.gtk3 "$URI" >"$SHOT.log" 2>&1 &
host=$!
window=""
for _ in $(seq 75); do
    window=$(xdotool search --onlyvisible --name "Torvex Zun" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "jalv.gtk3 showed no window; its output:" >&2
    cat "$SHOT.log" >&2
    exit 1
fi
sleep 2
import -window root "$SHOT"
echo "  screenshot $SHOT"
echo "  jalv output $SHOT.log"
