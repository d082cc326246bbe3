// SPDX-License-Identifier: GPL-2.0-only
// Host text helpers that the C library does not provide with the kernel's
// behaviour: kstrtoint() and scnprintf().  strlen, strcmp, strsep and the
// mem* functions are the C library's own, which match the kernel's.
#include <platform/kernel.h>

#include "format.h"

#include <cstdarg>

namespace {

// Digits of `base` from s into *value; yields how many were read, or -1 when
// the value does not fit in 64 bits.
int parse_digits(const char *s, unsigned base, u64 *value)
{
	u64 result = 0;
	bool overflow = false;
	int n = 0;
	for (;; ++n) {
		char c = s[n];
		unsigned digit;
		if (c >= '0' && c <= '9')
			digit = static_cast<unsigned>(c - '0');
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
		else
			break;
		if (digit >= base)
			break;
		if (result > (~0ULL - digit) / base)
			overflow = true;
		result = result * base + digit;
	}
	*value = result;
	return overflow ? -1 : n;
}

} // namespace

// The kernel's kstrtoint(): an optional '-' (or, without it, an optional
// '+'), digits of `base` (0 picks 16 for "0x", 8 for a leading 0, else 10;
// 16 accepts a "0x" prefix), one optional trailing '\n' and nothing else.
// *res is written only on success.
extern "C" int kstrtoint(const char *s, unsigned int base, int *res) noexcept
{
	if (!s || !res || base == 1 || base > 16)
		return -EINVAL;
	bool negative = s[0] == '-';
	if (negative || s[0] == '+')
		++s;
	if (base == 0) {
		if (s[0] == '0' && (s[1] | 0x20) == 'x' &&
		    ((s[2] >= '0' && s[2] <= '9') || ((s[2] | 0x20) >= 'a' && (s[2] | 0x20) <= 'f')))
			base = 16;
		else
			base = s[0] == '0' ? 8 : 10;
	}
	if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
		s += 2;
	u64 value;
	int n = parse_digits(s, base, &value);
	if (n < 0)
		return -ERANGE;
	if (n == 0)
		return -EINVAL;
	s += n;
	if (*s == '\n')
		++s;
	if (*s)
		return -EINVAL;
	if (negative ? value > 0x80000000ULL : value > 0x7fffffffULL)
		return -ERANGE;
	*res = negative ? static_cast<int>(-static_cast<s64>(value)) : static_cast<int>(value);
	return 0;
}

// Yields the characters actually written, without the NUL: at most size - 1,
// and 0 when there is no room at all.
extern "C" int scnprintf(char *buf, size_t size, const char *fmt, ...) noexcept
{
	if (size == 0)
		return 0;
	va_list args;
	va_start(args, fmt);
	int n = qe::host::internal::format_to(buf, size, fmt, args);
	va_end(args);
	if (n < 0) {
		buf[0] = '\0';
		return 0;
	}
	return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}
