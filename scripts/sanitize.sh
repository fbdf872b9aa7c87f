#!/usr/bin/env bash
# The test suite under the sanitizers, each in a build directory of its own:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (TZ_SANITIZE=ON): every test, through ctest;
#   tsan  ThreadSanitizer (TZ_TSAN=ON): the tests in which the audio thread, the message thread and
#         the analyzer's worker run together (editor, assistant, learn, render, file analyzer, the
#         hosted editor and the soak run).
# Prints how long each build and each run took. scripts/test.sh runs both after the plain suite.
#   scripts/sanitize.sh [asan] [tsan]      (both when none is named)
# Suppressions, for third-party code only, are in scripts/sanitizers/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$#" -gt 0 ]; then RUNS=("$@"); else RUNS=(asan tsan); fi
SUPP="$TZ_ROOT/scripts/sanitizers"
TSAN_TESTS='^(AssistantThreads|Editor|EditorAssistant|EditorReference|EditorFeel|Learn|Render|RenderReference|Dynamics|AnalyzerFeed|FileAnalyzer|HostedEditor|Soak)\.'

"$TZ_ROOT/scripts/install-deps.sh"

# Tests that open windows need a display.
ensure_display 140

timings=()
failed=0

# stage NAME COMMAND...: runs a step, remembers how long it took and whether it passed.
stage() {
    local name="$1"
    shift
    local start=$SECONDS rc=0
    "$@" || rc=$?
    local took=$((SECONDS - start))
    timings+=("$(printf '%-24s %4d min %02d s  %s' "$name" $((took / 60)) $((took % 60)) \
        "$([ "$rc" -eq 0 ] && echo ok || echo "FAILED ($rc)")")")
    [ "$rc" -eq 0 ] || failed=1
    return 0
}

configure_and_build() {
    local dir="$1"
    shift
    log "Configuring $dir"
    cmake -S "$TZ_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ_BUILD_BENCH=OFF \
        -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1 "$@" >/dev/null &&
        log "Building $dir" &&
        cmake --build "$dir" -j "$(nproc)"
}

run_ctest() {
    local dir="$1"
    shift
    mkdir -p "$dir/host-home"
    (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 3600 "$@")
}

# Each binary reads only the options of its own sanitizer.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$SUPP/tsan.supp:print_suppressions=0"

for run in "${RUNS[@]}"; do
    case "$run" in
        asan) label="asan+ubsan" dir="${TZ_ASAN_BUILD:-$TZ_ROOT/build-asan}" option=-DTZ_SANITIZE=ON tests=() ;;
        tsan) label="tsan" dir="${TZ_TSAN_BUILD:-$TZ_ROOT/build-tsan}" option=-DTZ_TSAN=ON tests=(-R "$TSAN_TESTS") ;;
        *)
            echo "unknown run: $run (asan or tsan)" >&2
            exit 2
            ;;
    esac
    stage "$label build" configure_and_build "$dir" "$option"
    [ "$failed" -eq 0 ] || break
    log "Running the tests under $label"
    stage "$label tests" run_ctest "$dir" "${tests[@]}"
done

log "Sanitizer runs"
printf '%s\n' "${timings[@]}"
exit "$failed"
