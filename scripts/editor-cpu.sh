#!/usr/bin/env bash
# CPU of the real Standalone with its window open, as a producer would run it: a private Xvfb
# display, a private PulseAudio server whose null sink plays music into the Standalone's input
# (ALSA's pulse plugin), and pidstat over the process for each situation.
#   ./scripts/editor-cpu.sh [seconds per situation, default 15] [screenshot.png taken while music plays]
# Prints the average % of one core for: silence after the spectra settled, music playing, and the
# pointer moving over the graph while music plays.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${1:-15}"
SHOT="${2:-}"
APP="$TZ_BUILD/TorvexZun_artefacts/$TZ_CONFIG/Standalone/TorvexZun"
[ -x "$APP" ] || { echo "build the Standalone first (scripts/build.sh)" >&2; exit 1; }
ensure_packages pulseaudio pulseaudio-utils libasound2-plugins sysstat xdotool xvfb imagemagick

work="$(mktemp -d)"
home="$work/home"
mkdir -p "$home/.config" "$work/pulse"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Music: the demo song, played into the input of the Standalone as it opens (default settings).
"$TZ_BUILD/tools/make_demo_track" "$work/song.wav" >/dev/null

# A private PulseAudio server: one null sink whose monitor is the default source.
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" PULSE_SERVER="unix:$work/pulse/native"
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=tzsink" -L "module-always-sink" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink tzsink
pactl set-default-source tzsink.monitor

display=""
for n in $(seq 170 210); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# The Standalone's settings: ALSA through PulseAudio both ways, the input not muted.
cat >"$home/.config/Torvex Zun.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="pulse" audioInputDeviceName="pulse"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

"$APP" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name "Torvex Zun" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the Standalone's window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$window")"

cpu() { # average %CPU of the Standalone over $SECONDS_EACH seconds
    LC_ALL=C pidstat -u -p "$app" 1 "$SECONDS_EACH" | awk '/^Average:/ && $0 !~ /%CPU/ { print $(NF-2) }'
}

sleep 4 # the spectra fall to rest
silence=$(cpu)

while :; do paplay --device=tzsink "$work/song.wav" >/dev/null 2>&1 || sleep 1; done &
player=$!
pids+=("$player")
sleep 2
music=$(cpu)
[ -z "$SHOT" ] || import -window root "$SHOT"

(
    # Sweeps the pointer across the graph (the upper part of the window) at about 60 moves a second.
    while :; do
        for i in $(seq 0 40); do
            xdotool mousemove --window "$window" $((WIDTH / 10 + i * WIDTH / 60)) $((HEIGHT / 3 + (i % 7) * 12))
            sleep 0.016
        done
    done
) &
mover=$!
pids+=("$mover")
sleep 1
pointer=$(cpu)
kill "$mover" "$player" 2>/dev/null || true

printf '%-44s %6s %%\n' "silence, after the spectra have settled" "$silence"
printf '%-44s %6s %%\n' "music playing" "$music"
printf '%-44s %6s %%\n' "pointer moving over the graph, music playing" "$pointer"
