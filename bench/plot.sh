#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Plots the caller-size benchmark's figures: CPU time per call against the
# caller's touched memory, with the caller's thread alone and with its busy
# threads, and the caller's cost of writing all its pages after one call.
# Each point is the median over the runs in the file.
# Usage: bench/plot.sh [TSV [PNG]]   (needs python3 and gnuplot)
set -eu
tsv=${1:-build/bench/bench/caller_size_bench.tsv}
png=${2:-docs/spawn_vs_rss.png}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
busy=$(python3 - "$tsv" "$data" <<'PY'
import csv, os, statistics, sys
from collections import defaultdict
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
runs = defaultdict(list)
for r in rows:
    key = (int(r["threads"]), r["contender"], int(r["size_mib"]))
    runs[key].append((float(r["call_cpu_us"]), float(r["write_cpu_us"])))
threads = sorted({k[0] for k in runs})
contenders = ["library", "posix_spawn", "vfork", "fork_child"]
# One file per panel, one column per contender: size, then ms.
def panel(name, thread_count, column, skip_empty):
    sizes = sorted({k[2] for k in runs if k[0] == thread_count})
    with open(os.path.join(sys.argv[2], name), "w") as out:
        for size in sizes:
            if skip_empty and size == 0:
                continue
            # A contender left out of the run (--contenders) is a gap.
            values = [statistics.median(v[column] for v in runs[(thread_count, c, size)]) / 1000
                      if (thread_count, c, size) in runs else "NaN" for c in contenders]
            print(size, *values, file=out)
panel("alone", threads[0], 0, False)
panel("busy", threads[-1], 0, False)
panel("writes", threads[0], 1, True)
print(threads[-1])
PY
)
gnuplot <<GP
set terminal pngcairo size 1500,520 noenhanced font "Sans,11"
set output "$png"
set multiplot layout 1,3 title "Starting /bin/true with three redirected streams, against the caller's touched memory (median of the runs)"
set xlabel "caller's touched memory (MiB)"
set logscale y
set format y "%g"
set grid
set key top left
set xrange [-40:1064]
set xtics (0, 64, 256, 512, 1024)
set yrange [0.5:*]
# The library last and in open circles, so that it shows where it lies on
# another contender's line.
plots = 'using 1:5 with linespoints lw 2 pt 13 lc rgb "#e69f00" title "old fork-based child", '. \
        '"" using 1:3 with linespoints lw 2 pt 5 dt 2 lc rgb "#009e73" title "posix_spawn", '. \
        '"" using 1:4 with linespoints lw 2 pt 9 dt 3 lc rgb "#56b4e9" title "vfork + execve", '. \
        '"" using 1:2 with linespoints lw 3 pt 6 ps 2 lc rgb "#6a0dad" title "kelmar_utils"'
set ylabel "CPU time per call (ms, log scale)"
set title "the calling thread alone"
plot "$data/alone" @plots
set title "with $busy busy threads in the caller"
plot "$data/busy" @plots
set title "the caller writing each of its pages once, after one call"
set ylabel "CPU time of the writes (ms, log scale)"
set xrange [0:1064]
set yrange [0.1:*]
plot "$data/writes" @plots
unset multiplot
GP
echo "wrote $png"
