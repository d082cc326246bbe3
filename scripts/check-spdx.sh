#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Every tracked source, header, script and build file names its licence in
# an SPDX line among its first three lines.  Fixtures (scenarios, captures,
# golden outputs, fuzz seeds, the kernel config fragments) carry none: their
# line numbers are part of expected outputs, their bytes of cache keys.
#
#   scripts/check-spdx.sh      lists the files without one; fails if any
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
"") ;;
-h | --help) echo "usage: scripts/check-spdx.sh: lists the sources without an SPDX line"; exit 0 ;;
*) echo "usage: scripts/check-spdx.sh" >&2; exit 2 ;;
esac
missing=0
while IFS= read -r f; do
	case "$f" in
	*/golden/* | */examples/* | examples/* | fuzz/corpus/* | */scenarios/* | *.config) continue ;;
	*.cpp | *.c | *.h | *.syms | *.css | *.js | *.mjs | *.sh | *.cmake | *.py | */CMakeLists.txt | CMakeLists.txt | */Kbuild | .ci/run) ;;
	*) continue ;;
	esac
	[ -L "$f" ] && continue
	if ! head -3 "$f" | grep -q 'SPDX-License-Identifier: '; then
		echo "no SPDX line: $f" >&2
		missing=1
	fi
done < <(git ls-files)
exit $missing
