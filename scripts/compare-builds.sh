#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# What a change does on the captures: builds the host build's module object
# of two revisions of this repository (a git worktree of each under a
# temporary directory, the module target only, both with one compiler) and
# replays the captures with both, the first revision's object as the module
# and the second's as the other build:
#
#   QE_SMART_CHG_MODULE=A.so qe-smart-chg-sim --against B.so ARGUMENTS...
#
#   scripts/compare-builds.sh [OPTIONS] REV_A REV_B ARGUMENTS...
#   scripts/compare-builds.sh main HEAD --healthd phones/
#
# ARGUMENTS are the simulator's: the captures and their options (--healthd,
# --map, --jobs, --log, --records, --report ...).  The exit status is the
# simulator's (0: the two builds agree on everything, 3: they differ, 2:
# bad input, 1: another failure), or 1 when a revision does not build or
# the comparison is refused, 2 for a bad command line.
#
# The simulator that compares is this tree's (build/plain, configured if
# need be and brought up to date) unless --sim names another.  Its loader
# takes only module objects built against its own platform interface (the
# fingerprint of include/platform/ and host/backend/ that every object
# carries): when the two revisions' fingerprints differ, their objects
# cannot both be loaded into one simulator and the script refuses, naming
# both; so it does when they are the same but not the simulator's, or when
# a revision predates fingerprints.  Nothing of the revisions' own
# simulators is built.
#
# Options (before REV_A):
#   --sim PROGRAM     the simulator that compares (default: this tree's)
#   --cxx COMPILER    the C++ compiler both objects are built with
#                     (default: $CXX, else g++)
#   --build-only DIR  build the objects into DIR/a.so and DIR/b.so, check
#                     their fingerprints as a comparison would, and stop
#                     there; no ARGUMENTS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
me=compare-builds

usage()
{
	echo "usage: scripts/compare-builds.sh [--sim PROGRAM] [--cxx COMPILER] REV_A REV_B ARGUMENTS..."
	echo "       scripts/compare-builds.sh [--sim PROGRAM] [--cxx COMPILER] --build-only DIR REV_A REV_B"
}
bad_usage()
{
	echo "$me: $*" >&2
	usage >&2
	exit 2
}

sim='' cxx=${CXX:-g++} build_only=''
while [ $# -gt 0 ]; do
	case "$1" in
	-h | --help) usage; exit 0 ;;
	--sim | --cxx | --build-only)
		if [ $# -lt 2 ] || [ -z "$2" ]; then
			bad_usage "$1 takes a value"
		fi
		case "$1" in
		--sim) sim=$2 ;;
		--cxx) cxx=$2 ;;
		--build-only) build_only=$2 ;;
		esac
		shift 2
		;;
	--) shift; break ;;
	-*) bad_usage "unknown option $1" ;;
	*) break ;;
	esac
