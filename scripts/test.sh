#!/usr/bin/env bash
# Installs what is missing, builds the tests and what they run (not the benchmarks),
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
TARGETS=skeln_tests "$root/scripts/build.sh"
ctest --test-dir "${BUILD_DIR:-$root/build}" --output-on-failure -j"$(nproc)"
