#!/bin/sh
# The faulty lines' figures, repeated: runs bench_faultyline (built in BUILD,
# default "build") with RUNS repetitions of each line (default 3; every
# repetition makes its line, handler and sessions anew), and prints per
# figure and line the median and, in brackets, the range over the
# repetitions, as rows of the tables in bench/README.md ("On a faulty line"),
# then every counter the same way.  The output stays in
# BUILD/faultyline-bench.json.  About 2 minutes a repetition of all four
# lines; they run one after another, so that none shares the machine with
# another.
#
#   bench/run-faultyline-bench.sh [BUILD [RUNS]]
#
# ZUNT_FAULTYLINE_LOAD_S (the load's seconds, 20 unless set) passes through,
# for a quick look; the figures of the notes are taken with 20.
set -eu

build=${1:-build}
runs=${2:-3}
out=$build/faultyline-bench.json
"$build/bench/bench_faultyline" --benchmark_repetitions="$runs" --benchmark_out="$out" \
    --benchmark_out_format=json >/dev/null 2>&1

python3 - "$out" "$runs" <<'PY'
import json, statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
lines = {}  # line -> counter -> values over the repetitions
with open(out) as f:
    for b in json.load(f)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        line = b["name"].split("/")[1]
        for key, value in b.items():
            if isinstance(value, (int, float)):
                lines.setdefault(line, {}).setdefault(key, []).append(value)

def number(v, unit):
    return f"{v:.2f}" if unit == "s" else f"{v:.0f}"

def cell(line, key, unit=""):
    values = lines[line].get(key)
    if not values:
        return "-"
    text = f"{number(statistics.median(values), unit)}{' s' if unit else ''}"
    return f"{text} ({number(min(values), unit)}-{number(max(values), unit)})"

def plain(line, key):
    values = lines[line].get(key, [0])
    return f"{statistics.median(values):.0f}"

names = [n for n in ("late_replies", "late_behind_noise", "damaged_replies", "clean") if n in lines]
short = {"late_replies": "late", "late_behind_noise": "late behind noise",
         "damaged_replies": "damaged", "clean": "clean"}
rows = [
    ("requests on the wire per minute", lambda n: cell(n, "requests_per_min")),
    ("retries per minute (among those requests)", lambda n: cell(n, "retries_per_min")),
    ("gets served per minute", lambda n: cell(n, "gets_served_per_min")),
    ("longest wait of a get for its report", lambda n: cell(n, "get_longest_wait_s", "s")),
    ("gets that waited over 10 s", lambda n: cell(n, "gets_over_10s")),
    ("gets / sets still unreported 15 s after the load",
     lambda n: f"{cell(n, 'gets_unreported')} / {cell(n, 'sets_unreported')}"),
    ("rests (1.5 s or more without a request, work queued)", lambda n: cell(n, "rests")),
    ("of them after damage to a reply's address byte", lambda n: cell(n, "rests_after_address_damage")),
    ("longest spell without a request", lambda n: cell(n, "quiet_longest_s", "s")),
    ("values reported valid holding another register's word",
     lambda n: f"{cell(n, 'values_wrong')} of {plain(n, 'values_compared')}"),
    ("sets per minute", lambda n: cell(n, "sets_per_min")),
    ("replies held back (behind noise) / damaged; gets failed",
     lambda n: f"{plain(n, 'replies_held_back')} ({plain(n, 'replies_behind_noise')}) / "
               f"{plain(n, 'replies_damaged')}; {plain(n, 'gets_failed')}"),
    ("latest reply after its request", lambda n: cell(n, "reply_latest_s", "s")),
]
print(f"| figure | line | {runs} repetitions |")
print("|---|---|---|")
for label, figure in rows:
    for k, n in enumerate(names):
        print(f"| {label if k == 0 else ''} | {short[n]} | {figure(n)} |")
print()
skip = ("iterations", "repetitions", "repetition_index", "threads", "family_index",
        "per_family_instance_index")
for n in names:
    print(n)
    for key, values in lines[n].items():
        if key not in skip:
            print(f"  {key:28s} median {statistics.median(values):12.4g}   range {min(values):.4g} .. {max(values):.4g}")
PY
