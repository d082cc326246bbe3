// SPDX-License-Identifier: GPL-2.0-only
// kstrtoint() and scnprintf() against the kernel's rules; strsep() is the C
// library's, checked only for the behaviour the module relies on.
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// Runs integer parsing through a table of cases, and checks bounded formatting and token splitting
// with one test each. Every table row becomes its own named test, whose body parses the row's text
// and compares both the return code and the output variable. The other two tests use local
// buffers: the formatting one refills its buffer before the boundary checks, while the splitting
// one carries a single cursor through successive calls, so its statements must stay in order.
constexpr int kUntouched = 0x13579;

struct KstrtointCase {
	const char *what;
	const char *text;
	unsigned base;
	int result; // 0 or a negative errno
	int value;  // when result is 0
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description rather
// than the struct's raw bytes.
void PrintTo(const KstrtointCase &c, std::ostream *os)
{
	*os << c.what;
}

class KstrtointTest : public ::testing::TestWithParam<KstrtointCase> {};

// "one above int" -> "one_above_int", for readable test names.
std::string case_name(const ::testing::TestParamInfo<KstrtointCase> &param)
{
	std::string name;
	// GoogleTest takes only letters, digits and underscores here and needs unique names, so
	// descriptions within one suite must not differ only in punctuation. The cast matters because
	// isalnum() is undefined for negative char values.
	for (const char *p = param.param.what; *p; ++p)
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

TEST_P(KstrtointTest, FollowsTheKernelsRules)
{
	const KstrtointCase &c = GetParam();
	// Starting from a sentinel rather than 0 exposes a parser that stores 0 before failing.
	int value = kUntouched;
	EXPECT_EQ(kstrtoint(c.text, c.base, &value), c.result) << c.what << ": \"" << c.text << "\"";
	EXPECT_EQ(value, c.result == 0 ? c.value : kUntouched) << c.what << ": result written on failure";
}

// Malformed text gives -EINVAL and well-formed text outside int gives -ERANGE. The smallest int is
// spelled as a subtraction because 2147483648 does not itself fit an int.
INSTANTIATE_TEST_SUITE_P(
	Base10, KstrtointTest,
	::testing::Values(KstrtointCase{"zero", "0", 10, 0, 0}, KstrtointCase{"negative zero", "-0", 10, 0, 0},
			  KstrtointCase{"explicit plus", "+7", 10, 0, 7},
			  KstrtointCase{"largest int", "2147483647", 10, 0, 2147483647},
			  KstrtointCase{"smallest int", "-2147483648", 10, 0, -2147483647 - 1},
			  KstrtointCase{"one trailing newline", "42\n", 10, 0, 42},
			  KstrtointCase{"leading zeros stay decimal", "010", 10, 0, 10},
			  KstrtointCase{"empty", "", 10, -EINVAL, 0},
			  KstrtointCase{"newline alone", "\n", 10, -EINVAL, 0},
			  KstrtointCase{"minus alone", "-", 10, -EINVAL, 0},
			  KstrtointCase{"plus alone", "+", 10, -EINVAL, 0},
			  KstrtointCase{"leading space", " 1", 10, -EINVAL, 0},
			  KstrtointCase{"trailing space", "1 ", 10, -EINVAL, 0},
			  KstrtointCase{"two newlines", "1\n\n", 10, -EINVAL, 0},
			  KstrtointCase{"newline then digit", "1\n2", 10, -EINVAL, 0},
			  KstrtointCase{"minus then plus", "-+5", 10, -EINVAL, 0},
			  KstrtointCase{"plus then minus", "+-5", 10, -EINVAL, 0},
			  KstrtointCase{"hex prefix in base 10", "0x10", 10, -EINVAL, 0},
			  KstrtointCase{"one above int", "2147483648", 10, -ERANGE, 0},
			  KstrtointCase{"one below int", "-2147483649", 10, -ERANGE, 0},
			  KstrtointCase{"beyond 64 bits", "99999999999999999999", 10, -ERANGE, 0},
			  KstrtointCase{"beyond 64 bits negative", "-99999999999999999999", 10, -ERANGE, 0}),
	case_name);

// With base 0 the prefix picks the base: 0x1f is 16 + 15 = 31 and 017 is 8 + 7 = 15. In base 16,
// 80000000 is 2147483648, one above the largest int.
INSTANTIATE_TEST_SUITE_P(OtherBases, KstrtointTest,
			 ::testing::Values(KstrtointCase{"base 0 reads 0x as hex", "0x1f", 0, 0, 31},
					   KstrtointCase{"base 0 reads a leading 0 as octal", "017", 0, 0, 15},
					   KstrtointCase{"base 0 reads decimal", "-17\n", 0, 0, -17},
					   KstrtointCase{"base 0 0x without digits", "0x", 0, -EINVAL, 0},
					   KstrtointCase{"base 16 with prefix", "0xFF", 16, 0, 255},
					   KstrtointCase{"base 16 without prefix", "ff", 16, 0, 255},
					   KstrtointCase{"base 8 rejects 8", "8", 8, -EINVAL, 0},
					   KstrtointCase{"base 16 out of range", "80000000", 16, -ERANGE, 0},
					   KstrtointCase{"unsupported base", "1", 37, -EINVAL, 0},
					   KstrtointCase{"base 1", "0", 1, -EINVAL, 0}),
			 case_name);

TEST(Scnprintf, YieldsWhatItWroteNeverMoreThanRoomMinusOne)
{
	const std::string text = "chgStatInfo:TbatHot"; // 19 characters
	char buf[32];

	// The filler ensures that a terminator found later was written by the call being checked.
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(scnprintf(buf, text.size() + 1, "%s", text.c_str()), 19) << "exact fit";
	EXPECT_EQ(std::string(buf), text);

	memset(buf, 'x', sizeof(buf));
	// A size of 19 leaves 18 characters plus the NUL; snprintf() would return the untruncated 19
	// instead.
	EXPECT_EQ(scnprintf(buf, text.size(), "%s", text.c_str()), 18) << "one over";
	EXPECT_EQ(std::string(buf), text.substr(0, 18));

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(scnprintf(buf, 1, "%d", 12345), 0) << "room for the NUL only";
	EXPECT_EQ(buf[0], '\0');

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(scnprintf(buf, 0, "%d", 12345), 0) << "no room";
	EXPECT_EQ(buf[0], 'x') << "size 0 writes nothing";

	EXPECT_EQ(scnprintf(buf, sizeof(buf), ",%s:%d,%lu,%x", "tbat", -5, 7UL, 0xabu), 13);
	EXPECT_STREQ(buf, ",tbat:-5,7,ab");
}

TEST(Strsep, CutsAtTheNextDelimiterAndEndsWithANullCursor)
{
	// A writable array is needed, since strsep() overwrites each delimiter it finds with a NUL.
	char text[] = "a:b,,c";
	char *cursor = text;
	EXPECT_STREQ(strsep(&cursor, ",:"), "a");
	EXPECT_EQ(cursor, text + 2) << "cursor advanced past the delimiter";
	EXPECT_STREQ(strsep(&cursor, ",:"), "b");
	// After "b" the cursor is at index 4, the second comma, so the token ends where it begins.
	EXPECT_STREQ(strsep(&cursor, ",:"), "") << "adjacent delimiters give an empty token";
	EXPECT_STREQ(strsep(&cursor, ",:"), "c");
	EXPECT_EQ(cursor, nullptr) << "no delimiter left";
	EXPECT_EQ(strsep(&cursor, ",:"), nullptr) << "null cursor";
}

} // namespace
