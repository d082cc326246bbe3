/* SPDX-License-Identifier: GPL-2.0-only */
// What the benchmarks' floors share: splitting a line into words in place
// and reading a decimal, the shortest way, with no allocation.
#pragma once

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

// The whole of text as a decimal long (an optional '-', at most 18
// digits), read in place.
inline bool parse_long(const char *text, long *value)
{
	const bool negative = *text == '-';
	const char *p = text + negative;
	long v = 0;
	int n = 0;
	for (; *p >= '0' && *p <= '9' && n < 18; ++p, ++n)
		v = v * 10 + (*p - '0');
	if (n == 0 || *p)
		return false;
	*value = negative ? -v : v;
	return true;
}

} // namespace qe::bench
