#!/usr/bin/env bash
# Runs the assistant on the bundled demo song: prints its moves, writes the corrected audio, the
# fitted plug-in state and a picture of the fit over the song's spectra.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

OUT="${TZ_DEMO_OUT:-$TZ_ROOT/out/demo}"
TOOL="$TZ_BUILD/cli/torvex-zun"
mkdir -p "$OUT"

log "Making the demo song"
"$TZ_BUILD/tools/make_demo_track" "$OUT/demo-song.wav"

log "The assistant's fit (NORMAL)"
"$TOOL" fit "$OUT/demo-song.wav" -o "$OUT/demo-song-fitted.wav" --save-state "$OUT/demo-fit.state"

log "Picture of the editor with the fit over the song's spectra"
"$TOOL" snapshot --png "$OUT/demo-fit.png" --fit "$OUT/demo-song.wav" --audio "$OUT/demo-song.wav"

echo "  song       $OUT/demo-song.wav"
echo "  corrected  $OUT/demo-song-fitted.wav"
echo "  state      $OUT/demo-fit.state"
echo "  picture    $OUT/demo-fit.png"
