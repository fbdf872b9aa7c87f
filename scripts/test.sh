#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing, builds, runs ctest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$TZ_ROOT/scripts/install-deps.sh"
"$TZ_ROOT/scripts/build.sh"

# Tests that open windows need a display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
        export DISPLAY=":$n"
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        break
    done
    log "Started Xvfb on $DISPLAY"
fi

mkdir -p "$TZ_BUILD/host-home"
log "Running the tests"
cd "$TZ_BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 1800
