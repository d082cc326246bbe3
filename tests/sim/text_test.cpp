// SPDX-License-Identifier: GPL-2.0-only
// How messages show a piece of input: printable UTF-8 as it is, every other
// byte escaped, a long piece cut to an excerpt that says how much is left;
// and the readers of numbers and durations.
#include <sim/replay/step.h>
#include <sim/replay/text.h>

#include <gtest/gtest.h>

#include <string>

namespace qe::sim {
namespace {

// Escapes are lowercase, one \xNN for each byte, so one refused character can yield several: the
// zero-width space is the three bytes e2 80 8b and shows as \xe2\x80\x8b. Characters that are
// valid UTF-8 but invisible or able to reorder text are escaped just like broken sequences.
TEST(MessageText, PrintableUtf8StaysEveryOtherByteIsEscaped)
{
	using namespace std::string_literals;
	struct Case {
		const char *name;
		// A std::string rather than a char pointer, because one input holds a NUL; that row also
		// needs the s suffix, or its text would end after the first "a".
		std::string text;
		std::string shown;
	};
	// Some literals are split because a hex escape takes every hex digit that follows: "\xb0C"
	// would be read as one escape, while "\xb0" "C" is a byte and a letter.
	const Case cases[] = {
		{"ASCII", "battery l=50", "battery l=50"},
		{"letters and symbols of other scripts",
		 "Temp 25 \xc2\xb0"
		 "C \xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x94\x8b",
		 "Temp 25 \xc2\xb0"
		 "C \xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x94\x8b"},
		{"NUL, newline, escape, DEL", "a\0b\nc\x1b[2Jd\x7f"s, "a\\x00b\\x0ac\\x1b[2Jd\\x7f"},
		{"a C1 control (U+009B, a terminal's CSI)",
		 "a\xc2\x9b"
		 "2J",
		 "a\\xc2\\x9b2J"},
		{"a byte that is no UTF-8", "caf\xe9!", "caf\\xe9!"},
		{"a sequence cut short", "x\xe6\xb8", "x\\xe6\\xb8"},
		{"an overlong encoding of '/'", "\xc0\xaf", "\\xc0\\xaf"},
		{"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
		{"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
		{"a byte-order mark", "\xef\xbb\xbfunload", "\\xef\\xbb\\xbfunload"},
		{"a right-to-left override", "file\xe2\x80\xaetxt.exe", "file\\xe2\\x80\\xaetxt.exe"},
		{"a zero-width space",
		 "us\xe2\x80\x8b"
		 "b",
		 "us\\xe2\\x80\\x8bb"},
		{"the line separator",
		 "a\xe2\x80\xa8"
		 "b",
		 "a\\xe2\\x80\\xa8b"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(printable(c.text), c.shown) << c.name;
		EXPECT_EQ(quote(c.text), "'" + c.shown + "'") << c.name;
	}
}

TEST(MessageText, LongInputIsAnExcerpt)
{
	// Exactly at the limit, so this text must come back whole; one byte more is the shortest input
	// that is cut.
	const std::string eighty(kExcerptChars, 'x');
	EXPECT_EQ(quote(eighty), "'" + eighty + "'");
	// The dots stay inside the closing quote and the count outside it, with "byte" in the singular
	// for one.
	EXPECT_EQ(quote(eighty + "y"), "'" + eighty + "...' (1 more byte)");
	EXPECT_EQ(quote(eighty + std::string(1 << 20, 'y')), "'" + eighty + "...' (1048576 more bytes)");
	EXPECT_EQ(excerpt(eighty + "yz"), eighty + "... (2 more bytes)");
	// Characters, not bytes: 80 of three bytes each are whole; an escaped
	// byte is one character of four shown.
	std::string wide;
	for (std::size_t i = 0; i < kExcerptChars; ++i)
		wide += "\xe6\xb8\xa9";
	EXPECT_EQ(quote(wide), "'" + wide + "'");
	// The cut is made by characters but the rest is counted in bytes: one character too many
	// leaves 3.
	EXPECT_EQ(quote(wide + "\xe6\xb8\xa9"), "'" + wide + "...' (3 more bytes)");
	// Each newline shows as four characters yet counts once towards the limit, and the 5 left over
	// are counted as input bytes, not as the 20 characters their escapes would take.
	EXPECT_EQ(
		quote(std::string(kExcerptChars + 5, '\n')), "'" + [] {
			std::string s;
			for (std::size_t i = 0; i < kExcerptChars; ++i)
				s += "\\x0a";
			return s;
		}() + "...' (5 more bytes)");
}

// Decimals at their limits: the largest value taken, one more refused and
// the text left as it was; leading zeros are no digits of the value.
TEST(Numbers, DecimalsAtTheirLimits)
{
	struct Unsigned {
		const char *text;
		std::uint64_t max;
		std::optional<std::uint64_t> value;
		// What remains in the view after the call: the text after the digits on success, the whole
		// input on refusal.
		const char *rest;
	};
	const Unsigned unsigned_cases[] = {
		{"18446744073709551615", UINT64_MAX, UINT64_MAX, ""},
		{"18446744073709551616", UINT64_MAX, std::nullopt, "18446744073709551616"},
		{"99999999999999999999", UINT64_MAX, std::nullopt, "99999999999999999999"},
		{"000000000000000000000042x", UINT64_MAX, 42, "x"},
		{"255 ", 255, 255, " "},
		{"256", 255, std::nullopt, "256"},
		{"1", 0, std::nullopt, "1"},
		{"0", 0, 0, ""},
		{"4096ms", 4096, 4096, "ms"},
		{"x1", UINT64_MAX, std::nullopt, "x1"},
		{"", UINT64_MAX, std::nullopt, ""},
	};
	for (const Unsigned &c : unsigned_cases) {
		// A fresh view for each case, since the call moves its start past the digits it takes.
		std::string_view text = c.text;
		EXPECT_EQ(take_unsigned(&text, c.max), c.value) << c.text << " up to " << c.max;
		EXPECT_EQ(text, c.rest) << c.text;
	}
	struct Signed {
		const char *text;
		// Empty means refused, which differs from a value of 0. Unlike take_unsigned, parse_s32
		// must use up the whole text, so "12a" and "1 " give nothing.
		std::optional<std::int32_t> value;
	};
	// The negative side reaches one further than the positive: 2147483648 is refused, but
	// -2147483648 is INT32_MIN.
	const Signed signed_cases[] = {
		{"0", 0},
		{"-0", 0},
		{"+7", 7},
		{"123456789", 123456789},
		{"-999999999", -999999999},
		{"2147483647", INT32_MAX},
		{"2147483648", std::nullopt},
		{"-2147483648", INT32_MIN},
		{"-2147483649", std::nullopt},
		{"0000000000002147483647", INT32_MAX},
		{"12a", std::nullopt},
		{"1 ", std::nullopt},
		{"\xb1", std::nullopt},
		{"-", std::nullopt},
		{"", std::nullopt},
		{"--1", std::nullopt},
	};
	for (const Signed &c : signed_cases)
		EXPECT_EQ(parse_s32(c.text), c.value) << c.text;
}

// A number without a unit is in seconds, and a digit is needed on both sides of a point.
TEST(Duration, UnitsFractionsAndLimits)
{
	struct Case {
		const char *text;
		std::optional<TimeNs> ns;
	};
	// Results must be exact and fit a signed 64-bit count of nanoseconds. 0.0000000015 is 1.5 ns
	// and is refused, not rounded; 1.25h is 1.25 * 3600 = 4500 s; 3000000h would be 1.08e19 ns,
	// above the limit of about 9.22e18.
	const Case cases[] = {
		{"1", kSecond},
		{"1.5", 1'500'000'000},
		{"250ms", 250'000'000},
		{"1.5us", 1500},
		{"7ns", 7},
		{"2m", 120 * kSecond},
		{"1.25h", 4500 * kSecond},
		{"0.000000001", 1},
		{"0.0000000010", 1}, // trailing zeros beyond ns are fine
		{"0.0000000015", std::nullopt},
		{"1.5ns", std::nullopt},
		{"9223372036.854775807", 9223372036854775807LL},
		{"9223372036.854775808", std::nullopt},
		{"3000000h", std::nullopt},
		{"", std::nullopt},
		{".5", std::nullopt},
		{"1.", std::nullopt},
		{"1sec", std::nullopt},
		{"-1", std::nullopt},
		{"1 s", std::nullopt},
		{"999999999", 999'999'999 * kSecond},
		{"9223372036", 9'223'372'036 * kSecond},
		{"9223372037", std::nullopt},
		{"0000000000000000000000001", kSecond},
		{"12x", std::nullopt},
	};
	for (const Case &c : cases)
		EXPECT_EQ(parse_duration(c.text, nullptr), c.ns) << c.text;
}

} // namespace
} // namespace qe::sim
