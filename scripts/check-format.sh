#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format (Debian's, with the
# project's .clang-format) makes of it, and names the files that differ. Run by scripts/test.sh
# before building. To apply the house style:
#   clang-format -i $(git ls-files 'source/*' 'cli/*' 'tests/*' 'bench/*' 'tools/*' 'fuzz/*' | grep -E '\.(cpp|h)$')
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages clang-format

cd "$TZ_ROOT"
mapfile -t files < <(find source cli tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

log "Checking the formatting of ${#files[@]} files"
if ! clang-format --style=file --dry-run -Werror "${files[@]}" 2>/tmp/tz-format-$$.log; then
    grep -oE '^[^:]+\.(cpp|h)' /tmp/tz-format-$$.log | sort -u | sed 's/^/  differs from clang-format: /' >&2
    rm -f /tmp/tz-format-$$.log
    log "Formatting differs; run clang-format -i on the files above"
    exit 1
fi
rm -f /tmp/tz-format-$$.log
log "Formatting matches .clang-format"
