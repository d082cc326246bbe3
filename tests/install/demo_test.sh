#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# scripts/demo.sh as a newcomer first runs it: it says it is building and
# shows the build's progress, builds the program and the module object it
# runs and nothing else, then runs the program with the arguments given; a
# later run with the program there builds quietly.  cmake is a stand-in
# that notes how it was called and makes a program that notes its
# arguments, so no real build happens here.
# shellcheck source=tests/install/lib.sh
. "$(dirname "$0")/lib.sh"

bin=$scratch/bin
mkdir -p "$bin"
cat >"$bin/cmake" <<'STUB'
#!/bin/sh
# cmake for the demo test: its arguments, one call a line, in calls.log.
echo "$*" >>"$QE_TEST_CALLS"
case "$1" in
--build)
	echo "[ 50%] Building CXX object ..."
	mkdir -p "$2/tools/sim"
	printf '#!/bin/sh\necho "demo ran: $*"\n' >"$2/tools/sim/qe-smart-chg-sim"
	chmod +x "$2/tools/sim/qe-smart-chg-sim"
	;;
esac
STUB
chmod +x "$bin/cmake"
export QE_TEST_CALLS=$scratch/calls.log QE_DEMO_BUILD_DIR=$scratch/build
export PATH="$bin:$PATH"

for run in first again; do
	: >"$QE_TEST_CALLS"
	status=0
	"$source/scripts/demo.sh" --summary x.scn >"$scratch/$run.out" 2>"$scratch/$run.err" </dev/null || status=$?
	[ "$status" = 0 ] || { fail "$run run: exit status $status"; show "$scratch/$run.err"; }
	[ "$(cat "$scratch/$run.out")" = "demo ran: --summary x.scn" ] ||
		fail "$run run: the program did not run with the arguments: $(cat "$scratch/$run.out")"
	grep -qx -- "--build $scratch/build -j[0-9]* --target qe-smart-chg-sim qe_smart_chg" "$QE_TEST_CALLS" ||
		fail "$run run: not a build of the program and the module alone: $(tr '\n' '|' <"$QE_TEST_CALLS")"
done
head -1 "$scratch/first.err" | grep -q '^demo.sh: building the simulator in ' ||
	fail "the first run does not say it is building: $(head -1 "$scratch/first.err")"
grep -qF '[ 50%] Building CXX object' "$scratch/first.err" || fail "the first run does not show the build's progress"
[ ! -s "$scratch/again.err" ] || { fail "the second run is not quiet:"; show "$scratch/again.err"; }

finish
