#!/usr/bin/env bash
# AUTO GAIN against a loudness meter: for a dozen settings, the integrated loudness (ITU-R BS.1770,
# FFmpeg's ebur128 filter) of the output minus that of the input, in LU, with AUTO GAIN off and on,
# on pink noise and on two songs. Goals with AUTO GAIN on: within 0.5 LU on pink noise and within
# 1.5 LU on the songs, for every setting.
#
#   bench/autogain-loudness.sh MUSIC_DIR [SONG_A SONG_B]
#
# MUSIC_DIR holds the songs (FLAC or WAV); SONG_A and SONG_B name two of its files, by default
# lincity-electronic.flac (electronic) and city-blues.flac (blues). The songs' first 90 seconds are
# measured. TZ_CLI names the command-line tool (default: build/cli/torvex-zun); TZ_BENCH_TMP a
# folder for the renders (default: a fresh temporary one). Prints a Markdown table; exits 1 when
# a goal is missed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${TZ_CLI:-$here/build/cli/torvex-zun}"
music="${1:?usage: $0 MUSIC_DIR [SONG_A SONG_B]}"
song_a="${2:-lincity-electronic.flac}"
song_b="${3:-city-blues.flac}"
[ -x "$cli" ] || { echo "no command-line tool at $cli (build first, or set TZ_CLI)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 2; }
for s in "$song_a" "$song_b"; do
    [ -f "$music/$s" ] || { echo "no song $music/$s" >&2; exit 2; }
done

work="${TZ_BENCH_TMP:-$(mktemp -d)}"
mkdir -p "$work"

# Inputs: 30 s of stereo pink noise (independent channels), and the songs' first 90 s, at 48 kHz.
ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "anoisesrc=color=pink:duration=30:sample_rate=48000:amplitude=0.25:seed=7" \
    -f lavfi -i "anoisesrc=color=pink:duration=30:sample_rate=48000:amplitude=0.25:seed=8" \
    -filter_complex "[0:a][1:a]amerge=inputs=2" -c:a pcm_f32le "$work/pink.wav"
ffmpeg -nostdin -loglevel error -y -i "$music/$song_a" -t 90 -ar 48000 -ac 2 -c:a pcm_f32le "$work/song_a.wav"
ffmpeg -nostdin -loglevel error -y -i "$music/$song_b" -t 90 -ar 48000 -ac 2 -c:a pcm_f32le "$work/song_b.wav"

# Integrated loudness in LUFS.
loudness() {
    ffmpeg -nostdin -nostats -i "$1" -filter_complex ebur128 -f null - 2>&1 |
        awk '/Integrated loudness:/ { found = 1; next } found && /I:/ { last = $2; found = 0 } END { print last }'
}

# name | settings (band b, parameter, value)
settings=(
    "Broad bell +6 dB at 1 kHz (Q 0.5)|b3_on=1 b3_freq=1000 b3_gain=6 b3_q=0.5"
    "Broad bell -6 dB at 1 kHz (Q 0.5)|b3_on=1 b3_freq=1000 b3_gain=-6 b3_q=0.5"
    "Narrow bell +9 dB at 3 kHz (Q 6)|b3_on=1 b3_freq=3000 b3_gain=9 b3_q=6"
    "Narrow bell -12 dB at 300 Hz (Q 8)|b3_on=1 b3_freq=300 b3_gain=-12 b3_q=8"
    "Mid bell +6 dB at 200 Hz (Q 1)|b2_on=1 b2_freq=200 b2_gain=6 b2_q=1"
    "Low shelf +6 dB at 120 Hz|b1_on=1 b1_freq=120 b1_gain=6"
    "Low shelf -6 dB at 250 Hz|b1_on=1 b1_freq=250 b1_gain=-6"
    "High shelf +6 dB at 8 kHz|b6_on=1 b6_freq=8000 b6_gain=6"
    "High shelf -6 dB at 4 kHz|b6_on=1 b6_freq=4000 b6_gain=-6"
    "High pass at 150 Hz|b0_on=1 b0_freq=150"
    "Tilt up, 8 bells -6 ... +6 dB|b0_on=1 b0_type=2 b0_freq=40 b0_gain=-6 b1_on=1 b1_type=2 b1_freq=100 b1_gain=-4.3 b2_on=1 b2_type=2 b2_freq=250 b2_gain=-2.6 b3_on=1 b3_type=2 b3_freq=600 b3_gain=-0.9 b4_on=1 b4_type=2 b4_freq=1500 b4_gain=0.9 b5_on=1 b5_type=2 b5_freq=3500 b5_gain=2.6 b6_on=1 b6_type=2 b6_freq=8000 b6_gain=4.3 b7_on=1 b7_type=2 b7_freq=16000 b7_gain=6"
    "Tilt down, 8 bells +6 ... -6 dB|b0_on=1 b0_type=2 b0_freq=40 b0_gain=6 b1_on=1 b1_type=2 b1_freq=100 b1_gain=4.3 b2_on=1 b2_type=2 b2_freq=250 b2_gain=2.6 b3_on=1 b3_type=2 b3_freq=600 b3_gain=0.9 b4_on=1 b4_type=2 b4_freq=1500 b4_gain=-0.9 b5_on=1 b5_type=2 b5_freq=3500 b5_gain=-2.6 b6_on=1 b6_type=2 b6_freq=8000 b6_gain=-4.3 b7_on=1 b7_type=2 b7_freq=16000 b7_gain=-6"
    "Gentle tilt up, 8 bells -3 ... +3 dB|b0_on=1 b0_type=2 b0_freq=40 b0_gain=-3 b1_on=1 b1_type=2 b1_freq=100 b1_gain=-2.15 b2_on=1 b2_type=2 b2_freq=250 b2_gain=-1.3 b3_on=1 b3_type=2 b3_freq=600 b3_gain=-0.45 b4_on=1 b4_type=2 b4_freq=1500 b4_gain=0.45 b5_on=1 b5_type=2 b5_freq=3500 b5_gain=1.3 b6_on=1 b6_type=2 b6_freq=8000 b6_gain=2.15 b7_on=1 b7_type=2 b7_freq=16000 b7_gain=3"
    "Gentle tilt down, 8 bells +3 ... -3 dB|b0_on=1 b0_type=2 b0_freq=40 b0_gain=3 b1_on=1 b1_type=2 b1_freq=100 b1_gain=2.15 b2_on=1 b2_type=2 b2_freq=250 b2_gain=1.3 b3_on=1 b3_type=2 b3_freq=600 b3_gain=0.45 b4_on=1 b4_type=2 b4_freq=1500 b4_gain=-0.45 b5_on=1 b5_type=2 b5_freq=3500 b5_gain=-1.3 b6_on=1 b6_type=2 b6_freq=8000 b6_gain=-2.15 b7_on=1 b7_type=2 b7_freq=16000 b7_gain=-3"
    "Smile: shelves +5 dB, bell -3 dB at 800 Hz|b1_on=1 b1_freq=100 b1_gain=5 b6_on=1 b6_freq=6000 b6_gain=5 b3_on=1 b3_freq=800 b3_gain=-3 b3_q=0.7"
)

declare -A input_lufs
for sig in pink song_a song_b; do
    input_lufs[$sig]="$(loudness "$work/$sig.wav")"
done

echo "Input loudness: pink ${input_lufs[pink]} LUFS, $song_a ${input_lufs[song_a]} LUFS, $song_b ${input_lufs[song_b]} LUFS"
echo
echo "| Setting | Pink off | Pink AUTO | ${song_a%.*} off | ${song_a%.*} AUTO | ${song_b%.*} off | ${song_b%.*} AUTO |"
echo "|---|---:|---:|---:|---:|---:|---:|"

failed=0
worst_pink=0
worst_song=0
for entry in "${settings[@]}"; do
    name="${entry%%|*}"
    read -r -a assigns <<<"${entry#*|}"
    set_args=()
    for a in "${assigns[@]}"; do set_args+=(--set "$a"); done
    row="| $name |"
    for sig in pink song_a song_b; do
        for auto in 0 1; do
            out="$work/out_${sig}_${auto}.wav"
            "$cli" render "$work/$sig.wav" "$out" "${set_args[@]}" --set "autogain=$auto" >/dev/null
            diff="$(awk -v o="$(loudness "$out")" -v i="${input_lufs[$sig]}" 'BEGIN { printf "%+.2f", o - i }')"
            row="$row $diff |"
            if [ "$auto" = 1 ]; then
                abs="$(awk -v d="$diff" 'BEGIN { printf "%.2f", (d < 0 ? -d : d) }')"
                if [ "$sig" = pink ]; then
                    worst_pink="$(awk -v a="$abs" -v w="$worst_pink" 'BEGIN { print (a > w ? a : w) }')"
                    awk -v a="$abs" 'BEGIN { exit !(a > 0.5) }' && failed=1
                else
                    worst_song="$(awk -v a="$abs" -v w="$worst_song" 'BEGIN { print (a > w ? a : w) }')"
                    awk -v a="$abs" 'BEGIN { exit !(a > 1.5) }' && failed=1
                fi
            fi
        done
    done
    echo "$row"
done

echo
echo "Output minus input, LU (ITU-R BS.1770 integrated loudness, FFmpeg ebur128)."
echo "Largest with AUTO GAIN on: pink noise $worst_pink LU (goal 0.5), songs $worst_song LU (goal 1.5)."
[ -z "${TZ_BENCH_TMP:-}" ] && rm -rf "$work"
exit "$failed"
