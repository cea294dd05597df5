# Sourced by the Windows scripts: how wine runs the cross-built programs (build-time tools
# and tests), in a prefix of its own beside the dependency cache, quietly and without
# Mono or Gecko, which nothing here needs and whose installers would ask.
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE="$(command -v wine64 || command -v wine)"
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
export WINESERVER
export WINEPREFIX="${WINEPREFIX:-${SKELN_WIN_CACHE:-/var/cache/skeln-win}/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No crash debugger: a crashing test must fail, not wait for someone to attach.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# Creates the wine prefix on first use (once, when several programs start together).
skeln_wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 8
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "Creating the wine prefix $WINEPREFIX" >&2
      mkdir -p "$WINEPREFIX"
      xvfb-run -a "$WINE" wineboot --init >/dev/null 2>&1
      "$WINESERVER" -w
    fi
  ) 8>"$WINEPREFIX.lock"
}
