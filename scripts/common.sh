# Shared by the project's scripts: paths, privileges, ccache.
set -euo pipefail

TZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TZ_BUILD="${TZ_BUILD:-$TZ_ROOT/build}"
TZ_CONFIG="${TZ_CONFIG:-Release}"

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$TZ_ROOT"
# The sanitizer builds carry line tables (-g1), which ccache would otherwise key on the build
# directory: a clone in another folder (CI's) then recompiles everything under the sanitizers.
export CCACHE_NOHASHDIR=1

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs from Debian's archive those of the named packages that the machine lacks.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        log "All packages present"
        return 0
    fi
    log "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Starts a private Xvfb display for tests that open windows, unless one is already set. The
# first free display number from $1 upwards is used; the server ends with the calling script.
ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local first="${1:-90}" n
    for n in $(seq "$first" $((first + 40))); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
        export DISPLAY=":$n"
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        log "Started Xvfb on $DISPLAY"
        return 0
    done
}
