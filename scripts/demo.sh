#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Builds the simulator, and only what it needs (the program, the host
# platform and the module object), then replays its built-in demo scenario.
# Arguments go to the simulator (e.g. a scenario file, --udev FILE,
# --summary).  The first build says so and shows its progress on standard
# error; a later one, with nothing or little to do, is quiet unless it
# fails.
#
#   scripts/demo.sh [SIMULATOR ARGUMENTS...]
#
# QE_DEMO_BUILD_DIR (default build/plain, the tests' plain build) is the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
-h | --help)
	echo "usage: scripts/demo.sh [SIMULATOR ARGUMENTS...]: builds the simulator and replays the demo (or what the arguments name)"
	exit 0
	;;
esac
scripts/deps.sh
build=${QE_DEMO_BUILD_DIR:-build/plain}
sim=$build/tools/sim/qe-smart-chg-sim
compiler=$(command -v g++)
configure=(cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DQE_SANITIZE=none -DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=(--target qe-smart-chg-sim qe_smart_chg)
if [ ! -x "$sim" ]; then
	echo "demo.sh: building the simulator in $build (the first time takes a minute or so)" >&2
	"${configure[@]}" >/dev/null
	cmake --build "$build" -j"$(nproc)" "${targets[@]}" >&2
	echo "demo.sh: built; the demo follows" >&2
else
	log=$(mktemp)
	trap 'rm -f "$log"' EXIT
	if ! { "${configure[@]}" && cmake --build "$build" -j"$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
		cat "$log" >&2
		echo "demo.sh: the build failed" >&2
		exit 1
	fi
	rm -f "$log"
	trap - EXIT
fi
exec "$sim" "$@"
