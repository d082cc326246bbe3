// SPDX-License-Identifier: GPL-2.0-only
// JSON text of the trace and the report: strings that parse back to their
// text (invalid UTF-8 replaced) and cannot close the <script> element they
// stand in; exact numbers.
#include <sim/output/json_text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <string>

namespace {

using namespace std::string_literals;

// Feeds tables of inputs to the JSON append functions and checks the text they add to an empty
// string. Strings are judged by parsing them back, since JSON allows several escapings of one
// text, while numbers are compared as literal text, so a lost digit shows.
TEST(JsonText, StringsParseBackAndStayInsideAScript)
{
	// The two columns differ only for invalid UTF-8, where each bad byte here becomes one U+FFFD:
	// the three-byte surrogate gives three. The s suffix keeps the text after the NUL.
	const struct {
		std::string text, decoded;
	} cases[] = {
		{"TbatHot", "TbatHot"},
		{"a \"quoted\" \\ path", "a \"quoted\" \\ path"},
		{"line\nend\ttab\r\x01\x7f", "line\nend\ttab\r\x01\x7f"},
		{"</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
		{"a & b <!-- c", "a & b <!-- c"},
		{"25.0 \u00b0C \u2265 \U0001F50B", "25.0 \u00b0C \u2265 \U0001F50B"},
		{"\xff\xfe bad", "\ufffd\ufffd bad"},
		{"cut \xe2\x82", "cut \ufffd\ufffd"},
		{"overlong \xc0\xaf", "overlong \ufffd\ufffd"},
		{"surrogate \xed\xa0\x80", "surrogate \ufffd\ufffd\ufffd"},
		{"nul \0 inside"s, "nul \0 inside"s},
	};
	for (const auto &c : cases) {
		std::string out;
		qe::sim::json::append_string(out, c.text);
		SCOPED_TRACE(out);
		EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.decoded);
		// A raw angle bracket is valid JSON, so parsing alone would not catch it.
		EXPECT_EQ(out.find('<'), std::string::npos);
		EXPECT_EQ(out.find('>'), std::string::npos);
		for (const char ch : out)
			EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
	}
}

TEST(JsonText, NumbersAreExact)
{
	const struct {
		long long value, divisor;
		const char *text;
	} scaled[] = {
		{575, 10, "57.5"},
		{-5, 10, "-0.5"},
		{570, 10, "57"},
		{0, 10, "0"},
		{4350000, 1000, "4350"},
		{3815123, 1000, "3815.123"},
		{-1000, 1000, "-1"},
		{42, 1, "42"},
		{1000001, 1000, "1000.001"},
		{LLONG_MIN, 1000, "-9223372036854775.808"},
	};
	// Trailing zeros go (570/10 is 57) and the sign survives a zero whole part (-5/10 is -0.5).
	// LLONG_MIN has no positive counterpart in long long.
	for (const auto &c : scaled) {
		std::string out;
		qe::sim::json::append_scaled(out, c.value, c.divisor);
		EXPECT_EQ(out, c.text) << c.value << "/" << c.divisor;
	}
	std::string us;
	qe::sim::json::append_micros(us, 6605'000'000'000);
	EXPECT_EQ(us, "6605000000");
	us.clear();
	qe::sim::json::append_micros(us, 1'500);
	EXPECT_EQ(us, "1.5");
}

} // namespace
