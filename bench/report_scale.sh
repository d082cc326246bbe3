#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The report and the trace at scale: a scenario of N battery readings (one
# a second, the temperature walking over every threshold) and a charger
# plugged in every 100 readings, each plug-in reporting a non-standard
# charger (10^6 readings and 10^4 records by default), replayed with
# --report and --trace; prints the run's time and peak memory, both files'
# sizes, and the report's load and redraw times in headless Chromium
# (tests/browser/measure.mjs).
#
#   bench/report_scale.sh [N]      N readings (default 1000000)
set -eu
cd "$(dirname "$0")/.."
n=${1:-1000000}
build=build/bench
out=$build/out
mkdir -p $out
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >$out/build.log 2>&1
cmake --build $build -j"$(nproc)" --target qe-smart-chg-sim qe_bench_rusage >>$out/build.log 2>&1
scn=$out/report-scale-$n.scn
awk -v n="$n" 'BEGIN {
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
}' >"$scn"
echo "=== $n readings: $scn"
build/bench/bench/qe_bench_rusage build/bench/tools/sim/qe-smart-chg-sim --log /dev/null --records $out/scale.records \
	--report $out/scale.html --trace $out/scale.json "$scn" |
	awk '{ printf "run: %.2f s wall, %.2f s CPU, peak memory %.1f MiB\n", $1, $2 + $3, $4 / 1024 }'
echo "records: $(wc -l <$out/scale.records)"
ls -l $out/scale.html $out/scale.json | awk '{ printf "%s: %.1f MB (%d bytes)\n", $9, $5 / 1e6, $5 }'
[ -d tests/browser/node_modules ] || (cd tests/browser && npm ci --ignore-scripts --no-audit --no-fund)
node tests/browser/measure.mjs $out/scale.html
