#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the Wine prefix of the Windows build
# (build-win/wine, or $WINEPREFIX when set), made on first use. Used by ctest in build-win/
# and by scripts/windows-test.sh. `wine-run.sh --stop` ends the prefix's Wine server.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${ORDWYN_WINDOWS_BUILD:-$here/build-win}/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts, and no window for a console program.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
if [ -z "$wine" ]; then
    echo "wine-run: wine64 is not installed" >&2
    exit 127
fi
# --stop: ends the prefix's Wine server, which otherwise lingers for a few seconds.
if [ "${1:-}" = --stop ]; then
    server=$(command -v wineserver || true)
    [ -z "$server" ] && [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
    [ -n "$server" ] && "$server" -k 2>/dev/null
    exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
