#!/usr/bin/env bash
# Configures and builds everything: the plug-in formats, the command-line tool, tests, benchmarks.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

log "Configuring ($TZ_CONFIG) in $TZ_BUILD"
cmake -S "$TZ_ROOT" -B "$TZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$TZ_CONFIG" "$@" >/dev/null
log "Building"
cmake --build "$TZ_BUILD" -j "$(nproc)"
