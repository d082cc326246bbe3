#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# scripts/compare-builds.sh on a scratch repository holding this tree
# (its files as they are now, committed), with two more commits: one that
# changes a line the module logs, one that changes a header of
# include/platform/.  The base and the module change build into two
# objects that differ, each loading into the simulator with the log its
# source gives; the platform change is refused by fingerprint, both named,
# and its object by the simulator's loader; a comparison runs the
# simulator on the two objects with --against and returns its status.
#   compare_builds_test.sh --source DIR --sim PROGRAM --cxx COMPILER --scratch DIR
set -euo pipefail

source='' sim='' cxx='' scratch_parent=''
while [ $# -gt 0 ]; do
	case "$1" in
	--source) source=$2 ;;
	--sim) sim=$2 ;;
	--cxx) cxx=$2 ;;
	--scratch) scratch_parent=$2 ;;
	*) echo "${0##*/}: unknown argument $1" >&2; exit 2 ;;
	esac
	shift 2
done
for arg in source sim cxx scratch_parent; do
	[ -n "${!arg}" ] || { echo "${0##*/}: an argument is missing ($arg)" >&2; exit 2; }
done
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	echo "${0##*/}: $source is not a git checkout: skipped"
	exit 77
fi

mkdir -p "$scratch_parent"
scratch=$(mktemp -d "$scratch_parent/${0##*/}.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

failures=0
fail()
{
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}
show()
{
	sed -n '1,20s/^/    | /p' "$1" >&2
}
# run DIR COMMAND...: COMMAND's output, error and exit status in DIR/out,
# DIR/err and DIR/status.
run()
{
	local dir=$1
	shift
	mkdir -p "$dir"
	local status=0
	"$@" </dev/null >"$dir/out" 2>"$dir/err" || status=$?
	echo "$status" >"$dir/status"
}
# expect_status WHAT DIR N
expect_status()
{
	if [ "$(cat "$2/status")" != "$3" ]; then
		fail "$1: exit status $(cat "$2/status"), not $3; its standard error:"
		show "$2/err"
	fi
}
# expect_in WHAT FILE TEXT
expect_in()
{
	if ! grep -qF -- "$3" "$2"; then
		fail "$1: no '$3' in:"
		show "$2"
	fi
}

# The scratch repository: the tree's files as they are (tracked, and new
# ones not ignored), committed as "base"; "module" changes one line the
# module logs, "platform" a header of the platform interface.
repo=$scratch/repo
mkdir "$repo"
(cd "$source" && git ls-files -z --cached --others --exclude-standard) |
	while IFS= read -r -d '' file; do [ ! -e "$source/$file" ] || printf '%s\0' "$file"; done >"$scratch/files"
tar -C "$source" --null -T "$scratch/files" -cf - | tar -C "$repo" -xf -
commit()
{
	git -C "$repo" add -A
	git -C "$repo" -c user.name=test -c user.email=test@example.invalid -c commit.gpgsign=false \
		commit -q -m "$1"
}
git -C "$repo" init -q
commit base
git -C "$repo" tag base
sed -i 's/"Receive power supply change from/"Received power supply change from/' "$repo/src/monitor/qe_dfs_psy.cpp"
git -C "$repo" diff --quiet && { echo "${0##*/}: the module's log line to change is gone" >&2; exit 1; }
commit module
git -C "$repo" tag module
git -C "$repo" checkout -q base
echo "// a change of the platform interface" >>"$repo/include/platform/types.h"
commit platform
git -C "$repo" tag platform
git -C "$repo" checkout -q base

compare=("$repo/scripts/compare-builds.sh" --sim "$sim" --cxx "$cxx")
platform=$("$sim" --version | sed -n 's/^platform fingerprint: //p')
scenario=$source/tests/sim/golden/steps.scn
run "$scratch/own" "$sim" "$scenario"
expect_status "the simulator on its own module" "$scratch/own" 0

# The documented way to the fingerprint from a shell gives the build's.
shell_fingerprint=$(cd "$repo" && find include/platform host/backend -type f ! -name '*.md' | LC_ALL=C sort |
	xargs sha256sum | sha256sum | cut -d' ' -f1)
[ "$shell_fingerprint" = "$platform" ] ||
	fail "the fingerprint from the shell is $shell_fingerprint, the simulator's $platform"

# base against module: two objects of the one platform, each loading with
# its own source's log.
run "$scratch/module" "${compare[@]}" --build-only "$scratch/module.objects" base module
expect_status "base against module" "$scratch/module" 0
expect_in "base against module" "$scratch/module/err" "platform fingerprint $platform"
a=$scratch/module.objects/a.so b=$scratch/module.objects/b.so
if [ -f "$a" ] && [ -f "$b" ]; then
	! cmp -s "$a" "$b" || fail "base against module: the two objects are the same"
	run "$scratch/module.a" env QE_SMART_CHG_MODULE="$a" "$sim" "$scenario"
	run "$scratch/module.b" env QE_SMART_CHG_MODULE="$b" "$sim" "$scenario"
	expect_status "base's object" "$scratch/module.a" 0
	expect_status "module's object" "$scratch/module.b" 0
	cmp -s "$scratch/own/out" "$scratch/module.a/out" ||
		fail "base's object logs otherwise than the simulator's own module"
	expect_in "module's object" "$scratch/module.b/out" "Received power supply change from"
	sed 's/Received power supply change from/Receive power supply change from/' "$scratch/module.b/out" |
		cmp -s - "$scratch/module.a/out" || fail "module's object logs more than the one line changed"
else
	fail "base against module: no $a and $b"
fi

# base against platform: refused by fingerprint, both named; the loader
# refuses the platform's object too.
run "$scratch/platform" "${compare[@]}" --build-only "$scratch/platform.objects" base platform
expect_status "base against platform" "$scratch/platform" 1
expect_in "base against platform" "$scratch/platform/err" "refused: the two revisions' platform interfaces"
other=$(grep -oE "platform \([0-9a-f]+\) has [0-9a-f]+" "$scratch/platform/err" | sed 's/.* //' || true)
expect_in "base against platform" "$scratch/platform/err" "base ($(git -C "$repo" rev-parse --short base)) has platform fingerprint $platform"
if [ ${#other} -eq 64 ] && [ "$other" != "$platform" ]; then
	b=$scratch/platform.objects/b.so
	run "$scratch/platform.b" env QE_SMART_CHG_MODULE="$b" "$sim" "$scenario"
	expect_status "platform's object in the simulator" "$scratch/platform.b" 1
	expect_in "platform's object in the simulator" "$scratch/platform.b/err" \
		"$b: not built against this platform: its platform fingerprint is $other, this platform's is $platform"
	[ ! -s "$scratch/platform.b/out" ] || fail "platform's object in the simulator: something was logged"
	run "$scratch/platform.version" env QE_SMART_CHG_MODULE="$b" "$sim" --version
	expect_status "--version with platform's object" "$scratch/platform.version" 1
	expect_in "--version with platform's object" "$scratch/platform.version/out" "module fingerprint: $other"
else
	fail "base against platform: the refusal names no second fingerprint"
fi

# A comparison hands the two objects and the arguments to the simulator's
# --against and returns its status: a stand-in simulator that answers
# --version as the simulator does, records its call, replays the scenario
# with each object it was given, and says the builds differ.
cat >"$scratch/stand-in-sim" <<STANDIN
#!/usr/bin/env bash
[ "\$1" != --version ] || exec "$sim" --version
echo "QE_SMART_CHG_MODULE=\$QE_SMART_CHG_MODULE \$*" >"$scratch/stand-in.call"
"$sim" "$scenario" >"$scratch/stand-in.a" 2>/dev/null
QE_SMART_CHG_MODULE=\$2 "$sim" "$scenario" >"$scratch/stand-in.b" 2>/dev/null
exit 3
STANDIN
chmod +x "$scratch/stand-in-sim"
run "$scratch/compare" "$repo/scripts/compare-builds.sh" --sim "$scratch/stand-in-sim" --cxx "$cxx" \
	base module --healthd phones/
expect_status "a comparison" "$scratch/compare" 3
if [ -f "$scratch/stand-in.call" ]; then
	grep -qE "^QE_SMART_CHG_MODULE=[^ ]*/a\.so --against [^ ]*/b\.so --healthd phones/$" "$scratch/stand-in.call" ||
		fail "a comparison called the simulator as: $(head -1 "$scratch/stand-in.call")"
	cmp -s "$scratch/stand-in.a" "$scratch/own/out" || fail "a comparison's first object is not base's"
	cmp -s "$scratch/stand-in.b" "$scratch/module.b/out" || fail "a comparison's second object is not module's"
else
	fail "a comparison did not run the simulator"
fi

# The whole question in one command, answered by the simulator's own
# comparison: the one log line the module revision changed, and status 3.
run "$scratch/real" "${compare[@]}" base module "$scenario"
expect_status "base against module, compared" "$scratch/real" 3
expect_in "base against module, compared" "$scratch/real/out" "] Received power supply change from"
expect_in "base against module, compared" "$scratch/real/out" "] Receive power supply change from"
[ -z "$(git -C "$repo" worktree list | sed 1d)" ] || fail "worktrees left: $(git -C "$repo" worktree list)"

if [ "$failures" -ne 0 ]; then
	echo "$failures check(s) failed" >&2
	exit 1
fi
echo "all checks passed"
