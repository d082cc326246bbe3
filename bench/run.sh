#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The benchmarks, in one command: builds a release tree (build/bench),
# generates a trace of battery changes (bench/gen_trace.cpp), replays it in
# the simulator with the log and the records going to files (on the disk,
# then in memory), runs the replay's floor (bench/floor_replay.cpp) on the
# same trace beside it; then the importers, each on a capture of its own
# (bench/gen_capture.cpp) beside its floor (bench/floor_capture.cpp); then
# the module's paths beside their floors (bench/bench_module.cpp); then two
# builds compared (--against) on the kernel log capture beside the two plain
# replays the comparison runs, with a copy of the module, a variant that
# changes a field of one record and one that changes a rate-limit window
# (cmake/module_variants.cmake); then the
# scaling run: wall time and peak memory from 10^4 to 10^7 changes, without
# and with --plot; the trace's bytes a reading and peak memory from 10^5 to
# 10^7 readings of two captures; then many captures: the fixed cost of one capture's child
# beside the same captures in one process, and the speed-up from 1 job to
# the machine's CPUs.  Each path is printed with its floor, the ratio and
# its goal.  The replays and the floors run on one CPU (taskset), each the
# best of a few runs.
#
#   bench/run.sh                 everything
#   bench/run.sh --no-scaling    without the scaling run and many captures
#   bench/run.sh --replay-only   the replay and its floor only
#   bench/run.sh --scaling-only  the scaling run and many captures only
#
# QE_BENCH_STEPS (default 1000000) sets the replay's length, QE_BENCH_RUNS
# (default 5) how many runs each figure of the replay and the importers is
# the best of, and
# QE_BENCH_CMAKE_FLAGS adds options to the release tree's configuration.
set -eu
cd "$(dirname "$0")/.."

scaling=1
micro=1
replays=1
case "${1:-}" in
"") ;;
--no-scaling) scaling=0 ;;
--replay-only) scaling=0 micro=0 ;;
--scaling-only) micro=0 replays=0 ;;
*) echo "usage: bench/run.sh [--no-scaling|--replay-only|--scaling-only]" >&2; exit 2 ;;
esac
steps=${QE_BENCH_STEPS:-1000000}
runs=${QE_BENCH_RUNS:-5}

build=build/bench
out=$build/out
mkdir -p $out
# shellcheck disable=SC2086 # the flags are words
if ! { cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${QE_BENCH_CMAKE_FLAGS:-} &&
	cmake --build $build -j"$(nproc)" --target qe-smart-chg-sim qe_bench_module qe_bench_gen_trace \
		qe_bench_floor_replay qe_bench_rusage qe_bench_gen_capture qe_bench_floor_capture \
		qe_bench_page_cache qe_smart_chg_no_tboard qe_smart_chg_interval60; } >$out/build.log 2>&1; then
	cat $out/build.log >&2
	echo "bench/run.sh: the release build failed" >&2
	exit 1
fi

sim=$build/tools/sim/qe-smart-chg-sim
gen=$build/bench/qe_bench_gen_trace
floor=$build/bench/qe_bench_floor_replay
rusage=$build/bench/qe_bench_rusage
gen_capture=$build/bench/qe_bench_gen_capture
floor_capture=$build/bench/qe_bench_floor_capture
page_cache=$build/bench/qe_bench_page_cache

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

# every_field N, as report_scale.sh makes it too.
. bench/inputs.sh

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

# same_bytes WHAT PATH FLOOR "A B"...: runs PATH and its FLOOR once each
# (commands as words) and compares each pair of files they wrote; a floor
# that writes other bytes bounds nothing, so the run stops there.
same_bytes() {
	what=$1
	# shellcheck disable=SC2086 # the commands are words
	$2 >/dev/null 2>&1 || { echo "bench/run.sh: $what: the path failed: $2" >&2; exit 1; }
	# shellcheck disable=SC2086
	$3 >/dev/null 2>&1 || { echo "bench/run.sh: $what: the floor failed: $3" >&2; exit 1; }
	shift 3
	for pair in "$@"; do
		# shellcheck disable=SC2086 # a pair is two words
		if ! cmp $pair >&2; then
			echo "bench/run.sh: $what: the floor does not write the path's bytes ($pair)" >&2
			exit 1
		fi
		echo "  byte check, $what: $(wc -c <"${pair%% *}") bytes alike (${pair##*/})"
	done
}

