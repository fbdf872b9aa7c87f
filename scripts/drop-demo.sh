#!/usr/bin/env bash
# Opens the Standalone on a private Xvfb display, drops the demo song on it as a file manager
# would, and saves a screenshot of the window once the fit is applied. With TZ_DEMO_REFERENCE set
# to an audio file, that file is then dropped with Shift held, as the reference to match.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

OUT="${TZ_DEMO_OUT:-$TZ_ROOT/out/demo}"
SHOT="${1:-$OUT/standalone-drop.png}"
mkdir -p "$OUT"
ensure_packages xdotool imagemagick
[ -f "$OUT/demo-song.wav" ] || "$TZ_BUILD/tools/make_demo_track" "$OUT/demo-song.wav"

display=":$((RANDOM % 100 + 150))"
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home="$(mktemp -d)"
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
export DISPLAY="$display"
sleep 1

HOME="$home" "$TZ_BUILD/TorvexZun_artefacts/$TZ_CONFIG/Standalone/TorvexZun" >/dev/null 2>&1 &
app=$!
for _ in $(seq 50); do window=$(xdotool search --name "Torvex Zun" 2>/dev/null | head -1) && [ -n "$window" ] && break; sleep 0.2; done
sleep 1

log "Dropping $OUT/demo-song.wav on the window"
eval "$(xdotool getwindowgeometry --shell "$window")"
"$TZ_BUILD/tools/xdnd_drop" "$window" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$OUT/demo-song.wav"
sleep 3

if [ -n "${TZ_DEMO_REFERENCE:-}" ]; then
    log "Dropping $TZ_DEMO_REFERENCE with Shift held"
    xdotool keydown shift
    "$TZ_BUILD/tools/xdnd_drop" "$window" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$TZ_DEMO_REFERENCE"
    xdotool keyup shift
    sleep 3
fi
import -window root "$SHOT"
echo "  screenshot $SHOT"
