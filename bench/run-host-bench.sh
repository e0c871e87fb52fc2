#!/bin/sh
# The host's figures, repeated: runs bench_host (built in BUILD, default
# "build") RUNS times (default 5), each run a fresh process so that the
# session build meets an untouched heap every time, and prints per figure the
# median and the range over the runs.
#
#   bench/run-host-bench.sh [BUILD [RUNS]]
#   bench/run-host-bench.sh profile [BUILD]
#
# "profile" runs the cached get and the refresh exchanges (and libmodbus's
# master behind a worker thread, for comparison) under callgrind and prints
# the top inclusive and self costs of each.  The outputs stay in
# BUILD/host-bench/.
set -eu

if [ "${1:-}" = profile ]; then
    build=${2:-build}
    out=$build/host-bench
    mkdir -p "$out"
    for what in cached-get exchange worker-master; do
        rm -f "$out/callgrind.$what".*
        valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$what.%p" \
            "$build/bench/bench_host" --profile="$what" >/dev/null 2>&1
        # The first dump holds the measured work alone (zeroed before it).
        file=$(ls "$out/callgrind.$what".*.1 | head -n 1)
        echo "=== $what: inclusive ($file)"
        callgrind_annotate --inclusive=yes "$file" | sed -n '/^Ir/,$p' | head -n 40
        echo "=== $what: self"
        callgrind_annotate "$file" | sed -n '/^Ir/,$p' | head -n 30
    done
    exit 0
fi

build=${1:-build}
runs=${2:-5}
out=$build/host-bench
mkdir -p "$out"
i=1
while [ "$i" -le "$runs" ]; do
    "$build/bench/bench_host" --benchmark_out="$out/run$i.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    i=$((i + 1))
done

python3 - "$out" "$runs" <<'PY'
import json, statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
figures = {}
for i in range(1, runs + 1):
    with open(f"{out}/run{i}.json") as f:
        for b in json.load(f)["benchmarks"]:
            for key, value in b.items():
                if isinstance(value, (int, float)) and key not in ("iterations", "repetitions",
                        "repetition_index", "threads", "family_index", "per_family_instance_index"):
                    figures.setdefault(b["name"], {}).setdefault(key, []).append(value)
for name, counters in figures.items():
    print(name)
    for key, values in counters.items():
        print(f"  {key:28s} median {statistics.median(values):12.4g}   range {min(values):.4g} .. {max(values):.4g}")
PY
