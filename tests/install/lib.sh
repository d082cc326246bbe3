# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# What the install tests share: their arguments, a scratch directory removed
# on exit, failures that name what was checked, and runs of the simulator
# whose loaded objects are read back from the dynamic linker's trace.
# Sourced by the tests; bash.

set -euo pipefail

# shellcheck disable=SC2034 # for the tests that source this
build='' source='' sim='' build_module='' scratch_parent='' fixtures='' variant=''
while [ $# -gt 0 ]; do
	# shellcheck disable=SC2034
	case "$1" in
	--build) build=$2 ;;
	--source) source=$2 ;;
	--sim) sim=$2 ;;
	--module) build_module=$2 ;;
	--scratch) scratch_parent=$2 ;;
	--fixtures) fixtures=$2 ;;
	--variant) variant=$2 ;;
	*) echo "${0##*/}: unknown argument $1" >&2; exit 2 ;;
	esac
	shift 2
done
for arg in build source sim build_module scratch_parent; do
	[ -n "${!arg}" ] || { echo "${0##*/}: an argument is missing ($arg)" >&2; exit 2; }
done

mkdir -p "$scratch_parent"
scratch=$(mktemp -d "$scratch_parent/${0##*/}.XXXXXX")
# The scratch directory's real path: /proc/self/exe, and so the dynamic
# linker's trace, shows every symbolic link resolved.
scratch=$(cd "$scratch" && pwd -P)
trap 'rm -rf "$scratch"' EXIT

failures=0

# fail WHAT...: one failed check; the test goes on to show the others.
fail()
{
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# finish: the test's verdict.
finish()
{
	if [ "$failures" -ne 0 ]; then
		echo "$failures check(s) failed" >&2
		exit 1
	fi
	echo "all checks passed"
}

# show FILE: a file's head, for a failure's context.
show()
{
	sed -n '1,20s/^/    | /p' "$1" >&2
}

# same WHAT A B: the two files are byte for byte the same.
same()
{
	if ! cmp -s "$2" "$3"; then
		fail "$1: $2 and $3 differ"
		diff "$2" "$3" | head -20 | sed 's/^/    | /' >&2 || true
	fi
}

# traced_run DIR PROGRAM ARGS...: runs PROGRAM in the current directory with
# its standard output, error and exit status in DIR/out, DIR/err and
# DIR/status, and the dynamic linker's trace of the objects it opened in
# DIR/ld.*.  Standard input is empty.
traced_run()
{
	local dir=$1
	shift
	mkdir -p "$dir"
	local status=0
	LD_DEBUG=files LD_DEBUG_OUTPUT="$dir/ld" "$@" </dev/null >"$dir/out" 2>"$dir/err" || status=$?
	echo "$status" >"$dir/status"
}

# plain_run DIR PROGRAM ARGS...: traced_run without the trace.
plain_run()
{
	local dir=$1
	shift
	mkdir -p "$dir"
	local status=0
	"$@" </dev/null >"$dir/out" 2>"$dir/err" || status=$?
	echo "$status" >"$dir/status"
}

# loaded DIR: the objects the traced run's program and its libraries
# initialised (their constructors ran), one a line.
loaded()
{
	local object
	cat "$1"/ld.* 2>/dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*calling init: //p' |
		while IFS= read -r object; do realpath -m "$object"; done | sort -u
}

# expect_loaded WHAT DIR OBJECT: the traced run initialised OBJECT, as its
# real path.
expect_loaded()
{
	if ! loaded "$2" | grep -qxF "$(realpath -m "$3")"; then
		fail "$1: $3 was not loaded; the run loaded:"
		loaded "$2" | sed 's/^/    | /' >&2
	fi
}

# expect_own_objects_under WHAT DIR DIRECTORY: every one of the project's
# objects (the platform library, the module) that the traced run loaded
# lies under DIRECTORY.
expect_own_objects_under()
{
	local strays
	strays=$(loaded "$2" | grep -E '/(libqe_host|qe_smart_chg)\.so$' | grep -vF "$(realpath -m "$3")/" || true)
	if [ -n "$strays" ]; then
		fail "$1: objects loaded from outside $3:"
		# shellcheck disable=SC2001 # a prefix on every line, not one replacement
		echo "$strays" | sed 's/^/    | /' >&2
	fi
}
