#!/usr/bin/env bash
# Builds the Windows targets and runs their tests under wine on a virtual X display (headless).
# Extra arguments go to ctest (e.g. -R WindowsHost together with TARGETS for the build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-win}"
"$root/scripts/windows-build.sh"
source "$root/scripts/windows-env.sh"

# The wine server is waited for inside, so that nothing outlives the display.
xvfb-run -a bash -c '
  build=$1 jobs=$2; shift 2
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$jobs" "$@"; rc=$?
  # Whatever a failed test left running must not outlive the display.
  timeout 60 "$WINESERVER" -w || { "$WINESERVER" -k; rc=1; }
  exit $rc' _ "$build" "${JOBS:-3}" "$@"
