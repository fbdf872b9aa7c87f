#!/usr/bin/env bash
# Builds the real-music set the benchmarks use: twelve songs from six of Debian's
# game-music packages, one-minute excerpts decoded to 16-bit stereo FLAC, with LIST.txt naming each
# song's package, source file and measured bandwidth. Two of them are band-limited at the source
# (no content above about 10 kHz).
#
#   bench/music-set.sh DIR      installs the packages if missing, then writes DIR/*.flac and DIR/LIST.txt
#
# Existing files in DIR are left alone; a song whose FLAC is already there is not decoded again.
# Each file is written to a temporary name and renamed when whole.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

[ $# -eq 1 ] || { echo "usage: bench/music-set.sh DIR" >&2; exit 2; }
OUT="$1"

ensure_packages ffmpeg lincity-ng-data hyperrogue-music colobot-common-sounds extremetuxracer-data \
    xmoto-data drascula-music

# name | package | source file | start (s)
SONGS=(
    "lincity-electronic|lincity-ng-data|/usr/share/games/lincity-ng/music/default/01 - pronobozo - lincity.ogg|30"
    "city-blues|lincity-ng-data|/usr/share/games/lincity-ng/music/default/02 - Robert van Herk - City Blues.ogg|30"
    "architectural-contemplations|lincity-ng-data|/usr/share/games/lincity-ng/music/default/03 - Robert van Herk - Architectural Contemplations.ogg|30"
    "hyperrogue-palace|hyperrogue-music|/usr/share/hyperrogue/music/hr-savino-palace.ogg|4"
    "hyperrogue-hunting|hyperrogue-music|/usr/share/hyperrogue/music/hr-domina-hunting.ogg|8"
    "colobot-constructive|colobot-common-sounds|/usr/share/games/colobot/music/Constructive.ogg|30"
    "colobot-humanitarian|colobot-common-sounds|/usr/share/games/colobot/music/Humanitarian.ogg|30"
    "etr-spunkyrace|extremetuxracer-data|/usr/share/games/etr/music/spunkyrace-ks.ogg|20"
    "etr-freezingpoint|extremetuxracer-data|/usr/share/games/etr/music/freezingpoint.ogg|20"
    "xmoto-foxrun|xmoto-data|/usr/share/games/xmoto/Textures/Musics/foxrun.ogg|20"
    "xmoto-batcave|xmoto-data|/usr/share/games/xmoto/Textures/Musics/batcave.ogg|30"
    "drascula-track1|drascula-music|/usr/share/scummvm/drascula/audio/track1.ogg|30"
)

# Level in dB of what lies above a frequency (three cascaded high-passes), over the excerpt.
level_above() {
    ffmpeg -nostats -v info -i "$1" -af "highpass=f=$2,highpass=f=$2,highpass=f=$2,volumedetect" -f null - 2>&1 |
        awk '/mean_volume/ {print $5}'
}

mkdir -p "$OUT"
LIST_TMP="$(mktemp "$OUT/.LIST.txt.XXXXXX")"
trap 'rm -f "$LIST_TMP" "$OUT"/.*.partial.flac' EXIT
printf '%-30s %-24s %-9s %-9s %s\n' "# file" "package" ">10k dB" ">15k dB" "source" >"$LIST_TMP"
for entry in "${SONGS[@]}"; do
    IFS='|' read -r name package src start <<<"$entry"
    dest="$OUT/$name.flac"
    if [ ! -f "$dest" ]; then
        tmp="$OUT/.$name.partial.flac"
        ffmpeg -nostdin -v error -y -ss "$start" -t 60 -i "$src" -ac 2 -sample_fmt s16 -c:a flac "$tmp"
        mv "$tmp" "$dest"
    fi
    printf '%-30s %-24s %-9s %-9s %s\n' "$name.flac" "$package" "$(level_above "$dest" 10000)" \
        "$(level_above "$dest" 15000)" "$(basename "$src")" >>"$LIST_TMP"
done
chmod 644 "$LIST_TMP"
mv "$LIST_TMP" "$OUT/LIST.txt"
log "Wrote ${#SONGS[@]} songs to $OUT"