# page_cache_row PATH ANCHOR BYTES: the second anchor, measured in the same
# runs: the input read and BYTES (the outputs' size) written through the
# page cache in large blocks, the physical bound of a text-in, text-out
# tool (bench/page_cache.cpp); the path's time over it.
page_cache_row() {
	echo "$1 $2 $3" | awk '{
		printf "%-40s %8s   %8.3f s %7.2fx %8s   read the input, write %d bytes\n", "  page cache", "",
			$5, $1 / $5, "-", $9 }'
}

# replay DIR WHAT: the replay and its floor with their outputs in DIR, taking
# turns so that a busy moment of the machine falls on both alike, each
# keeping its best run; one row of figures.
replay() {
	same_bytes "replay" "$sim --log $1/replay.log --records $1/replay.records $t" \
		"$floor $t $1/floor.log $1/floor.records" "$1/replay.log $1/floor.log" \
		"$1/replay.records $1/floor.records"
	bytes=$(cat "$1/floor.log" "$1/floor.records" | wc -c)
	r=
	f=
	a=
	i=0
	while [ $i -lt "$runs" ]; do
		r=$(keep_best "$r" "$(measure $sim --log "$1/replay.log" --records "$1/replay.records" "$t")")
		f=$(keep_best "$f" "$(measure $floor "$t" "$1/floor.log" "$1/floor.records")")
		a=$(keep_best "$a" "$(measure $page_cache "$t" "$1/copy.out" "$bytes")")
		i=$((i + 1))
	done
	rm -f "$1/copy.out"
	lines=$(wc -l <"$1/replay.log")
	records=$(wc -l <"$1/replay.records")
	rm -f "$1/replay.log" "$1/replay.records" "$1/floor.log" "$1/floor.records"
	echo "$r $f $steps $lines $records" | awk -v what="$2" '{
		printf "%-40s %8.3f s %8.3f s %7.2fx %8s%s\n", "replay, outputs " what, $1, $5, $1 / $5, "<= 2.0x",
			($1 / $5 > 2.0) ? "  (not met)" : ""
		printf "%-40s %10.0f %10s %8s %8s%s\n", "  battery notifications per second", $9 / $1, "", "",
			">= 1e6", ($9 / $1 < 1e6) ? "  (not met)" : ""
		printf "%-40s %8.3f s %8.3f s %7.2fx\n", "  CPU time (user + system)", $2 + $3, $6 + $7,
			($2 + $3) / ($6 + $7)
		printf "%-40s %10.2f %10s %8s records %d\n", "  log lines per change", $10 / $9, "", "", $11
	}'
	page_cache_row "$r" "$a" "$bytes"
}

if [ $replays -eq 1 ]; then
	echo "=== replay: $steps battery changes, log and records to files, on one CPU${pin:+ ($pin)}"
	t=$(trace "$steps")
	printf "%-40s %10s %10s %8s %8s\n" path time floor ratio goal
	replay "$disk" "on disk"
	[ -z "$mem" ] || replay "$mem" "in memory"
fi

