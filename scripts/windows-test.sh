#!/usr/bin/env bash
# Builds the Windows targets and runs their tests under wine on a virtual X display (headless).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-win}"
"$root/scripts/windows-build.sh"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
export WINEPREFIX="${WINEPREFIX:-${SKELN_WIN_CACHE:-/var/cache/skeln-win}/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINESERVER="$wineserver"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  xvfb-run -a "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi

# The wine server is waited for inside, so that nothing outlives the display.
xvfb-run -a bash -c '
  ctest --test-dir "$1" --output-on-failure -j"$2"; rc=$?
  "$WINESERVER" -w
  exit $rc' _ "$build" "${JOBS:-3}"
