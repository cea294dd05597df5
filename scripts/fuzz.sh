#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $BUILD_DIR) and runs
# them side by side, each for a bounded time, from the committed seed corpus. The
# corpus grows in a scratch copy; the committed seeds stay as they are. A crash
# leaves its input in build-fuzz/findings/ and fails the script.
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_JOBS     build jobs (default: all cores)
#   FUZZ_TARGETS  targets to run (default: "scene render")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-scene render}"

# clang, its libFuzzer and sanitizer runtimes, beside what the build needs anyway.
"$root/scripts/deps.sh"
need=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKELN_FUZZ=ON -DSKELN_BUILD_TESTS=OFF -DSKELN_BUILD_BENCH=OFF -DSKELN_BUILD_MACOS=OFF >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' $targets)

mkdir -p "$build/findings"
pids=()
for t in $targets; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  cp -n "$root/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
  echo "== fuzz_$t for ${seconds} s"
  # The plug-in's own reports (standard output) go to the log too.
  # Leaks of the process itself are LeakSanitizer's; the host's own objects are
  # checked by the targets after every input.
  # intercept_tls_get_addr=0: as in the ASan step of .ci/run.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  LSAN_OPTIONS=suppressions=$root/.ci/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/findings/${t}-" "$work" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if ! wait "${pids[$i]}"; then
    status=1
    tail -n 60 "$build/fuzz_$t.log"
  fi
  echo "== fuzz_$t finished"
  i=$((i + 1))
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$build/fuzz_$t.log" || true
  grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz_$t.log" | tail -n 1 || true
done
exit $status