# importer WHAT FORM N OPTION: the simulator replaying a capture of N
# readings in FORM (bench/gen_capture.cpp) with OPTION (--healthd, --udev),
# its log and records in memory, beside the floor on the same capture.
importer() {
	c=$out/capture-$2-$3.txt
	[ -s "$c" ] || $gen_capture "$2" "$3" >"$c"
	d=${mem:-$disk}
	same_bytes "$2" "$sim $4 $c --log $d/import.log --records $d/import.records" \
		"$floor_capture $2 $c $d/floor.log $d/floor.records" "$d/import.log $d/floor.log" \
		"$d/import.records $d/floor.records"
	bytes=$(cat "$d/floor.log" "$d/floor.records" | wc -c)
	r=
	f=
	a=
	i=0
	while [ $i -lt "$runs" ]; do
		r=$(keep_best "$r" "$(measure $sim "$4" "$c" --log "$d/import.log" --records "$d/import.records")")
		f=$(keep_best "$f" "$(measure $floor_capture "$2" "$c" "$d/floor.log" "$d/floor.records")")
		a=$(keep_best "$a" "$(measure $page_cache "$c" "$d/copy.out" "$bytes")")
		i=$((i + 1))
	done
	rm -f "$d/copy.out"
	lines=$(wc -l <"$d/import.log")
	rm -f "$d/import.log" "$d/import.records" "$d/floor.log" "$d/floor.records"
	echo "$r $f $3 $lines" | awk -v what="$1" '{
		printf "%-40s %8.3f s %8.3f s %7.2fx %8s%s\n", what, $1, $5, $1 / $5, "<= 2.0x",
			($1 / $5 > 2.0) ? "  (not met)" : ""
		printf "%-40s %10.0f %10s %8s log lines %d\n", "  readings per second", $9 / $1, "", "", $10
	}'
	page_cache_row "$r" "$a" "$bytes"
}

if [ $micro -eq 1 ]; then
	echo
	echo "=== importers: each capture replayed, log and records in memory, beside its floor, on one CPU"
	printf "%-40s %10s %10s %8s %8s\n" path time floor ratio goal
	importer "health daemon, kernel log, 10^6 lines" kmsg 1000000 --healthd
	importer "health daemon, logcat, 10^6 lines" logcat 1000000 --healthd
	importer "udev monitor, 10^5 events" udev 100000 --udev
	# Cost in the number of distinct supplies: 10^4 and 10^5 events, each of
	# a supply of its own; linear when the time per event holds.
	for n in 10000 100000; do
		c=$out/capture-supplies-$n.txt
		[ -s "$c" ] || $gen_capture udev-supplies $n >"$c"
		r=$(measure $sim --udev "$c" --log "${mem:-$disk}/import.log" --records "${mem:-$disk}/import.records")
		rm -f "${mem:-$disk}/import.log" "${mem:-$disk}/import.records"
		echo "$r $n" | awk '{ printf "%-40s %8.3f s %10s %8s %8s   %.2f us an event, peak RSS %d KiB\n",
			"udev, " $5 " distinct supplies", $1, "", "", "linear", $1 * 1e6 / $5, $4 }'
	done
fi

# compare WHAT OTHER: the comparison of the module with OTHER over the kernel
# log capture of 10^6 readings (its report and differences in memory),
# beside the two plain replays it runs, the module's and OTHER's (their logs
# and records in memory); all on one CPU, so the comparison's two replays
# take turns as the plain ones do.  Each figure the best of its runs.
module=$build/src/qe_smart_chg.so
compare() {
	c=$out/capture-kmsg-1000000.txt
	[ -s "$c" ] || $gen_capture kmsg 1000000 >"$c"
	d=${mem:-$disk}
	r=
	p=
	q=
	i=0
	while [ $i -lt "$runs" ]; do
		# Exit status 3: the builds differ.
		# shellcheck disable=SC2016 # the inner shell expands them
		r=$(keep_best "$r" "$(measure sh -c 'out=$1; shift; "$@" >"$out"; s=$?; [ $s = 0 ] || [ $s = 3 ]' sh \
			"$d/compare.out" $sim --against "$2" --healthd "$c" --diff-json "$d/compare.jsonl")")
		p=$(keep_best "$p" "$(measure $sim --healthd "$c" --log "$d/base.log" --records "$d/base.records")")
		q=$(keep_best "$q" "$(QE_SMART_CHG_MODULE=$2 measure $sim --healthd "$c" --log "$d/other.log" \
			--records "$d/other.records")")
		i=$((i + 1))
	done
	differences=$(wc -l <"$d/compare.jsonl")
	rm -f "$d/compare.out" "$d/compare.jsonl" "$d/base.log" "$d/base.records" "$d/other.log" "$d/other.records"
	echo "$r $p $q $differences" | awk -v what="$1" '{
		two = $5 + $9
		printf "%-40s %8.3f s %8.3f s %7.2fx %8s%s\n", what, $1, two, $1 / two, "<= 1.2x", ($1 / two > 1.2) ? "  (not met)" : ""
		printf "%-40s %8.3f s %8.3f s %7.2fx   differences %d, peak RSS %d KiB\n", "  CPU time (user + system)",
			$2 + $3, $6 + $7 + $10 + $11, ($2 + $3) / ($6 + $7 + $10 + $11), $13, $4
	}'
}

