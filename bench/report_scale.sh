#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The report at scale, on two inputs of N readings each: a scenario (one
# reading a second, the temperature walking over every threshold, a charger
# plugged in every 100 readings, each plug-in reporting a non-standard
# charger: 10^4 records for 10^6 readings) and a kernel log in which
# temperature, capacity, voltage and current all change at every reading
# (bench/run.sh's every_field).  Each is replayed with --report (log and
# records to /dev/null); prints the run's time and peak memory, the page's
# bytes a reading, and the page in headless Chromium
# (tests/browser/measure.mjs): the time until it is drawn and ready, its
# renderer process's peak memory, its JavaScript heap and a zoom's redraw;
# then each input's largest page against its smallest.
#
#   bench/report_scale.sh [N...]      readings (default 100000 10000000)
set -eu
cd "$(dirname "$0")/.."
sizes=${*:-100000 10000000}
build=build/bench
out=$build/out
mkdir -p $out
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >$out/build.log 2>&1
cmake --build $build -j"$(nproc)" --target qe-smart-chg-sim qe_bench_rusage >>$out/build.log 2>&1
sim=$build/tools/sim/qe-smart-chg-sim
[ -d tests/browser/node_modules ] || (cd tests/browser && npm ci --ignore-scripts --no-audit --no-fund)

scenario() {
	awk -v n="$1" 'BEGIN {
		print "set primary_chg online=0 status=Discharging"
		print "set usb online=0"
		print "set bms temp=250"
		print "set battery status=Discharging capacity=60 voltage_now=3900000 temp=250 cycle_count=1"
		print "load"
		t = 250; d = 7
		for (i = 0; i < n; i++) {
			t += d
			if (t > 600 || t < -30) { d = -d; t += 2 * d }
			if (i % 100 == 10) print "+1 set primary_chg online=1 status=Charging\nchange usb online=1\nevent 2 sender=chg_type_det\nchange battery temp=" t
			else if (i % 100 == 60) print "+1 set primary_chg online=0 status=Discharging\nchange usb online=0\nchange battery temp=" t
			else print "+1 change battery temp=" t
		}
	}'
}
# every_field N, as bench/run.sh makes it too.
. bench/inputs.sh

printf "%-12s %9s %11s %9s %6s %8s %10s %9s %12s %9s %8s\n" input readings "report bytes" "B/reading" goal \
	"run" "run peak" "ready" "renderer peak" "JS heap" "zoom"
: >$out/report-scale.rows
for form in scenario fields; do
	for n in $sizes; do
		if [ $form = scenario ]; then
			in=$out/report-scale-$n.scn
			[ -s "$in" ] || scenario "$n" >"$in"
			set -- "$in"
		else
			in=$out/report-fields-$n.txt
			[ -s "$in" ] || every_field "$n" >"$in"
			set -- --healthd "$in"
		fi
		r=$($build/bench/qe_bench_rusage $sim --log /dev/null --records /dev/null --report $out/scale.html "$@")
		bytes=$(wc -c <$out/scale.html)
		m=$(node tests/browser/measure.mjs $out/scale.html)
		echo "$m" | grep -q '"problems":{"errors":\[\],"requests":\[\]}' || { echo "$m" >&2; exit 1; }
		ready=$(echo "$m" | sed 's/.*"readyMs":\([0-9]*\).*/\1/')
		peak=$(echo "$m" | sed 's/.*"rendererPeakMiB":\([0-9.]*\).*/\1/')
		heap=$(echo "$m" | sed 's/.*"jsHeapMiB":\([0-9.]*\).*/\1/')
		zoom=$(echo "$m" | sed 's/.*"median":\([0-9]*\).*/\1/')
		echo "$form $n $ready $peak" >>$out/report-scale.rows
		goal=
		[ $form = fields ] && goal="<= 8"
		echo "$r $n $bytes $ready $peak $heap $zoom" | awk -v form="$form" -v goal="$goal" '{
			per = $6 / $5
			printf "%-12s %9d %11d %9.2f %6s %6.2f s %6.1f MiB %7.2f s %9.1f MiB %5.1f MiB %5d ms%s\n", form, $5, $6,
				per, goal, $1, $4 / 1024, $7 / 1000, $8, $9, $10, (goal != "" && per > 8) ? "  (not met)" : "" }'
		rm -f $out/scale.html
	done
	rm -f "$out/report-scale-10000000.scn" "$out/report-fields-10000000.txt"
done
# Each input's largest page against its smallest.
awk '{ if (!($1 in n0)) { n0[$1] = $2; r0[$1] = $3; p0[$1] = $4 } n1[$1] = $2; r1[$1] = $3; p1[$1] = $4 }
	END { for (f in n0) if (n1[f] != n0[f])
		printf "%-12s %d readings against %d: ready %.1fx, renderer peak %.1fx\n", f, n1[f], n0[f],
			r1[f] / r0[f], p1[f] / p0[f] }' $out/report-scale.rows
