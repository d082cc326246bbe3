#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Instruction counts (valgrind --tool=callgrind) of the paths bench/run.sh
# times, each beside its floor: unlike wall time they do not move with the
# machine's load.  The replay of 10^5 battery changes, the importers on 10^5
# lines (10^5 events for udev) of the same generators, and the watcher's
# quiet battery change per change of the module benchmark's loop.  Then two
# rows of the paths' parts, each against its goal: the host's log path
# (_printk inclusive, the simulator's sinks included) per log line of the
# replay, and the kernel-log reader (HealthdSource::next inclusive) per line
# of the kernel-log capture.  Builds on bench/run.sh's release tree
# (build/bench).
#
#   bench/instructions.sh
#
# QE_BENCH_CG_STEPS (default 100000) sets the number of changes, lines and
# events.
set -eu
cd "$(dirname "$0")/.."

if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
	echo "bench/instructions.sh: needs valgrind (callgrind and callgrind_annotate)" >&2
	exit 1
fi
n=${QE_BENCH_CG_STEPS:-100000}
build=build/bench
out=$build/out/callgrind
mkdir -p $out
# shellcheck disable=SC2086 # the flags are words
if ! { cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${QE_BENCH_CMAKE_FLAGS:-} &&
	cmake --build $build -j"$(nproc)" --target qe-smart-chg-sim qe_bench_module qe_bench_gen_trace \
		qe_bench_floor_replay qe_bench_gen_capture qe_bench_floor_capture; } >$out/build.log 2>&1; then
	cat $out/build.log >&2
	echo "bench/instructions.sh: the release build failed" >&2
	exit 1
fi
sim=$build/tools/sim/qe-smart-chg-sim

# count FILE COMMAND...: the instructions COMMAND runs, its profile in FILE
count() {
	f=$1
	shift
	valgrind --tool=callgrind --callgrind-out-file="$f" "$@" >/dev/null 2>"$f.err" || {
		cat "$f.err" >&2
		exit 1
	}
	sed -n 's/^summary: //p' "$f"
}

# row WHAT PATH FLOOR
row() {
	echo "$2 $3" | awk -v what="$1" '{ printf "%-40s %14d %14d %7.2fx\n", what, $1, $2, $1 / $2 }'
}

# inclusive_of FILE NAME: the inclusive instructions of the function NAME
# (its whole symbol, as callgrind_annotate prints it) in FILE's profile
inclusive_of() {
	callgrind_annotate --inclusive=yes "$1" 2>/dev/null | tr -d , | awk -v name="$2" '
		{ f = $0; sub(/^ *[0-9]+ *(\([^)]*\))? *[^:]*:/, "", f); sub(/ \[.*$/, "", f) }
		f == name { print $1; exit }'
}

printf "%-40s %14s %14s %8s\n" path instructions floor ratio
t=$out/trace.scn
$build/bench/qe_bench_gen_trace "$n" >"$t"
row "replay, $n changes" "$(count $out/replay.cg $sim --log $out/r.log --records $out/r.records "$t")" \
	"$(count $out/replay-floor.cg $build/bench/qe_bench_floor_replay "$t" $out/f.log $out/f.records)"
replay_lines=$(wc -l <$out/r.log)
for form in kmsg logcat udev; do
	c=$out/capture-$form.txt
	$build/bench/qe_bench_gen_capture $form "$n" >"$c"
	option=--healthd
	[ $form != udev ] || option=--udev
	row "importer, $form, $n" "$(count $out/$form.cg $sim $option "$c" --log $out/i.log --records $out/i.records)" \
		"$(count $out/$form-floor.cg $build/bench/qe_bench_floor_capture $form "$c" $out/f.log $out/f.records)"
	[ $form != kmsg ] || kmsg_lines=$(wc -l <"$c")
done

# The watcher: psy_changed() as the benchmark's loop calls it, against its
# floor (the same two lines written directly, the cycle count read).  Each
# benchmark run's first change (which raises the cycle event) counts too:
# a long run makes its share small.
# inclusive FILE CALLER CALLEE: "instructions calls" of CALLEE's calls
# from CALLER
inclusive() {
	callgrind_annotate --tree=caller --inclusive=yes "$1" 2>/dev/null | tr -d , | awk -v caller="$2" -v callee="$3" '
		BEGIN { RS = "" }
		{
			n = split($0, line, "\n")
			for (i = 1; i <= n; i++)
				if (line[i] ~ /\*  / && index(line[i], callee))
					for (j = 1; j < i; j++)
						if (index(line[j], caller "(benchmark::State&) (")) {
							split(line[j], w, " ")
							calls = line[j]
							sub(/.*\(benchmark::State&\) \(/, "", calls)
							sub(/x\).*/, "", calls)
							print w[1], calls
						}
		}' | head -1
}
bm=$build/bench/qe_bench_module
valgrind --tool=callgrind --callgrind-out-file=$out/watcher.cg $bm --benchmark_filter='^BM_QuietBatteryChange$' \
	--benchmark_min_time=0.5 >/dev/null 2>$out/watcher.err
valgrind --tool=callgrind --callgrind-out-file=$out/watcher-floor.cg $bm \
	--benchmark_filter='^BM_QuietBatteryChangeFloor$' --benchmark_min_time=0.5 >/dev/null 2>$out/watcher-floor.err
path=$(inclusive $out/watcher.cg BM_QuietBatteryChange "qe::host::psy_changed(")
floor=$(inclusive $out/watcher-floor.cg BM_QuietBatteryChangeFloor "quiet_battery_change_floor(")
if [ -z "$path" ] || [ -z "$floor" ]; then
	echo "bench/instructions.sh: the watcher's calls not found in its profiles ($out/watcher*.cg)" >&2
	exit 1
fi
echo "$path $floor" | awk '{ printf "%-40s %14.0f %14.0f %7.2fx\n", "watcher, per quiet battery change", $1 / $2,
	$3 / $4, ($1 / $2) / ($3 / $4) }'

# part WHAT FILE FUNCTION N GOAL: FUNCTION's inclusive instructions in FILE
# per one of N, against GOAL (at most so many)
part() {
	i=$(inclusive_of "$2" "$3")
	if [ -z "$i" ]; then
		echo "bench/instructions.sh: $3 not found in $2" >&2
		exit 1
	fi
	echo "$i $4" | awk -v what="$1" -v goal="$5" '{
		per = $1 / $2
		printf "%-40s %14.0f %14s %8s%s\n", what, per, "", "<= " goal, (per > goal) ? "  (not met)" : "" }'
}
echo
printf "%-40s %14s %14s %8s\n" "part of a path" "per line" "" goal
part "host log path, _printk, per log line" $out/replay.cg _printk "$replay_lines" 300
part "kernel-log reader, per line" $out/kmsg.cg "qe::sim::HealthdSource::next(qe::sim::Step&)" "$kmsg_lines" 800
rm -f $out/*.log $out/*.records
