#!/bin/sh
# The benchmarks, in one command: builds a release tree (build/bench),
# generates a trace of battery changes (bench/gen_trace.cpp), replays it in
# the simulator with the log and the records going to files (on the disk,
# then in memory), runs the replay's floor (bench/floor_replay.cpp) on the
# same trace beside it, then the module's paths beside their floors
# (bench/bench_module.cpp), then the scaling run: wall time and peak memory
# from 10^4 to 10^7 changes.  Each path is printed with its floor and the
# ratio.  The replays and the floor run on one CPU (taskset), each the best
# of a few runs.
#
#   bench/run.sh                 everything
#   bench/run.sh --no-scaling    without the scaling run
#   bench/run.sh --replay-only   the replay and its floor only
#
# QE_BENCH_STEPS (default 1000000) sets the replay's length, QE_BENCH_RUNS
# (default 3) how many runs each figure is the best of, and
# QE_BENCH_CMAKE_FLAGS adds options to the release tree's configuration.
set -eu
cd "$(dirname "$0")/.."

scaling=1
micro=1
case "${1:-}" in
"") ;;
--no-scaling) scaling=0 ;;
--replay-only) scaling=0 micro=0 ;;
*) echo "usage: bench/run.sh [--no-scaling|--replay-only]" >&2; exit 2 ;;
esac
steps=${QE_BENCH_STEPS:-1000000}
runs=${QE_BENCH_RUNS:-3}

build=build/bench
out=$build/out
mkdir -p $out
# shellcheck disable=SC2086 # the flags are words
if ! { cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${QE_BENCH_CMAKE_FLAGS:-} &&
	cmake --build $build -j"$(nproc)" --target qe-smart-chg-sim qe_bench_module qe_bench_gen_trace \
		qe_bench_floor_replay qe_bench_rusage; } >$out/build.log 2>&1; then
	cat $out/build.log >&2
	echo "bench/run.sh: the release build failed" >&2
	exit 1
fi

sim=$build/tools/sim/qe-smart-chg-sim
gen=$build/bench/qe_bench_gen_trace
floor=$build/bench/qe_bench_floor_replay
rusage=$build/bench/qe_bench_rusage

# One CPU of those this shell may use: the last, the one least likely to
# serve interrupts.
pin=
if command -v taskset >/dev/null 2>&1; then
	cpu=$(taskset -pc $$ | sed 's/.*: *//; s/.*[-,]//')
	pin="taskset -c $cpu"
fi

# Where the logs and records go: files in the build tree (on the disk, as
# a user's would be), and files in memory (/dev/shm, when it can take them),
# where no disk writeback adds to either program's time and the ratio is
# the programs' own work.
disk=$out
mem=
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
	mem=$(mktemp -d /dev/shm/qe-bench.XXXXXX)
	trap 'rm -rf "$mem"' EXIT
fi

trace() { # N: the trace of N changes, made once
	[ -s "$out/trace-$1.scn" ] || $gen "$1" >"$out/trace-$1.scn"
	echo "$out/trace-$1.scn"
}

# keep_best BEST LINE: of two "wall user sys maxrss" lines, the one with the
# least wall time
keep_best() {
	if [ -z "$1" ] || [ "$(echo "$2 $1" | awk '{ print ($1 < $5) }')" = 1 ]; then
		echo "$2"
	else
		echo "$1"
	fi
}

# shellcheck disable=SC2086 # $pin is words
measure() { $rusage $pin "$@"; }

# replay DIR WHAT: the replay and its floor with their outputs in DIR, taking
# turns so that a busy moment of the machine falls on both alike, each
# keeping its best run; one row of figures.
replay() {
	r=
	f=
	i=0
	while [ $i -lt "$runs" ]; do
		r=$(keep_best "$r" "$(measure $sim --log "$1/replay.log" --records "$1/replay.records" "$t")")
		f=$(keep_best "$f" "$(measure $floor "$t" "$1/floor.log")")
		i=$((i + 1))
	done
	lines=$(wc -l <"$1/replay.log")
	records=$(wc -l <"$1/replay.records")
	rm -f "$1/replay.log" "$1/replay.records" "$1/floor.log"
	echo "$r $f $steps $lines $records" | awk -v what="$2" '{
		printf "%-40s %8.3f s %8.3f s %7.2fx %8s%s\n", "replay, outputs " what, $1, $5, $1 / $5, "<= 2x",
			($1 / $5 > 2) ? "  (not met)" : ""
		printf "%-40s %10.0f %10s %8s %8s%s\n", "  battery notifications per second", $9 / $1, "", "",
			">= 1e6", ($9 / $1 < 1e6) ? "  (not met)" : ""
		printf "%-40s %8.3f s %8.3f s %7.2fx\n", "  CPU time (user + system)", $2 + $3, $6 + $7,
			($2 + $3) / ($6 + $7)
		printf "%-40s %10.2f %10s %8s records %d\n", "  log lines per change", $10 / $9, "", "", $11
	}'
}

echo "=== replay: $steps battery changes, log and records to files, on one CPU${pin:+ ($pin)}"
t=$(trace "$steps")
printf "%-40s %10s %10s %8s %8s\n" path time floor ratio goal
replay "$disk" "on disk"
[ -z "$mem" ] || replay "$mem" "in memory"

if [ $micro -eq 1 ]; then
	echo
	echo "=== the module's paths beside their floors (Google Benchmark, deterministic mode)"
	$build/bench/qe_bench_module --benchmark_repetitions="$runs" \
		--benchmark_report_aggregates_only=true
fi

if [ $scaling -eq 1 ]; then
	echo
	echo "=== scaling: wall time and peak memory (getrusage) against the number of changes"
	printf "%10s %10s %12s %14s %10s\n" steps wall "ns/change" "peak RSS" "vs 10^4"
	first=
	for n in 10000 100000 1000000 10000000; do
		t=$(trace $n)
		r=$(measure $sim --log "${mem:-$disk}/scale.log" --records "${mem:-$disk}/scale.records" "$t")
		rss=$(echo "$r" | awk '{ print $4 }')
		[ -n "$first" ] || first=$rss
		echo "$r $n $first" | awk '{ printf "%10d %8.3f s %12.0f %10d KiB %9.1f%%\n", $5, $1, $1 * 1e9 / $5, $4,
			($4 - $6) * 100 / $6 }'
		rm -f "${mem:-$disk}/scale.log" "${mem:-$disk}/scale.records"
	done
	rm -f $out/trace-10000000.scn
fi
