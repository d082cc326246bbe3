#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# cmake --install into a prefix that is then moved: the installed program
# runs from wherever the prefix went, on its own module and platform
# library, and gives the build tree's output byte for byte; the environment
# variable still overrides the module; the man page renders cleanly and
# documents the options the program has, no more, no fewer.
# shellcheck source=tests/install/lib.sh
. "$(dirname "$0")/lib.sh"

if ! cmake --install "$build" --prefix "$scratch/first" >"$scratch/install.log" 2>&1; then
	fail "cmake --install $build failed:"
	show "$scratch/install.log"
	finish
fi
mkdir "$scratch/elsewhere"
mv "$scratch/first" "$scratch/elsewhere/prefix"
prefix=$scratch/elsewhere/prefix
module=$prefix/lib/qe-smart-chg-sim/qe_smart_chg.so
installed=$prefix/bin/qe-smart-chg-sim

# What the prefix holds, exactly: the program, its private objects, the man
# page, the documentation as the source tree has it (the JSON summary's
# schema among it), the copyright and
# changelog, and what lintian is told.
{
	echo bin/qe-smart-chg-sim
	echo lib/qe-smart-chg-sim/libqe_host.so
	echo lib/qe-smart-chg-sim/qe_smart_chg.so
	echo share/man/man1/qe-smart-chg-sim.1.gz
	echo share/doc/qe-smart-chg-sim/README.md
	echo share/doc/qe-smart-chg-sim/copyright
	echo share/doc/qe-smart-chg-sim/changelog.gz
	echo share/lintian/overrides/qe-smart-chg-sim
	(cd "$source/docs" && find . -maxdepth 1 -type f \( -name '*.md' -o -name '*.schema.json' \); [ ! -d images ] || find images -maxdepth 1 -type f) |
		sed 's|^\./||; s|^|share/doc/qe-smart-chg-sim/|'
} | sort >"$scratch/expected-files"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$scratch/files"
if ! cmp -s "$scratch/expected-files" "$scratch/files"; then
	fail "the prefix holds other files than expected (< expected, > installed):"
	diff "$scratch/expected-files" "$scratch/files" | grep '^[<>]' | sed 's/^/    | /' >&2 || true
fi
for src in "$source/README.md" "$source"/docs/*.md; do
	doc=$prefix/share/doc/qe-smart-chg-sim/${src##*/}
	[ ! -f "$doc" ] || same "installed ${src##*/}" "$src" "$doc"
done

# The same runs, installed and from the build tree, in one directory so the
# messages name the inputs alike: the demo, a scenario, a health-daemon log.
work=$scratch/work
mkdir "$work"
cp "$source/tests/sim/golden/steps.scn" "$source/tests/sim/golden/healthd.txt" "$work/"
cd "$work"
runs=(demo scenario healthd)
declare -A run_args=([demo]='' [scenario]='steps.scn' [healthd]='--healthd healthd.txt')
for run in "${runs[@]}"; do
	# shellcheck disable=SC2086 # the arguments are words
	plain_run "$scratch/$run.build" env -u QE_SMART_CHG_MODULE "$sim" ${run_args[$run]}
	# shellcheck disable=SC2086
	traced_run "$scratch/$run.installed" env -u QE_SMART_CHG_MODULE "$installed" ${run_args[$run]}
	[ -s "$scratch/$run.build/out" ] || fail "$run: the build tree's program logged nothing"
	same "$run: log" "$scratch/$run.build/out" "$scratch/$run.installed/out"
	same "$run: records and summary" "$scratch/$run.build/err" "$scratch/$run.installed/err"
	same "$run: exit status" "$scratch/$run.build/status" "$scratch/$run.installed/status"
	expect_loaded "$run" "$scratch/$run.installed" "$module"
	expect_loaded "$run" "$scratch/$run.installed" "$prefix/lib/qe-smart-chg-sim/libqe_host.so"
	expect_own_objects_under "$run" "$scratch/$run.installed" "$prefix"
