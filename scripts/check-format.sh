#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Checks that every C++ source of the tree is formatted as .clang-format
# says (the kernel C of kernel/glue, kernel/companions and kernel/test keeps
# the kernel's own style and is not checked here).  With --fix, formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
"" | --fix) ;;
-h | --help) echo "usage: scripts/check-format.sh [--fix]: checks (or fixes) the C++ formatting"; exit 0 ;;
*) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac
patterns=('src/*.cpp' 'src/*.h' 'include/platform/*.h' 'host/*.cpp' 'host/*.h' 'tools/*.cpp' 'tools/*.h'
	'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp' 'kernel/backend/*.h' 'kernel/backend/*.cpp')
mapfile -t files < <(git ls-files "${patterns[@]}")
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found" >&2; exit 1; }
formatter=$(command -v clang-format-14 || command -v clang-format) || {
	echo "check-format: clang-format not found" >&2
	exit 1
}
if [ "${1:-}" = --fix ]; then
	exec "$formatter" -i "${files[@]}"
fi
"$formatter" --dry-run --Werror "${files[@]}"