done
[ $# -ge 2 ] || bad_usage "two revisions are needed"
rev_a=$1 rev_b=$2
shift 2
if [ -n "$build_only" ] && [ $# -gt 0 ]; then
	bad_usage "--build-only compares nothing: no simulator arguments ($1 ...)"
fi

repo=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) || {
	echo "$me: $root is not a git repository" >&2
	exit 1
}
commit_of() # REV: its commit, or a usage error
{
	git -C "$repo" rev-parse --verify --quiet "$1^{commit}" || bad_usage "$1: not a revision of $repo"
}
commit_a=$(commit_of "$rev_a")
commit_b=$(commit_of "$rev_b")
cxx_path=$(command -v "$cxx") || { echo "$me: compiler $cxx not found" >&2; exit 1; }
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX")
worktrees=()
# shellcheck disable=SC2317 # run by the trap
cleanup()
{
	local tree
	for tree in "${worktrees[@]}"; do
		git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 || true
	done
	rm -rf "$tmp"
	git -C "$repo" worktree prune >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator: this tree's, configured as scripts/build.sh does when it
# has no build yet, and brought up to date.
if [ -z "$sim" ]; then
	plain=$root/build/plain
	if ! { { [ -f "$plain/CMakeCache.txt" ] ||
		cmake -S "$root" -B "$plain" -DCMAKE_CXX_COMPILER="$cxx_path" -DQE_SANITIZE=none \
			-DCMAKE_BUILD_TYPE=RelWithDebInfo; } &&
		cmake --build "$plain" --target qe-smart-chg-sim -j"$jobs"; } >"$tmp/sim.log" 2>&1; then
		echo "$me: building the simulator in $plain failed:" >&2
		tail -30 "$tmp/sim.log" >&2
		exit 1
	fi
	sim=$plain/tools/sim/qe-smart-chg-sim
fi
[ -x "$sim" ] || { echo "$me: no simulator at $sim" >&2; exit 1; }

objects=${build_only:-$tmp/objects}
mkdir -p "$objects"

# build NAME COMMIT REV: the module object of COMMIT as $objects/NAME.so.
build()
{
	local name=$1 commit=$2 rev=$3 tree=$tmp/$1 log=$tmp/$1.log object
	worktrees+=("$tree")
	if ! { git -C "$repo" worktree add --detach "$tree" "$commit" &&
		cmake -S "$tree" -B "$tmp/$name.build" -DCMAKE_CXX_COMPILER="$cxx_path" -DQE_SANITIZE=none \
			-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQE_BUILD_BENCH=OFF &&
		cmake --build "$tmp/$name.build" --target qe_smart_chg -j"$jobs"; } >"$log" 2>&1; then
		echo "$me: building the module object of $rev ($commit) failed:" >&2
		tail -30 "$log" >&2
		exit 1
	fi
	object=$(find "$tmp/$name.build" -name qe_smart_chg.so -type f | head -1)
	[ -n "$object" ] || { echo "$me: the build of $rev ($commit) made no qe_smart_chg.so" >&2; exit 1; }
	cp "$object" "$objects/$name.so"
}
build a "$commit_a" "$rev_a"
if [ "$commit_b" = "$commit_a" ]; then
	cp "$objects/a.so" "$objects/b.so"
else
	build b "$commit_b" "$rev_b"
fi

# The fingerprints, as the simulator's loader reads them: its own platform's
# and each object's ("none" when it carries none).
version_field() # FIELD [MODULE]: the field of the simulator's --version
{
	QE_SMART_CHG_MODULE=${2:-} "$sim" --version 2>/dev/null | sed -n "s/^$1: //p" || true
}
platform=$(version_field "platform fingerprint")
[ -n "$platform" ] || {
	echo "$me: $sim names no platform fingerprint (a simulator from before fingerprints)" >&2
	exit 1
}
fingerprint_a=$(version_field "module fingerprint" "$objects/a.so")
fingerprint_b=$(version_field "module fingerprint" "$objects/b.so")
short_a=$(git -C "$repo" rev-parse --short "$commit_a")
short_b=$(git -C "$repo" rev-parse --short "$commit_b")
for side in a b; do
	rev_var=rev_$side short_var=short_$side fingerprint_var=fingerprint_$side
	if [ "${!fingerprint_var:-none}" = none ]; then
		echo "$me: the module object of ${!rev_var} (${!short_var}) carries no platform fingerprint" \
			"(a revision from before fingerprints): no simulator of this tree loads it" >&2
		exit 1
	fi
done
if [ "$fingerprint_a" != "$fingerprint_b" ]; then
	echo "$me: refused: the two revisions' platform interfaces (include/platform/, host/backend/) differ:" \
		"$rev_a ($short_a) has platform fingerprint $fingerprint_a, $rev_b ($short_b) has $fingerprint_b;" \
		"one simulator cannot load both module objects" >&2
	exit 1
fi
if [ "$fingerprint_a" != "$platform" ]; then
	echo "$me: refused: the two revisions' platform fingerprint $fingerprint_a is not the simulator's" \
		"($platform, $sim): name a simulator built from either revision with --sim" >&2
	exit 1
fi
echo "$me: a: $rev_a ($short_a), b: $rev_b ($short_b), platform fingerprint $platform" >&2

if [ -n "$build_only" ]; then
	echo "$me: built $objects/a.so and $objects/b.so" >&2
	exit 0
fi
status=0
QE_SMART_CHG_MODULE=$objects/a.so "$sim" --against "$objects/b.so" "$@" || status=$?
exit "$status"
