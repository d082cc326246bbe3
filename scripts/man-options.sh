#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Puts the option entries made from the simulator's options table into the
# man page, docs/qe-smart-chg-sim.1, between its two marker comments; with
# --check, changes nothing and fails, showing the difference, when the page
# is not in step with the table.
#
#   scripts/man-options.sh [--check] [TOOL]
#
# TOOL is the built qe-smart-chg-sim-man-options (default: the plain build's).
set -euo pipefail
usage() {
	echo "usage: scripts/man-options.sh [--check] [TOOL]"
}
top=$(cd "$(dirname "$0")/.." && pwd)
check=0
tool=$top/build/plain/tools/sim/qe-smart-chg-sim-man-options
while [ $# -gt 0 ]; do
	case $1 in
	--check) check=1 ;;
	-h | --help) usage; exit 0 ;;
	-*) usage >&2; exit 2 ;;
	*) tool=$1 ;;
	esac
	shift
done
page=$top/docs/qe-smart-chg-sim.1
begin='.\" The entries below, to the next comment, are made from the options'
end='.\" End of the entries made from the options table.'
if ! grep -qxF "$begin" "$page" || ! grep -qxF "$end" "$page"; then
	echo "man-options.sh: $page lacks the marker comments" >&2
	exit 1
fi
entries=$(mktemp)
new=$(mktemp)
trap 'rm -f "$entries" "$new"' EXIT
"$tool" >"$entries"
# The page up to its begin marker and the comment line after it, the
# entries, and the page from the end marker on.
# (The markers go through the environment: awk -v would take their
# backslashes for escapes.)
BEGIN_MARK=$begin END_MARK=$end ENTRIES=$entries awk '
	$0 == ENVIRON["BEGIN_MARK"] { print; getline; print; while ((getline line < ENVIRON["ENTRIES"]) > 0) print line; skip = 1; next }
	$0 == ENVIRON["END_MARK"] { skip = 0 }
	!skip { print }
' "$page" >"$new"
if [ $check -eq 1 ]; then
	if ! diff -u "$page" "$new"; then
		echo "man-options.sh: $page is not in step with the options table; run scripts/man-options.sh" >&2
		exit 1
	fi
	exit 0
fi
cat "$new" >"$page"
