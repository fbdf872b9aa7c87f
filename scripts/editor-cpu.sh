#!/usr/bin/env bash
# CPU of the real Standalone with its window open, as a producer would run it: a private Xvfb
# display, a private PulseAudio server whose null sink plays music into the Standalone's input
# (ALSA's pulse plugin), and pidstat over the process for each situation.
#   ./scripts/editor-cpu.sh [seconds per situation, default 15] [screenshot.png taken while music plays]
# Prints the average % of one core for: silence after the spectra settled, music playing, and the
# pointer moving over the graph while music plays; then the same for an empty JUCE window of the
# same size with the same audio passed through (build/bench/bench_idle_window): what any window
# and audio device cost here before the plug-in does anything.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${1:-15}"
SHOT="${2:-}"
APP="$TZ_BUILD/TorvexZun_artefacts/$TZ_CONFIG/Standalone/TorvexZun"
IDLE="$TZ_BUILD/bench/bench_idle_window"
[ -x "$APP" ] && [ -x "$IDLE" ] || { echo "build the Standalone and the benchmarks first (scripts/build.sh)" >&2; exit 1; }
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

# The Standalone's settings: ALSA through PulseAudio both ways (the device named as JUCE lists it),
# the input not muted.
device="Playback/recording through the PulseAudio sound server"
cat >"$home/.config/Torvex Zun.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="$device" audioInputDeviceName="$device"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

cpu() { # average %CPU of process $1 over $SECONDS_EACH seconds
    LC_ALL=C pidstat -u -p "$1" 1 "$SECONDS_EACH" | awk '/^Average:/ && $0 !~ /%CPU/ { print $(NF-2) }'
}

# Starts a program, finds its window by name, and measures the three situations; prints them.
measure() { # name window-title command...
    local name="$1" title="$2"
    shift 2
    local log="$work/app-${#pids[@]}.log"
    "$@" >"$log" 2>&1 &
    local app=$!
    pids+=("$app")
    local window=""
    for _ in $(seq 100); do
        window=$(xdotool search --name "$title" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { echo "the window of $name did not appear" >&2; cat "$log" >&2; exit 1; }

    # The spectra fall to rest. The first window may be replaced as the program sets itself up,
    # so it is looked up again after that.
    sleep 4
    local settled
    settled=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) || true
    [ -z "$settled" ] || window="$settled"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local silence music pointer
    silence=$(cpu "$app")

    while :; do paplay --device=tzsink "$work/song.wav" >/dev/null 2>&1 || sleep 1; done &
    local player=$!
    pids+=("$player")
    sleep 2
    music=$(cpu "$app")
    local stream
    stream=$(pactl list short source-outputs | awk '{ print $(NF-2), $(NF-1), $NF; exit }')
    [ -z "$SHOT" ] || [ "$name" != "Torvex Zun" ] || import -window root "$SHOT"

    (
        # Sweeps the pointer across the graph (the upper part of the window) at about 60 moves a second.
        while :; do
            for i in $(seq 0 40); do
                xdotool mousemove --window "$window" $((WIDTH / 10 + i * WIDTH / 60)) $((HEIGHT / 3 + (i % 7) * 12))
                sleep 0.016
            done
        done
    ) &
    local mover=$!
    pids+=("$mover")
    sleep 1
    pointer=$(cpu "$app")
    kill "$mover" "$player" "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true

    echo "$name (${WIDTH}x${HEIGHT} window), % of one core"
    printf '  %-44s %6s %%\n' "silence, after the spectra have settled" "$silence"
    printf '  %-44s %6s %%\n' "music playing" "$music"
    printf '  %-44s %6s %%\n' "pointer moving over the graph, music playing" "$pointer"
    echo "  its input stream from PulseAudio: $stream"
}

measure "Torvex Zun" "Torvex Zun" "$APP"
measure "an empty window, audio passed through" "Idle window" "$IDLE" "$device"
