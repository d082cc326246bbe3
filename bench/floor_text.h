/* SPDX-License-Identifier: GPL-2.0-only */
// What the benchmarks' floors share: splitting a line into words in place
// and reading a decimal, the shortest way, with no allocation.
#pragma once

#include <cerrno>
#include <cstdlib>

namespace qe::bench {

// Splits line at blanks, in place, into at most max_words words; yields how
// many.
inline int split(char *line, char **words, int max_words)
{
	int n = 0;
	for (char *p = line; *p && n < max_words;) {
		while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
			++p;
		if (!*p)
			break;
		words[n++] = p;
		while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
			++p;
		if (*p)
			*p++ = '\0';
	}
	return n;
}

// The whole of text as a decimal long.
inline bool parse_long(const char *text, long *value)
{
	char *end;
	errno = 0;
	*value = std::strtol(text, &end, 10);
	return end != text && *end == '\0' && errno == 0;
}

} // namespace qe::bench
