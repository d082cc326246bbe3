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

// Parses the conversion after a '%' at p, leaving p past it; false when it
// is one this file does not do.
bool parse_conversion(const char *&p, Conversion &conv)
{
	conv = Conversion{};
	for (;; ++p) {
		if (*p == '-')
			conv.left = true;
		else if (*p == '0')
			conv.zero = true;
		else
			break;
	}
	size_t width = 0;
	while (*p >= '0' && *p <= '9') {
		width = width * 10 + static_cast<size_t>(*p++ - '0');
		if (width > kMaxWidth)
			return false;
	}
	conv.width = static_cast<u16>(width);
	switch (*p) {
	case 'h':
		conv.length = p[1] == 'h' ? Length::kHh : Length::kH;
		p += p[1] == 'h' ? 2 : 1;
		break;
	case 'l':
		conv.length = p[1] == 'l' ? Length::kLl : Length::kL;
		p += p[1] == 'l' ? 2 : 1;
		break;
	case 'z':
		conv.length = Length::kZ;
		++p;
		break;
	case 'j':
		conv.length = Length::kJ;
		++p;
		break;
	case 't':
		conv.length = Length::kT;
		++p;
		break;
	default:
		break;
	}
	if (conv.left && conv.zero)
		return false;
	conv.letter = *p++;
	switch (conv.letter) {
	case '%':
		return !conv.left && !conv.zero && !conv.width && conv.length == Length::kNone;
	case 'c':
	case 's':
		return !conv.zero && conv.length == Length::kNone;
	case 'd':
	case 'i':
	case 'u':
	case 'x':
	case 'X':
		return true;
	default:
		return false;
	}
}

// Writes one conversion parse_conversion() took, its argument taken from args.
inline void convert(Out &out, const Conversion &conv, va_list &args)
{
	char tmp[24];
	char *const end = tmp + sizeof tmp;
	const char *text;
	size_t len;
	bool negative = false;
	switch (conv.letter) {
	case '%':
		out.put("%", 1);
		return;
	case 'c':
		tmp[0] = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
		text = tmp;
		len = 1;
		break;
	case 's':
		text = va_arg(args, const char *);
		if (!text)
			text = "(null)";
		len = std::strlen(text);
		break;
	case 'd':
	case 'i': {
		const long long v = signed_arg(conv.length, args);
		negative = v < 0;
		const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(v)
							      : static_cast<unsigned long long>(v);
		text = decimal(magnitude, end);
		len = static_cast<size_t>(end - text);
		break;
	}
	case 'u':
		text = decimal(unsigned_arg(conv.length, args), end);
		len = static_cast<size_t>(end - text);
		break;
	default: // 'x', 'X'
		text = hexadecimal(unsigned_arg(conv.length, args), conv.letter == 'X', end);
		len = static_cast<size_t>(end - text);
		break;
	}

	const size_t total = len + (negative ? 1 : 0);
	const size_t pad = conv.width > total ? conv.width - total : 0;
	if (pad && !conv.left && !conv.zero)
		out.fill(' ', pad);
	if (negative)
		out.put("-", 1);
	if (pad && conv.zero)
		out.fill('0', pad);
	out.put(text, len);
	if (pad && conv.left)
		out.fill(' ', pad);
}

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
		Conversion conv;
		if (!parse_conversion(p, conv))
			return false;
		convert(out, conv, args);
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

bool FormatPlan::make(const char *fmt)
{
	made_ = false;
	keeps_ = true;
	has_kept_ = false;
	const size_t len = strnlen(fmt, kMaxText + 1);
	if (len > kMaxText)
		return false;
	const char *p = fmt;
	size_t n = 0;
	for (;;) {
		const char *run = p;
		p = strchrnul(p, '%');
		Piece &piece = piece_[n];
		piece.from = static_cast<u8>(run - fmt);
		piece.len = static_cast<u8>(p - run);
		piece.op = Op::kEnd;
		if (!*p)
			break;
		if (n == kMaxPieces)
			return false;
		++p;
		Conversion &conv = piece.conv;
		if (!parse_conversion(p, conv))
			return false;
		const bool plain = !conv.width;
		if (conv.letter == 's' && plain)
			piece.op = Op::kString;
		else if ((conv.letter == 'd' || conv.letter == 'i') && plain)
			piece.op = conv.length == Length::kNone ? Op::kInt : Op::kNumber;
		else if (conv.letter == 'u' && plain)
			piece.op = conv.length == Length::kNone ? Op::kUnsigned : Op::kNumber;
		else
			piece.op = Op::kOther;
		keeps_ = keeps_ && piece.op != Op::kOther;
		++n;
	}
	for (size_t i = n + 1; i-- > 0;) {
		const bool number = piece_[i].op == Op::kInt || piece_[i].op == Op::kUnsigned ||
				    piece_[i].op == Op::kNumber;
		piece_[i].need = static_cast<u16>(piece_[i].len + (number ? 21 : 0) + (i < n ? piece_[i + 1].need : 0));
	}
	std::memcpy(text_, fmt, len + 1);
	len_ = static_cast<u8>(len);
	made_ = true;
	return true;
}

// Copies n bytes in blocks of 16, the first two without a loop (a literal
// run is mostly shorter than 32 bytes): up to 31 bytes past n are read from
// `from` and written at `to`, which both have that room.
inline void copy_blocks(char *to, const char *from, size_t n)
{
	std::memcpy(to, from, 16);
	std::memcpy(to + 16, from + 16, 16);
	for (size_t i = 32; i < n; i += 16)
		std::memcpy(to + i, from + i, 16);
}

