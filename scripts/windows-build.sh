#!/usr/bin/env bash
# Builds the Windows targets with the mingw-w64 cross toolchain into build-win/ (or $BUILD_DIR):
# installs and builds the dependencies first (reused when present), then configures and builds.
# Build-time tools are Windows programs too and run under wine. Extra arguments go to CMake;
# TARGETS="a b" builds only those targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-win}"
prefix="$("$root/scripts/windows-deps.sh" | tail -n1)"
source "$root/scripts/windows-env.sh"
skeln_wine_prefix
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DSKELN_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-3}" ${TARGETS:+--target $TARGETS}
"$WINESERVER" -w