if [ $micro -eq 1 ]; then
	echo
	echo "=== two builds compared: the kernel log of 10^6 readings, beside the two plain replays, on one CPU"
	printf "%-40s %10s %10s %8s %8s\n" path compared "two runs" ratio goal
	cp "$module" "${mem:-$disk}/copy.so"
	compare "a copy of the module" "${mem:-$disk}/copy.so"
	compare "TbatHot's record without tboard" "$build/module_variants/qe_smart_chg_no_tboard.so"
	compare "hot and cold once a minute" "$build/module_variants/qe_smart_chg_interval60.so"
	rm -f "${mem:-$disk}/copy.so"
fi

if [ $micro -eq 1 ]; then
	echo
	echo "=== the module's paths beside their floors (Google Benchmark, deterministic mode, on one CPU)"
	# Ten repetitions each, in random order across all of them, so that a
	# busy moment of the machine falls on paths and floors alike; each
	# figure is the least of its ten.
	# shellcheck disable=SC2086 # $pin is words
	$pin $build/bench/qe_bench_module --benchmark_repetitions=10 \
		--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
fi

# scale_input FORM N: the input of N readings in FORM (scenario: the replay's
# trace; kmsg: the importers' kernel-log capture; fields: every field
# changing at every reading), made once
scale_input() {
	case $1 in
	scenario) trace "$2" ;;
	kmsg)
		[ -s "$out/capture-kmsg-$2.txt" ] || $gen_capture kmsg "$2" >"$out/capture-kmsg-$2.txt"
		echo "$out/capture-kmsg-$2.txt"
		;;
	fields)
		[ -s "$out/capture-fields-$2.txt" ] || every_field "$2" >"$out/capture-fields-$2.txt"
		echo "$out/capture-fields-$2.txt"
		;;
	esac
}

# held FORM FILE STOP: how many of FILE's readings lie at or before device
# time STOP (s), for a trace that stopped there.  A scenario's set-up is at
# 1 s, each "+S" step S seconds after the one before.
held() {
	if [ "$1" = scenario ]; then
		awk -v s="$3" 'BEGIN { t = 1 } /^\+/ { t += substr($1, 2); if (t <= s + 0) k++ } END { print k }' "$2"
	else
		awk -v s="$3" -F'[][]' '$2 + 0 <= s + 0 { k++ } END { print k }' "$2"
	fi
}

# scale_row FORM OUTPUT N RUNS: the simulator on FORM's input of N readings
# writing OUTPUT (log, records, picture, report or trace) to a file, the
# others to /dev/null, on one CPU, the best of RUNS runs; prints the time a
# reading, the peak memory and the bytes written a reading, and keeps the
# 10^5 figures of each input and output to hold its 10^7 ones to (at most
# 1.3 times them; more fails the bench run).
scale_failed=0
scale_row() {
	input=$(scale_input "$1" "$3")
	f=$d/scale.out
	case $2 in
	log) options="--log $f --records /dev/null" ;;
	records) options="--log /dev/null --records $f" ;;
	picture) options="--log /dev/null --records /dev/null --plot $f" ;;
	report) options="--log /dev/null --records /dev/null --report $f" ;;
	trace) options="--log /dev/null --records /dev/null --trace $f" ;;
	esac
	[ "$1" = scenario ] || options="$options --healthd"
	r=
	i=0
	while [ $i -lt "$4" ]; do
		# shellcheck disable=SC2086 # the options and $pin are words
		r=$(keep_best "$r" "$($rusage --keep-output $pin $sim $options "$input" 2>"$d/scale.err")")
		i=$((i + 1))
	done
	bytes=$(wc -c <"$f")
	readings=$3
	stop=$(sed -n 's/.* stops at device time \([0-9.]*\) s.*/\1/p' "$d/scale.err")
	[ -z "$stop" ] || readings=$(held "$1" "$input" "$stop")
	rm -f "$f" "$d/scale.err"
	key=$1-$2
	line=$(echo "$r $3 $bytes $readings" | awk '{ printf "%.1f %d %.2f", $1 * 1e9 / $5, $4, $6 / $7 }')
	[ "$3" != 100000 ] || eval "base_$(echo "$key" | tr - _)=\"\$line\""
	base=$(eval echo "\${base_$(echo "$key" | tr - _):-}")
	echo "$1 $2 $3 $line $base" | awk -v stop="$stop" -v held="$readings" '{
		over = ""
		if ($3 == 10000000 && $7 != "") {
			if ($4 > 1.3 * $7) over = over sprintf("  (time %.2fx of 10^5: over 1.3x)", $4 / $7)
			if ($6 > 1.3 * $9) over = over sprintf("  (bytes %.2fx of 10^5: over 1.3x)", $6 / $9)
		}
		printf "%-9s %-8s %9d %12.1f %10d KiB %12.2f%s%s\n", $1, $2, $3, $4, $5, $6,
			stop == "" ? "" : sprintf("  (stopped at %s s, %d readings in)", stop, held), over }'
	if echo "$3 $line $base" | awk '{ exit !($1 == 10000000 && $5 != "" && ($2 > 1.3 * $5 || $4 > 1.3 * $7)) }'; then
		scale_failed=1
	fi
}

