# Shared by the project's scripts: paths, privileges, ccache.
set -euo pipefail

TZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TZ_BUILD="${TZ_BUILD:-$TZ_ROOT/build}"
TZ_CONFIG="${TZ_CONFIG:-Release}"

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$TZ_ROOT"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
