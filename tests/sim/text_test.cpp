// SPDX-License-Identifier: GPL-2.0-only
// How messages show a piece of input: printable UTF-8 as it is, every other
// byte escaped, a long piece cut to an excerpt that says how much is left.
#include <sim/replay/text.h>

#include <gtest/gtest.h>

#include <string>

namespace qe::sim {
namespace {

TEST(MessageText, PrintableUtf8StaysEveryOtherByteIsEscaped)
{
	using namespace std::string_literals;
	struct Case {
		const char *name;
		std::string text;
		std::string shown;
	};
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
	const std::string eighty(kExcerptChars, 'x');
	EXPECT_EQ(quote(eighty), "'" + eighty + "'");
	EXPECT_EQ(quote(eighty + "y"), "'" + eighty + "...' (1 more byte)");
	EXPECT_EQ(quote(eighty + std::string(1 << 20, 'y')), "'" + eighty + "...' (1048576 more bytes)");
	EXPECT_EQ(excerpt(eighty + "yz"), eighty + "... (2 more bytes)");
	// Characters, not bytes: 80 of three bytes each are whole; an escaped
	// byte is one character of four shown.
	std::string wide;
	for (std::size_t i = 0; i < kExcerptChars; ++i)
		wide += "\xe6\xb8\xa9";
	EXPECT_EQ(quote(wide), "'" + wide + "'");
	EXPECT_EQ(quote(wide + "\xe6\xb8\xa9"), "'" + wide + "...' (3 more bytes)");
	EXPECT_EQ(
		quote(std::string(kExcerptChars + 5, '\n')), "'" + [] {
			std::string s;
			for (std::size_t i = 0; i < kExcerptChars; ++i)
				s += "\\x0a";
			return s;
		}() + "...' (5 more bytes)");
}

} // namespace
} // namespace qe::sim
