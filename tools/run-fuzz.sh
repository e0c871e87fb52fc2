#!/bin/sh
# Builds the libFuzzer targets (clang, 32-bit, address and undefined-behaviour
# sanitizers) in build-fuzz and runs each of them for its share of a bounded
# total time.  Prints one line per target; exits non-zero when a target
# crashed, leaked or broke one of its checks.  Can be run again at any time:
# the seeds under tests/fuzz/corpus are only read, what the fuzzer learns is
# kept in build-fuzz/fuzz-corpus.
#
#   FUZZ_TOTAL_SECONDS  total fuzzing time over all targets (default 90: 30 s
#                       for each of the three)
set -eu
cd "$(dirname "$0")/.."

total=${FUZZ_TOTAL_SECONDS:-90}
build=build-fuzz
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

mkdir -p "$build"
cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPLUGINZUNT_FUZZ=ON -DPLUGINZUNT_TESTS=ON -DPLUGINZUNT_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target zunt_fuzz_targets >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log"; exit 1; }

list="$build/tests/fuzz/fuzz-targets.txt"
count=$(grep -c . "$list" || true)
if [ "$count" -eq 0 ]; then
  echo "fuzz: no targets in $list"
  exit 1
fi
share=$((total / count))
[ "$share" -lt 5 ] && share=5

failed=0
while read -r name program; do
  [ -n "$name" ] || continue
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  seeds="tests/fuzz/corpus/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  set -- "$work"
  [ -d "$seeds" ] && set -- "$work" "$seeds"

  # New inputs go to the first corpus folder only, so the seeds stay as committed.
  rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" >"$log" 2>&1 || rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(ls "$work" | wc -l)
  artifact=$(ls "$artifacts" 2>/dev/null | head -n 1)
  if [ "$rc" -eq 0 ] && [ -z "$artifact" ]; then
    echo "fuzz $name: ok, ${runs:-?} runs in ${share} s, corpus $corpus"
  else
    echo "fuzz $name: FAILED (exit $rc) artifact ${artifact:-none}, log $log"
    failed=1
  fi
done <"$list"

exit "$failed"
