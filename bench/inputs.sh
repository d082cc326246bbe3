# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=sh
# Inputs the bench scripts generate alike (sourced by bench/run.sh and
# bench/report_scale.sh from the top of the tree, not run).

# every_field N: a kernel log of N health daemon readings, a minute apart,
# in each of which temperature, capacity, voltage and current all change.
every_field() {
	awk -v n="$1" 'BEGIN {
		for (i = 0; i < n; i++) {
			t = 200 + (i * 37) % 400
			printf "<12>[%d.000000] healthd: battery l=%d v=%d t=%d.%d h=2 st=3 c=%d chg=\n",
				10 + 60 * i, 5 + i % 95, 3500 + (i * 7) % 800, t / 10, t % 10, -900000 + (i * 7919) % 800000
		}
	}'
}
