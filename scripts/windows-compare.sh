#!/usr/bin/env bash
# Renders every bundled example with the Linux build and with the Windows build under wine,
# with the smoothing pass off and on, and compares the images with skeln-compare. Builds what
# it needs first (into build/ and build-win/, or $BUILD_DIR and $WIN_BUILD_DIR). Images go to
# $OUT (default out/compare); a difference leaves its evidence in <build-win>/image-failures.
# Exits 1 when any image differs or fails to render.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$root/out/compare}"
linux_build="${BUILD_DIR:-$root/build}"
win_build="${WIN_BUILD_DIR:-$root/build-win}"
evidence="${EVIDENCE_DIR:-$win_build/image-failures}"
tolerance="${TOLERANCE:-0}"

BUILD_DIR="$linux_build" TARGETS="SkelnStroke skeln-host skeln-compare" "$root/scripts/build.sh"
BUILD_DIR="$win_build" TARGETS="SkelnStroke skeln-host" "$root/scripts/windows-build.sh"
source "$root/scripts/windows-env.sh"
skeln_wine_prefix
mkdir -p "$out"
rm -rf "$evidence"

xvfb-run -a bash -c '
  root=$1 out=$2 linux_bin=$3 win_bin=$4 evidence=$5 tolerance=$6
  compared=0 failed=0
  for scene in "$root"/examples/*.json; do
    name=$(basename "${scene%.json}")
    for fxaa in 0 60; do
      linux="$out/$name-fxaa$fxaa-linux.png" win="$out/$name-fxaa$fxaa-win.png"
      rm -f "$linux" "$win"
      printf "%-14s FXAA %2d: " "$name" "$fxaa"
      # What the renders print (context reports) is shown only when a render fails.
      if ! "$linux_bin/skeln-host" render "$scene" --set FXAA=$fxaa -o "$linux" >"$linux.log" 2>&1; then
        echo "the Linux build did not render it:"; cat "$linux.log"; failed=$((failed + 1)); continue
      fi
      if ! "$root/scripts/wine-run.sh" "$win_bin/skeln-host.exe" render "$scene" --set FXAA=$fxaa -o "$win" \
          >"$win.log" 2>&1; then
        echo "the Windows build did not render it:"; cat "$win.log"; failed=$((failed + 1)); continue
      fi
      compared=$((compared + 1))
      "$linux_bin/skeln-compare" "$linux" "$win" --tolerance "$tolerance" --evidence "$evidence" ||
        failed=$((failed + 1))
    done
  done
  "$WINESERVER" -w
  echo "Windows images: $compared compared with the Linux ones, $failed differ or failed to render"
  [ "$failed" -eq 0 ] && [ "$compared" -gt 0 ]' _ \
  "$root" "$out" "$linux_build/bin" "$win_build/bin" "$evidence" "$tolerance"
