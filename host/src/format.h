/* SPDX-License-Identifier: GPL-2.0-only */
// printf-style formatting for the host's services (format.cpp): a
// vsnprintf() that is quick on the conversions the module's messages use.
// vformat(), which yields a string, is declared with the other wiring in
// internal.h.
#pragma once

#include <platform/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace qe::host::internal {

// std::vsnprintf() exactly (the same text, the same length, negative for a
// format it refuses), done here for %d %i %u %x %X %c %s and %% with the
// length modifiers hh h l ll z j t, a width and the flags - and 0; any
// other conversion hands the whole call to the C library.  Reads args on a
// copy: the caller may format from it again.
int format_to(char *buf, size_t size, const char *fmt, va_list args);

enum class Length : u8 { kNone, kHh, kH, kL, kLl, kZ, kJ, kT };

// One conversion of a format: %[-0][width][length]letter.
struct Conversion {
	bool left = false;
	bool zero = false;
	Length length = Length::kNone;
	char letter = 0;
	u16 width = 0;
};

// A format taken apart once, its literal runs and conversions, for a caller
// that formats the same format many times (the log keeps one for each of
// its recent call sites): formatting with it does not parse the format
// again.  Its output is format_to()'s for the same text, byte for byte.
class FormatPlan {
public:
	static constexpr size_t kMaxText = 191;
	static constexpr size_t kMaxPieces = 12;

	// Takes fmt apart; false (and holds() false for every text) when it is
	// longer than kMaxText, has more than kMaxPieces conversions, or one
	// that format_to() hands to the C library.
	bool make(const char *fmt);
	// The plan was made from exactly fmt's text.  Compared in full, never by
	// the address alone: the same address may hold another text by now (a
	// buffer reused, a module loaded where another one was), and a plan
	// taken for it would format the old text with the new arguments.
	bool holds(const char *fmt) const
	{
		return made_ && std::strncmp(text_, fmt, static_cast<size_t>(len_) + 1) == 0;
	}
	// As format_to(buf, size, the plan's text, args), args read on a copy.
	// A text of at most kMaxKept characters is kept with its arguments.
	int format(char *buf, size_t size, va_list args);
	// The text format() wrote last (its length in len), when args are the
	// same as its: the same numbers, and strings of the same characters,
	// compared in full and never by address (the same buffer may hold
	// another text by now, and the old text would be logged for it).  The
	// same format with the same arguments gives the same text, so it is
	// not written again.  nullptr when none is kept or an argument differs.
	// The text holds until the plan is made or formats again.
	const char *kept(va_list args, size_t &len) const;

private:
	// What a piece's conversion is, chosen once when the plan is made so
	// that formatting goes straight to its writer: the common ones (a
	// string, an int, an unsigned, each without width) apart, any other by
	// the general converter.
	enum class Op : u8 { kEnd, kString, kInt, kUnsigned, kNumber, kOther };
	// The literal run before a conversion (the last piece, kEnd, has none),
	// and the room the text needs from the run on: its runs and at most 21
	// characters a number, the strings and other conversions not counted
	// (their lengths are checked once written or known).
	// With the argument it formatted last: a number's value, a string's
	// place and length in the kept text.
	struct Piece {
		u8 from = 0;
		u8 len = 0;
		Op op = Op::kEnd;
		u16 need = 0;
		Conversion conv;
		u8 at = 0;
		u8 arg_len = 0;
		u64 value = 0;
	};
	static constexpr size_t kMaxKept = 159;

	// Every member starts at zero: an array of plans is initialised as a
	// constant, not written at its thread's start (the log's plans of a
	// thread lie in zero pages until each is first used).
	bool made_ = false;
	bool keeps_ = false; // every conversion one kept() compares
	bool has_kept_ = false;
	u8 len_ = 0;
	u8 kept_len_ = 0;
	Piece piece_[kMaxPieces + 1] = {};
	char text_[kMaxText + 1 + 32] = {}; // two blocks' slack past the NUL
	char kept_[kMaxKept + 1] = {};
};

// The decimal digits of v, written backwards so that they end at `end`;
// yields where they begin (at most 20 characters before `end`).
char *decimal(unsigned long long v, char *end);

// The decimal digits of a 32-bit v, as decimal() writes them.
inline char *decimal32(unsigned w, char *end)
{
	static constexpr char kPairs[] =
		"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
		"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
		"8081828384858687888990919293949596979899";
	char *p = end;
	while (w >= 100) {
		const unsigned pair = w % 100 * 2;
		w /= 100;
		p -= 2;
		std::memcpy(p, kPairs + pair, 2);
	}
	if (w >= 10) {
		p -= 2;
		std::memcpy(p, kPairs + w * 2, 2);
	} else {
		*--p = static_cast<char>('0' + w);
	}
	return p;
}

} // namespace qe::host::internal
