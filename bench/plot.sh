#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Plots spawn time against the caller's resident size from the spawn
# benchmark's JSON: the library, posix_spawn and vfork.
# Usage: bench/plot.sh [JSON [PNG]]   (needs python3 and gnuplot)
set -eu
json=${1:-build/bench/bench/spawn_bench.json}
png=${2:-docs/spawn_vs_rss.png}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
python3 - "$json" >"$data" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].startswith("BM_Spawn/"):
        rss = int(b["name"].split("/")[1])
        print(rss, b["argv_us"] / 1000, b["posix_spawn_us"] / 1000, b["vfork_us"] / 1000)
PY
gnuplot <<GP
set terminal pngcairo size 800,500 noenhanced
set output "$png"
set title "Spawning /bin/true against the caller's resident size"
set xlabel "caller's resident memory, touched (MiB)"
set ylabel "time per spawn (ms, log scale)"
set logscale y
set key top left
set grid
plot "$data" using 1:2 with linespoints lw 2 title "kelmar_utils (fork)", \
     "$data" using 1:3 with linespoints lw 2 title "posix_spawn", \
     "$data" using 1:4 with linespoints lw 2 title "vfork"
GP
echo "wrote $png"
