# SPDX-License-Identifier: GPL-2.0-only
# Turns *.syms lists (QE_PLATFORM_FN(ret, name, (params)) lines) into the
# prototype check's input: one QE_PROTO(name, ret, (params)) line each,
# QE_PROTO_<name> for the names given in -v special="...", after a #line
# naming the list's own line, so that a mismatch is reported there.  A line
# that starts QE_PLATFORM_FN but does not parse, or a list with no entry,
# stops the build.
BEGIN {
	split(special, names, " ")
	for (i in names)
		is_special[names[i]] = 1
}
FNR == 1 {
	if (NR > 1 && entries == 0)
		fail(prev, 0, "no QE_PLATFORM_FN entries")
	prev = FILENAME
	entries = 0
}
/^QE_PLATFORM_FN\(/ {
	if (!match($0, /^QE_PLATFORM_FN\([^,]+, [A-Za-z_][A-Za-z0-9_]*, \(.*\)\)$/))
		fail(FILENAME, FNR, "not QE_PLATFORM_FN(ret, name, (params))")
	line = substr($0, 16, length($0) - 16)
	i = index(line, ", ")
	ret = substr(line, 1, i - 1)
	line = substr(line, i + 2)
	i = index(line, ", ")
	name = substr(line, 1, i - 1)
	params = substr(line, i + 2)
	printf "#line %d \"%s\"\n", FNR, FILENAME
	printf "%s(%s, %s, %s)\n", (name in is_special) ? "QE_PROTO_" name : "QE_PROTO", name, ret, params
	entries++
}
END {
	if (NR == 0 || entries == 0)
		fail(prev, 0, "no QE_PLATFORM_FN entries")
}
function fail(file, line, why) {
	printf "%s:%d: %s\n", file, line, why > "/dev/stderr"
	exit 1
}