done

# QE_SMART_CHG_MODULE wins over the installed module: a missing file is
# named in the error, with exit status 1 and nothing logged; the build
# tree's object is loaded when named; an empty value counts as unset.
missing=$scratch/nowhere/qe_smart_chg.so
plain_run "$scratch/env-missing" env QE_SMART_CHG_MODULE="$missing" "$installed" steps.scn
[ "$(cat "$scratch/env-missing/status")" = 1 ] || fail "a missing QE_SMART_CHG_MODULE: exit status $(cat "$scratch/env-missing/status"), not 1"
grep -qF "$missing" "$scratch/env-missing/err" || {
	fail "a missing QE_SMART_CHG_MODULE: the error does not name $missing:"
	show "$scratch/env-missing/err"
}
grep -qF "QE_SMART_CHG_MODULE" "$scratch/env-missing/err" || {
	fail "a missing QE_SMART_CHG_MODULE: the error does not name the variable:"
	show "$scratch/env-missing/err"
}
[ ! -s "$scratch/env-missing/out" ] || fail "a missing QE_SMART_CHG_MODULE: something was logged"

traced_run "$scratch/env-build" env QE_SMART_CHG_MODULE="$build_module" "$installed" steps.scn
expect_loaded "QE_SMART_CHG_MODULE naming the build tree's object" "$scratch/env-build" "$build_module"
if loaded "$scratch/env-build" | grep -qxF "$module"; then
	fail "QE_SMART_CHG_MODULE naming the build tree's object: the installed module was loaded too"
fi
same "QE_SMART_CHG_MODULE naming the build tree's object: log" "$scratch/scenario.build/out" "$scratch/env-build/out"

traced_run "$scratch/env-empty" env QE_SMART_CHG_MODULE= "$installed" steps.scn
expect_loaded "an empty QE_SMART_CHG_MODULE" "$scratch/env-empty" "$module"
[ "$(cat "$scratch/env-empty/status")" = 0 ] || fail "an empty QE_SMART_CHG_MODULE: exit status $(cat "$scratch/env-empty/status")"

# The man page: it renders with man(1) and groff without a warning, has the
# sections a reader looks for, and names every option --help lists.
page=$prefix/share/man/man1/qe-smart-chg-sim.1.gz
if ! MANWIDTH=80 man --warnings -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" || [ -s "$scratch/man.err" ]; then
	fail "man -l $page:"
	show "$scratch/man.err"
fi
if ! gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>"$scratch/groff.err" || [ -s "$scratch/groff.err" ]; then
	fail "groff -man -ww on the man page:"
	show "$scratch/groff.err"
fi
for section in NAME SYNOPSIS DESCRIPTION INPUTS OPTIONS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
	grep -qx "$section" "$scratch/man.txt" || fail "the man page has no $section section"
done
grep -q 'QE_SMART_CHG_MODULE' "$scratch/man.txt" || fail "the man page does not name QE_SMART_CHG_MODULE"
grep -q 'lib/qe-smart-chg-sim/qe_smart_chg.so' "$scratch/man.txt" || fail "the man page does not name the installed module"
"$installed" --help >"$scratch/help.txt"
grep -o -- '--[a-z][a-z-]*' "$scratch/help.txt" | sort -u >"$scratch/help-options"
[ -s "$scratch/help-options" ] || fail "--help lists no option"
while read -r option; do
	grep -qF -- "$option" "$scratch/man.txt" || fail "the man page does not document $option (in --help)"
done <"$scratch/help-options"
# ...and names no option the program does not have, but udevadm's.
grep -o -- '--[a-z][a-z-]*' "$scratch/man.txt" | sort -u | grep -vxF -e --kernel -e --property >"$scratch/man-options"
while read -r option; do
	grep -qxF -- "$option" "$scratch/help-options" || fail "the man page documents $option, which --help does not list"
done <"$scratch/man-options"

finish
