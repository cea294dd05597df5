#!/usr/bin/env bash
# Renders every bundled example with the Linux build and with the Windows build under wine,
# with the smoothing pass off and on, and compares the images (both builds must exist:
# scripts/build.sh and scripts/windows-build.sh). Images go to $OUT (default out/compare).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$root/out/compare}"
linux_host="${BUILD_DIR:-$root/build}/bin/skeln-host"
win_host="${WIN_BUILD_DIR:-$root/build-win}/bin/skeln-host.exe"
source "$root/scripts/windows-env.sh"
skeln_wine_prefix
mkdir -p "$out"

xvfb-run -a bash -c '
  root=$1 out=$2 linux_host=$3 win_host=$4 failed=0
  for scene in "$root"/examples/*.json; do
    name=$(basename "${scene%.json}")
    for fxaa in 0 60; do
      "$linux_host" render "$scene" --set FXAA=$fxaa -o "$out/$name-fxaa$fxaa-linux.png" >/dev/null
      "$root/scripts/wine-run.sh" "$win_host" render "$scene" --set FXAA=$fxaa -o "$out/$name-fxaa$fxaa-win.png" >/dev/null
      printf "%-14s FXAA %2d: " "$name" "$fxaa"
      "$root/scripts/compare-images.py" "$out/$name-fxaa$fxaa-linux.png" "$out/$name-fxaa$fxaa-win.png" || failed=1
    done
  done
  "$WINESERVER" -w
  exit $failed' _ "$root" "$out" "$linux_host" "$win_host"
