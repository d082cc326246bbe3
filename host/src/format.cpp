// SPDX-License-Identifier: GPL-2.0-only
// printf-style formatting for the services that turn a caller's format and
// arguments into text (log, misuse, names, scnprintf): format_to() does the
// conversions the module's messages use itself, in one pass and without
// the C library's stream set-up, and gives every other format to
// std::vsnprintf(), whose output it matches byte for byte.
#include "format.h"
#include "internal.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace qe::host::internal {
namespace {

// Output bounded by size as vsnprintf's: characters past the room are
// counted, not written.
class Out {
public:
	Out(char *buf, size_t size) : buf_(buf), room_(size ? size - 1 : 0) {}

	void put(const char *s, size_t n)
	{
		if (len_ < room_)
			std::memcpy(buf_ + len_, s, n < room_ - len_ ? n : room_ - len_);
		len_ += n;
	}
	void fill(char c, size_t n)
	{
		if (len_ < room_)
			std::memset(buf_ + len_, c, n < room_ - len_ ? n : room_ - len_);
		len_ += n;
	}
	// Ends the text with its NUL (when there is any room) and yields its
	// whole length.
	size_t finish(size_t size)
	{
		if (size)
			buf_[len_ < room_ ? len_ : room_] = '\0';
		return len_;
	}

private:
	char *buf_;
	size_t room_; // characters that fit before the NUL
	size_t len_ = 0;
};

enum class Length : u8 { kNone, kHh, kH, kL, kLl, kZ, kJ, kT };

char *hexadecimal(unsigned long long v, bool upper, char *end)
{
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	char *p = end;
	do {
		*--p = set[v & 15];
		v >>= 4;
	} while (v);
	return p;
}

long long signed_arg(Length length, va_list &args)
{
	switch (length) {
	case Length::kHh:
		return static_cast<signed char>(va_arg(args, int));
	case Length::kH:
		return static_cast<short>(va_arg(args, int));
	case Length::kL:
		return va_arg(args, long);
	case Length::kLl:
		return va_arg(args, long long);
	case Length::kZ:
		return va_arg(args, ssize_t);
	case Length::kJ:
		return va_arg(args, intmax_t);
	case Length::kT:
		return va_arg(args, ptrdiff_t);
	default:
		return va_arg(args, int);
	}
}

unsigned long long unsigned_arg(Length length, va_list &args)
{
	switch (length) {
	case Length::kHh:
		return static_cast<unsigned char>(va_arg(args, unsigned));
	case Length::kH:
		return static_cast<unsigned short>(va_arg(args, unsigned));
	case Length::kL:
		return va_arg(args, unsigned long);
	case Length::kLl:
		return va_arg(args, unsigned long long);
	case Length::kZ:
		return va_arg(args, size_t);
	case Length::kJ:
		return va_arg(args, uintmax_t);
	case Length::kT:
		return static_cast<unsigned long long>(va_arg(args, ptrdiff_t));
	default:
		return va_arg(args, unsigned);
	}
}

// The widest width done here; wider ones go to the C library.
constexpr size_t kMaxWidth = 4096;

// Formats fmt into out; false (out of use) at the first conversion this
// file does not do.
bool format_simple(Out &out, const char *fmt, va_list &args)
{
	const char *p = fmt;
	for (;;) {
		const char *run = p;
		p = strchrnul(p, '%');
		out.put(run, static_cast<size_t>(p - run));
		if (!*p)
			return true;
		++p;

		bool left = false, zero = false;
		for (;; ++p) {
			if (*p == '-')
				left = true;
			else if (*p == '0')
				zero = true;
			else
				break;
		}
		size_t width = 0;
		while (*p >= '0' && *p <= '9') {
			width = width * 10 + static_cast<size_t>(*p++ - '0');
			if (width > kMaxWidth)
				return false;
		}
		Length length = Length::kNone;
		switch (*p) {
		case 'h':
			length = p[1] == 'h' ? Length::kHh : Length::kH;
			p += p[1] == 'h' ? 2 : 1;
			break;
		case 'l':
			length = p[1] == 'l' ? Length::kLl : Length::kL;
			p += p[1] == 'l' ? 2 : 1;
			break;
		case 'z':
			length = Length::kZ;
			++p;
			break;
		case 'j':
			length = Length::kJ;
			++p;
			break;
		case 't':
			length = Length::kT;
			++p;
			break;
		default:
			break;
		}
		if (left && zero)
			return false;

		const char conv = *p++;
		char tmp[24];
		char *const end = tmp + sizeof tmp;
		const char *text;
		size_t len;
		bool negative = false;
		switch (conv) {
		case '%':
			if (left || zero || width || length != Length::kNone)
				return false;
			out.put("%", 1);
			continue;
		case 'c':
			if (zero || length != Length::kNone)
				return false;
			tmp[0] = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
			text = tmp;
			len = 1;
			break;
		case 's':
			if (zero || length != Length::kNone)
				return false;
			text = va_arg(args, const char *);
			if (!text)
				text = "(null)";
			len = std::strlen(text);
			break;
		case 'd':
		case 'i': {
			const long long v = signed_arg(length, args);
			negative = v < 0;
			const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(v)
								      : static_cast<unsigned long long>(v);
			text = decimal(magnitude, end);
			len = static_cast<size_t>(end - text);
			break;
		}
		case 'u':
			text = decimal(unsigned_arg(length, args), end);
			len = static_cast<size_t>(end - text);
			break;
		case 'x':
		case 'X':
			text = hexadecimal(unsigned_arg(length, args), conv == 'X', end);
			len = static_cast<size_t>(end - text);
			break;
		default:
			return false;
		}

		const size_t total = len + (negative ? 1 : 0);
		const size_t pad = width > total ? width - total : 0;
		if (pad && !left && !zero)
			out.fill(' ', pad);
		if (negative)
			out.put("-", 1);
		if (pad && zero)
			out.fill('0', pad);
		out.put(text, len);
		if (pad && left)
			out.fill(' ', pad);
	}
}

} // namespace

