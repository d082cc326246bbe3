/* SPDX-License-Identifier: GPL-2.0-only */
// What the benchmarks' floors share: reading lines in large blocks,
// splitting a line into words in place and reading a decimal, the shortest
// way, with no allocation beyond the one block.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads fd to its end in blocks of kFloorBlock bytes and hands each line,
// its line end cut off, to line(char *) in place; a line cut by a block's end
// is moved to the front and completed by the next read.  False, with the
// failure on standard error (named after `name`), when a read fails, a line
// fills a whole block or line() returns false.
inline constexpr size_t kFloorBlock = 1 << 20;

template <typename Line> bool read_lines(int fd, const char *name, Line &&line)
{
	char *buf = static_cast<char *>(std::malloc(kFloorBlock + 1));
	bool ok = buf != nullptr;
	size_t have = 0;
	while (ok) {
		const ssize_t got = ::read(fd, buf + have, kFloorBlock - have);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			std::fprintf(stderr, "%s: %s\n", name, std::strerror(errno));
			ok = false;
			break;
		}
		have += static_cast<size_t>(got);
		buf[have] = '\0';
		char *p = buf;
		char *nl;
		while (ok && (nl = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(buf + have - p))))) {
			*nl = '\0';
			ok = line(p);
			p = nl + 1;
		}
		const size_t rest = static_cast<size_t>(buf + have - p);
		if (!ok)
			break;
		if (got == 0) {
			ok = !rest || line(p);
			break;
		}
		if (rest == kFloorBlock) {
			std::fprintf(stderr, "%s: a line longer than %zu bytes\n", name, kFloorBlock);
			ok = false;
			break;
		}
		std::memmove(buf, p, rest);
		have = rest;
	}
	std::free(buf);
	return ok;
}

} // namespace qe::bench