if [ $scaling -eq 1 ]; then
	echo
	echo "=== scale of every output: each alone, 10^4 to 10^7 readings, on one CPU (at 10^7 at most 1.3x the 10^5 figures)"
	printf "%-9s %-8s %9s %12s %14s %12s\n" input output readings "ns/reading" "peak RSS" "B/reading"
	d=${mem:-$disk}
	for form in scenario kmsg fields; do
		outputs="report trace"
		[ $form != scenario ] || outputs="log records picture report trace"
		for output in $outputs; do
			for n in 10000 100000 1000000 10000000; do
				best=3
				[ $n -lt 10000000 ] || best=2
				scale_row $form "$output" $n $best
			done
		done
	done
	rm -f "$out/trace-10000000.scn"

	# The trace at scale: bytes a reading and peak memory from 10^5 to 10^7
	# readings, on the kernel-log capture of the importers' benchmark (the
	# temperature changing at nearly every reading, capacity and voltage
	# at one in fifty) and on one where temperature, capacity, voltage and
	# current all change at every reading; plain and gzip-compressed.  A
	# trace that reaches the text a viewer reads as one string stops there:
	# its bytes a reading are of the readings it holds.
	echo
	echo "=== trace: bytes a reading and peak memory against the number of readings (log and records to /dev/null)"
	printf "%-12s %9s %12s %9s %8s %10s %10s %8s %9s %s\n" input readings "trace bytes" "B/reading" goal \
		"peak RSS" "no trace" "gz B/rd" "gz wall" "wall"
	for form in kmsg fields; do
		for n in 100000 1000000 10000000; do
			c=$out/capture-$form-$n.txt
			if [ ! -s "$c" ]; then
				if [ $form = kmsg ]; then
					$gen_capture kmsg $n >"$c"
				else
					every_field $n >"$c"
				fi
			fi
			b=$(measure $sim --healthd "$c" --log /dev/null --records /dev/null)
			# shellcheck disable=SC2086 # $pin is words
			r=$($rusage --keep-output $pin $sim --healthd "$c" --log /dev/null --records /dev/null \
				--trace "$d/scale.json" 2>"$d/scale.err")
			z=$(measure $sim --healthd "$c" --log /dev/null --records /dev/null --trace "$d/scale.json.gz")
			bytes=$(wc -c <"$d/scale.json")
			gz=$(wc -c <"$d/scale.json.gz")
			# Stopped: the readings it holds, up to the time the message names.
			held=$n
			stop=$(sed -n 's/.* stops at device time \([0-9.]*\) s.*/\1/p' "$d/scale.err")
			if [ -n "$stop" ]; then
				held=$(awk -v s="$stop" -F'[][]' '$2 + 0 <= s + 0 { k++ } END { print k }' "$c")
				if [ $form = kmsg ]; then
					node --max-old-space-size=16384 -e 'const t = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
						console.log("  parsed whole in V8 (node " + process.version + "): " + t.traceEvents.length + " events")' \
						"$d/scale.json" 2>&1 | head -3 || true
				fi
			fi
			goal=
			[ $form = kmsg ] && goal="<= 80"
			echo "$r $b $z $n $bytes $gz $held" | awk -v form="$form" -v goal="$goal" -v stop="$stop" '{
				per = $14 / $16; met = (goal == "" || per <= 80) ? "" : "  (not met)"
				printf "%-12s %9d %12d %9.1f %8s %7d KiB %6d KiB %8.1f %7.2f s %6.2f s%s%s\n", form, $13, $14,
					per, goal, $4, $8, $15 / $16, $9, $1, met,
					stop == "" ? "" : sprintf("  (stopped at %s s, %d readings in)", stop, $16) }'
			rm -f "$d/scale.json" "$d/scale.json.gz" "$d/scale.err"
		done
		rm -f "$out/capture-$form-10000000.txt"
	done

	# Many captures.  Small ones: each a child with a fresh load of the
	# module, against the same captures joined into one, replayed in one
	# process; the difference per capture is a capture's fixed cost.
	echo
	echo "=== many captures: a child and a fresh load per capture, and the speed-up from 1 job to $(nproc) CPUs"
	many=$out/many
	rm -rf "$many"
	mkdir -p "$many/small" "$many/large" "$d/many-out"
	small=200
	i=0
	: >"$many/joined.txt"
	while [ $i -lt $small ]; do
		$gen_capture kmsg 100 $((10 + i * 1000)) >"$many/small/c$i.txt"
		cat "$many/small/c$i.txt" >>"$many/joined.txt"
		i=$((i + 1))
	done
	# Not on one CPU: the children are the ones that run.
	r=$($rusage $sim --healthd "$many/small" --jobs 1 --log "$d/many-out/{name}.log" --records "$d/many-out/{name}.jsonl")
	j=$($rusage $sim --healthd "$many/joined.txt" --log "$d/many-out/joined.log" --records "$d/many-out/joined.jsonl")
	echo "$r $j $small" | awk '{
		printf "%-40s %8.2f ms %8.2f ms  per capture of 100 lines: %.2f ms fixed cost of its child and load\n",
			"small captures, 1 job, vs one process", $1 * 1000 / $9, $5 * 1000 / $9, ($1 - $5) * 1000 / $9 }'
	# Large ones: one capture of 30000 lines, linked 400 times (the same
	# bytes, 400 names), so the page cache holds them all.
	$gen_capture kmsg 30000 >"$many/large/c0.txt"
	i=1
	while [ $i -lt 400 ]; do
		ln "$many/large/c0.txt" "$many/large/c$i.txt"
		i=$((i + 1))
	done
	printf "%-40s %10s %10s %10s %10s\n" "400 captures of 30000 lines" wall speed-up "per job" goal
	one=
	cpus=$(nproc)
	for jobs in $(printf '%s\n' 1 2 4 8 "$cpus" | awk -v c="$cpus" '$1 <= c && !seen[$1]++'); do
		rm -rf "$d/many-out" && mkdir -p "$d/many-out"
		r=$($rusage $sim --healthd "$many/large" --jobs "$jobs" --log "$d/many-out/{name}.log" \
			--records "$d/many-out/{name}.jsonl")
		w=$(echo "$r" | awk '{ print $1 }')
		[ -n "$one" ] || one=$w
		echo "$w $one $jobs" | awk '{
			s = $2 / $1
			printf "%-40s %8.3f s %9.2fx %9.2fx %10s%s\n", "  --jobs " $3, $1, s, s / $3, ">= 0.8x",
				(s / $3 < 0.8) ? "  (not met)" : "" }'
	done
	rm -rf "$many" "$d/many-out"
	echo "  (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
fi
if [ $scale_failed -eq 1 ]; then
	echo "bench/run.sh: an output's time or bytes a reading at 10^7 readings is over 1.3 times its 10^5 figure" >&2
	exit 1
fi
