#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing, checks the formatting
# (scripts/check-format.sh), builds with warnings as errors, runs ctest,
# then runs the suite again under the sanitizers (scripts/sanitize.sh): every test under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer.
#   TZ_TEST_SANITIZERS="asan"   sanitizer runs to do (default "asan tsan"; empty for none)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$TZ_ROOT/scripts/install-deps.sh"
"$TZ_ROOT/scripts/check-format.sh"
"$TZ_ROOT/scripts/build.sh" -DTZ_WERROR=ON

# Tests that open windows need a display.
ensure_display 90

mkdir -p "$TZ_BUILD/host-home"
log "Running the tests"
(cd "$TZ_BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 1800)

read -r -a sanitizer_runs <<<"${TZ_TEST_SANITIZERS-asan tsan}"
if [ "${#sanitizer_runs[@]}" -gt 0 ]; then
    "$TZ_ROOT/scripts/sanitize.sh" "${sanitizer_runs[@]}"
fi
