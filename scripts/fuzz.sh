#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in a
# build directory of their own, and runs each fuzzer for a bounded time from the seed corpus in
# fuzz/corpus, printing executions, executions per second and what was found. Not part of the
# regular tests.
#   scripts/fuzz.sh [seconds per fuzzer, default 60] [fuzzer name ...]
# Names: state state_tree state_screener audio_wav audio_aiff audio_flac audio_ogg audio_mp3 audio_m4a audio_any.
# Inputs that fail end in $TZ_FUZZ_BUILD/artifacts/<name>/; reproduce one with
#   $TZ_FUZZ_BUILD/fuzz/tz_fuzz_<name> <file>
# The corpus that grows while fuzzing stays in $TZ_FUZZ_BUILD/corpus/<name>/, so a later run goes on
# from where the last one stopped. Exits non-zero when any fuzzer failed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${1:-60}"
shift || true
ALL_FUZZERS=(state state_tree state_screener audio_wav audio_aiff audio_flac audio_ogg audio_mp3 audio_m4a audio_any)
if [ "$#" -gt 0 ]; then FUZZERS=("$@"); else FUZZERS=("${ALL_FUZZERS[@]}"); fi

FUZZ_BUILD="${TZ_FUZZ_BUILD:-$TZ_ROOT/build-fuzz}"
SEEDS="$TZ_ROOT/fuzz/corpus"

# --- Tools: the project's own dependencies, then clang with its sanitizer and libFuzzer runtimes
# and llvm-symbolizer for readable stacks.
"$TZ_ROOT/scripts/install-deps.sh"
ensure_packages clang libclang-rt-14-dev llvm

# --- Build
log "Configuring the fuzzers in $FUZZ_BUILD"
CC=clang CXX=clang++ cmake -S "$TZ_ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTZ_BUILD_FUZZERS=ON -DTZ_BUILD_TESTS=OFF -DTZ_BUILD_BENCH=OFF >/dev/null
log "Building the fuzzers"
cmake --build "$FUZZ_BUILD" -j "$(nproc)" --target tz_fuzzers

# --- Run
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$TZ_ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0}"
command -v llvm-symbolizer >/dev/null && export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"

seed_dirs() {
    case "$1" in
        state | state_tree | state_screener) echo "$SEEDS/state" ;;
        audio_any) echo "$SEEDS/wav $SEEDS/aiff $SEEDS/flac $SEEDS/ogg $SEEDS/mp3 $SEEDS/m4a" ;;
        audio_*) echo "$SEEDS/${1#audio_}" ;;
        *) return 1 ;;
    esac
}

failed=0
summary=()
total_execs=0
for name in "${FUZZERS[@]}"; do
    binary="$FUZZ_BUILD/fuzz/tz_fuzz_$name"
    seeds="$(seed_dirs "$name")" || { echo "unknown fuzzer: $name" >&2; exit 2; }
    work="$FUZZ_BUILD/corpus/$name"
    artifacts="$FUZZ_BUILD/artifacts/$name"
    logfile="$FUZZ_BUILD/logs/$name.log"
    mkdir -p "$work" "$artifacts" "$(dirname "$logfile")"

    extra=()
    [[ "$name" == state* ]] && extra+=("-dict=$TZ_ROOT/fuzz/state.dict")

    log "Fuzzing $name for ${SECONDS_EACH}s"
    # A hang is an input that takes more than 20 s; an allocation over 2 GB is a failure too.
    set +e
    # shellcheck disable=SC2086
    "$binary" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$work" $seeds >"$logfile" 2>&1
    rc=$?
    set -e

    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logfile" | tail -1)"
    cov="$(grep -o 'cov: [0-9]*' "$logfile" | tail -1 | cut -d' ' -f2)"
    corpus="$(find "$work" -type f | wc -l)"
    total_execs=$((total_execs + ${execs:-0}))
    if [ "$rc" -eq 0 ]; then
        status=ok
    else
        status="FAILED ($(grep -o 'Test unit written to .*' "$logfile" | tail -1 | sed 's/Test unit written to //'))"
        failed=1
        grep -E '^(==[0-9]+==ERROR|SUMMARY|\*\*\* |.*runtime error)' "$logfile" | head -5 >&2 || true
    fi
    summary+=("$(printf '%-12s %10s execs %8s/s  cov %6s  corpus %5s  %s' "$name" "${execs:-?}" "${rate:-?}" \
        "${cov:-?}" "$corpus" "$status")")
done

log "Results (${SECONDS_EACH}s each; logs in $FUZZ_BUILD/logs)"
printf '%s\n' "${summary[@]}"
echo "total: $total_execs executions"
exit "$failed"