// Two digits at a time, in 32 bits once the value fits.
char *decimal(unsigned long long v, char *end)
{
	static constexpr char kPairs[] =
		"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
		"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
		"8081828384858687888990919293949596979899";
	char *p = end;
	while (v > 0xffffffffu) {
		*--p = static_cast<char>('0' + v % 10);
		v /= 10;
	}
	unsigned w = static_cast<unsigned>(v);
	while (w >= 100) {
		const unsigned pair = w % 100 * 2;
		w /= 100;
		*--p = kPairs[pair + 1];
		*--p = kPairs[pair];
	}
	if (w >= 10) {
		*--p = kPairs[w * 2 + 1];
		*--p = kPairs[w * 2];
	} else {
		*--p = static_cast<char>('0' + w);
	}
	return p;
}

int format_to(char *buf, size_t size, const char *fmt, va_list args)
{
	va_list mine;
	va_copy(mine, args);
	Out out(buf, size);
	const bool done = format_simple(out, fmt, mine);
	va_end(mine);
	if (!done)
		return std::vsnprintf(buf, size, fmt, args);
	const size_t len = out.finish(size);
	return len <= INT_MAX ? static_cast<int>(len) : -1;
}

std::optional<std::string> vformat(const char *fmt, va_list args)
{
	char small[256];
	va_list again;
	va_copy(again, args);
	const int len = format_to(small, sizeof small, fmt, args);
	if (len < 0) {
		va_end(again);
		return std::nullopt;
	}
	if (static_cast<size_t>(len) < sizeof small) {
		va_end(again);
		return std::string(small, static_cast<size_t>(len));
	}
	std::string text(static_cast<size_t>(len), '\0');
	format_to(text.data(), text.size() + 1, fmt, again);
	va_end(again);
	return text;
}

} // namespace qe::host::internal