int FormatPlan::format(char *buf, size_t size, va_list args)
{
	// Written unbounded when the room holds the runs and numbers of the
	// whole text (piece_[0].need) and two blocks' slack past it: a block
	// copy writes at most 31 bytes past a run or a number's end, inside the
	// slack.  A string's length is checked against the room the rest
	// needs once known, another conversion's once written (bounded by the
	// room left).  Short of room, the bounded writer formats the whole text
	// again from the start.  Were a piece written past what its need
	// counts, a message near the buffer's end would be written past it.
	constexpr size_t kSlack = 32;
	has_kept_ = false;
	if (size < kSlack || size - kSlack < piece_[0].need)
		return format_to(buf, size, text_, args);
	va_list mine;
	va_copy(mine, args);
	char *p = buf;
	char *const end = buf + size - kSlack;
	// The digits end 32 bytes into the array: a number's first digit lies
	// 12 (20 digits) to 31 (one) bytes in, so the two blocks of 16 copied
	// from it, which hold any number, end at most 63 bytes in, inside the
	// array.  A shorter array is read past its end for short numbers (the
	// ASan build's tests fail on it).
	char digits[64];
	char *const last = digits + 32;
	for (Piece *piece = piece_;; ++piece) {
		copy_blocks(p, text_ + piece->from, piece->len);
		p += piece->len;
		const char *first;
		switch (piece->op) {
		case Op::kEnd:
			goto done;
		case Op::kString: {
			const char *s = va_arg(mine, const char *);
			if (!s)
				s = "(null)";
			const size_t n = std::strlen(s);
			if (static_cast<size_t>(end - p) < n + piece[1].need)
				goto bounded;
			piece->at = static_cast<u8>(p - buf); // of use only when the text is kept
			piece->arg_len = static_cast<u8>(n);
			std::memcpy(p, s, n);
			p += n;
			continue;
		}
		case Op::kInt: {
			const int v = va_arg(mine, int);
			piece->value = static_cast<u64>(static_cast<long long>(v));
			first = decimal32(v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v), last);
			if (v < 0)
				*p++ = '-';
			break;
		}
		case Op::kUnsigned: {
			const unsigned v = va_arg(mine, unsigned);
			piece->value = v;
			first = decimal32(v, last);
			break;
		}
		case Op::kNumber:
			if (piece->conv.letter == 'u') {
				piece->value = unsigned_arg(piece->conv.length, mine);
				first = decimal(piece->value, last);
			} else {
				const long long v = signed_arg(piece->conv.length, mine);
				piece->value = static_cast<u64>(v);
				const unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
									   : static_cast<unsigned long long>(v);
				first = decimal(magnitude, last);
				if (v < 0)
					*p++ = '-';
			}
			break;
		default: {
			Out out(p, static_cast<size_t>(end - p) + 1);
			convert(out, piece->conv, mine);
			const size_t n = out.finish(0);
			if (n + piece[1].need > static_cast<size_t>(end - p))
				goto bounded;
			p += n;
			continue;
		}
		}
		std::memcpy(p, first, 16);
		std::memcpy(p + 16, first + 16, 16);
		p += last - first;
	}
done:
	va_end(mine);
	*p = '\0';
	if (keeps_ && static_cast<size_t>(p - buf) <= kMaxKept) {
		has_kept_ = true;
		kept_len_ = static_cast<u8>(p - buf);
		std::memcpy(kept_, buf, kept_len_);
	}
	return p - buf <= INT_MAX ? static_cast<int>(p - buf) : -1;

bounded:
	va_end(mine);
	return format_to(buf, size, text_, args);
}

const char *FormatPlan::kept(va_list args, size_t &len) const
{
	if (!has_kept_)
		return nullptr;
	va_list mine;
	va_copy(mine, args);
	bool same = true;
	for (const Piece *piece = piece_; same && piece->op != Op::kEnd; ++piece) {
		switch (piece->op) {
		case Op::kString: {
			const char *s = va_arg(mine, const char *);
			if (!s)
				s = "(null)";
			// s[arg_len] is read only once its first arg_len bytes matched,
			// none of them its end.
			same = std::strncmp(s, kept_ + piece->at, piece->arg_len) == 0 && s[piece->arg_len] == '\0';
			break;
		}
		case Op::kInt:
			same = static_cast<u64>(static_cast<long long>(va_arg(mine, int))) == piece->value;
			break;
		case Op::kUnsigned:
			same = va_arg(mine, unsigned) == piece->value;
			break;
		default: // Op::kNumber: a plan with any other conversion keeps nothing
			same = (piece->conv.letter == 'u'
					? unsigned_arg(piece->conv.length, mine)
					: static_cast<u64>(signed_arg(piece->conv.length, mine))) == piece->value;
			break;
		}
	}
	va_end(mine);
	if (!same)
		return nullptr;
	len = kept_len_;
	return kept_;
}

int format_to(char *buf, size_t size, const char *fmt, va_list args)
{
	va_list mine;
	va_copy(mine, args);
	Out out(buf, size);
	const bool done = format_simple(out, fmt, mine);
	va_end(mine);
	if (!done) {
		// On a copy too, so that args is left for the caller to format
		// again (the log does, for a message longer than its buffer).
		va_copy(mine, args);
		const int n = std::vsnprintf(buf, size, fmt, mine);
		va_end(mine);
		return n;
	}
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
