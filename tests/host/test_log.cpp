// SPDX-License-Identifier: GPL-2.0-only
// Host kernel log: level prefixes, exact texts, record times, sinks and the
// line format tools print.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/clock.h>
#include <qe_host/log.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qe::host::testing {
namespace {

using LogTest = qe::test::PlatformTest;

TEST_F(LogTest, LevelPrefixIsParsedAndTheRestKeptExactly)
{
	// The message is `head` followed by "%s" with `body`, so the body's
	// bytes (a '%' included) are what must come out after the prefix.
	struct Case {
		const char *head;
		const char *body;
		int level;
		const char *text;
	};
	// Digits 0 to 7 after KERN_SOH are levels and are removed with it. "8" is not, so that text
	// keeps both bytes and gets the default level, as does a lone KERN_SOH. A prefix with nothing
	// after it still makes a record, with empty text.
	const Case cases[] = {
		{KERN_ERR, "[CHG_DFX] none key\n", 3, "[CHG_DFX] none key\n"},
		{KERN_INFO, " evt:%d Start. \n", 6, " evt:%d Start. \n"},
		{"", "no prefix, no line end", kLogLevelDefault, "no prefix, no line end"},
		{KERN_SOH "0", "emergency", 0, "emergency"},
		{KERN_SOH "7", "debug  ", 7, "debug  "},
		{KERN_SOH "8", "not a level", kLogLevelDefault, KERN_SOH "8not a level"},
		{KERN_SOH, "", kLogLevelDefault, KERN_SOH},
		{KERN_INFO, "", 6, ""},
	};
	for (const Case &c : cases) {
		// A new capture for each row, so the single record found is that row's own.
		LogCapture log;
		std::string fmt = std::string(c.head) + "%s";
		// The return value counts only the text kept: 9 for "emergency", without the two prefix
		// bytes, but 13 for the "8" row, whose prefix stays.
		int n = _printk(fmt.c_str(), c.body);
		auto records = log.records();
		ASSERT_EQ(records.size(), 1u) << c.text;
		EXPECT_EQ(records[0].level, c.level) << c.text;
		EXPECT_EQ(records[0].text, c.text);
		EXPECT_EQ(n, static_cast<int>(std::string(c.text).size())) << c.text;
	}
}

TEST_F(LogTest, ConversionsBehaveAsTheKernelsAndLongTextsAreWhole)
{
	LogCapture log;
	// The values sit near the limits of their types: 4000000000 does not fit a signed 32-bit
	// integer, and the %lu value is 2^64 - 1.
	_printk(KERN_INFO "d:%d u:%u lu:%lu ld:%ld s:%s x:%x c:%c %%\n", -22, 4000000000u, 18446744073709551615ul,
		-9223372036854775807l, "usb", 0x2717u, 'Z');
	// The "|end" after 5000 characters would be lost if the text were cut to a fixed size.
	std::string long_text(5000, 'q');
	_printk(KERN_ERR "%s|end", long_text.c_str());

	auto texts = log.texts();
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(texts[0], "d:-22 u:4000000000 lu:18446744073709551615 ld:-9223372036854775807 s:usb x:2717 c:Z %\n");
	EXPECT_EQ(texts[1], long_text + "|end");
}

// What the C library makes of the same format and arguments (at least one:
// a format without conversions ignores it).
template <typename First, typename... Args> std::string c_library(const char *fmt, First first, Args... args)
{
	const int n = std::snprintf(nullptr, 0, fmt, first, args...);
	std::string text(static_cast<size_t>(n), '\0');
	std::snprintf(text.data(), text.size() + 1, fmt, first, args...);
	return text;
}

// Logs fmt twice (the first call takes the format apart, the second uses
// what it kept), each text compared with the C library's.
template <typename First, typename... Args> void logs_as_the_c_library(const char *fmt, First first, Args... args)
{
	LogCapture log;
	_printk(fmt, first, args...);
	_printk(fmt, first, args...);
	const std::string expected = c_library(fmt, first, args...);
	const auto texts = log.texts();
	ASSERT_EQ(texts.size(), 2u) << fmt;
	EXPECT_EQ(texts[0], expected) << fmt;
	EXPECT_EQ(texts[1], expected) << fmt;
}

TEST_F(LogTest, EachFormatLoggedAgainGivesTheCLibrarysText)
{
	const std::string near_end(1000, 'n'); // the message ends near the first buffer's end
	logs_as_the_c_library("pre_cycle:%d cycle:%d \n", -1, INT_MIN);
	logs_as_the_c_library("Receive power supply change from [%s] \n", "battery");
	logs_as_the_c_library("%s", static_cast<const char *>(nullptr));
	logs_as_the_c_library("%u %lu %llu %zu", 0u, ULONG_MAX, 12345678901234567890ull, size_t{7});
	logs_as_the_c_library("%ld %lld %hd %hhd", LONG_MIN, -1ll, -32768, -128);
	logs_as_the_c_library("[%5d|%-5d|%05d|%5s|%-4s|%x|%X|%08x|%c|%%]", -42, 7, -3, "ab", "c", 0xbeefu, 0xbeefu,
			      0x2au, 'q');
	logs_as_the_c_library("%s|%d|%d|%lu", near_end.c_str(), INT_MIN, INT_MAX, ULONG_MAX);
	logs_as_the_c_library("%s%s%s", near_end.c_str(), near_end.c_str(), "tail");
	// Strings that leave the numbers after them every room from plenty to
	// none before the first buffer's end.
	for (size_t n = 930; n <= 1010; ++n)
		logs_as_the_c_library("%s|%lu|%lu|%lu", std::string(n, 's').c_str(), ULONG_MAX, ULONG_MAX, ULONG_MAX);
	// Past the first buffer and the C library's: its arguments read again.
	logs_as_the_c_library("%s%s|%+d|%.2s", near_end.c_str(), near_end.c_str(), 12, "abc");
	logs_as_the_c_library("no conversion at all \n", 0);
	logs_as_the_c_library("%d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
			      14);
	logs_as_the_c_library("%.3s|%+d|%p", "abcdef", 5, static_cast<void *>(nullptr)); // the C library's own
	const std::string long_literal = std::string(300, 'L') + " %d";
	logs_as_the_c_library(long_literal.c_str(), 9);
}

TEST_F(LogTest, AFormatsAddressHoldingAnotherTextLogsTheNewText)
{
	// The same buffer, the same length, other conversions: what was kept
	// for the first text must not format the second.
	char fmt[32];
	LogCapture log;
	std::strcpy(fmt, "a:%d b:%s\n");
	_printk(fmt, 5, "x");
	_printk(fmt, 6, "y");
	std::strcpy(fmt, "a:%s b:%d\n");
	_printk(fmt, "z", 7);
	std::strcpy(fmt, "a:%d\n");
	_printk(fmt, 8);
	EXPECT_EQ(log.texts(), (std::vector<std::string>{"a:5 b:x\n", "a:6 b:y\n", "a:z b:7\n", "a:8\n"}));
}

TEST_F(LogTest, AMessageLoggedAgainHasTheTextOfItsNewArguments)
{
	// One call site, logged in this order: each case the same as the one
	// before it or other in one argument, the string always in the same
	// buffer.  Each text must be its own arguments', never the last one's.
	struct Case {
		const char *name; // nullptr: a null string
		int i;
		unsigned u;
		long l;
	};
	const Case cases[] = {
		{"battery", 1, 2, 3},	{"battery", 1, 2, 3},  {"batterz", 1, 2, 3},  {"batter", 1, 2, 3},
		{"battery!", 1, 2, 3},	{"battery", 1, 2, 3},  {"battery", -1, 2, 3}, {"battery", -1, 7, 3},
		{"battery", -1, 7, -3}, {nullptr, -1, 7, -3},  {nullptr, -1, 7, -3},  {"(null)", -1, 7, -3},
		{"", -1, 7, -3},	{"", -1, 7, LONG_MIN}, {"", -1, 7, LONG_MIN},
	};
	char name[16];
	LogCapture log;
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		// Read through a volatile: the compiler does not see a null
		// string coming (the log prints it as the C library does).
		const char *volatile arg = c.name ? std::strcpy(name, c.name) : nullptr;
		_printk(KERN_INFO "from [%s] %d %u %ld\n", arg, c.i, c.u, c.l);
		expected.push_back(c_library("from [%s] %d %u %ld\n", arg ? arg : "(null)", c.i, c.u, c.l));
	}
	EXPECT_EQ(log.texts(), expected);
}

TEST_F(LogTest, SinksAddedAndRemovedWhileAnotherThreadLogs)
{
	// With a second thread the sink list is read under its lock: a list
	// read as if alone would race with the changes (TSan reports it).
	LogCapture log;
	constexpr int kLines = 300;
	std::thread logger([] {
		for (int i = 0; i < kLines; ++i)
			_printk(KERN_INFO "line %d", i);
	});
	for (int i = 0; i < kLines; ++i)
		remove_log_sink(add_log_sink([](const LogRecord &) {}));
	logger.join();
	const auto texts = log.texts();
	ASSERT_EQ(texts.size(), size_t{kLines});
	for (int i = 0; i < kLines; ++i)
		EXPECT_EQ(texts[static_cast<size_t>(i)], "line " + std::to_string(i));
}

TEST_F(LogTest, RecordCarriesTheClockAtTheTimeOfLogging)
{
	LogCapture log;
	_printk(KERN_INFO "first\n");
	clock_advance_ns(2'500'000);
	_printk(KERN_INFO "second\n");
	auto records = log.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].time_ns, Options{}.start_ns);
	EXPECT_EQ(records[1].time_ns, Options{}.start_ns + 2'500'000);
}

TEST_F(LogTest, EverySinkGetsEveryRecordInOrderUntilRemoved)
{
	// Sinks of both kinds: functions and a plain call with its context.
	std::vector<std::string> a, b, c;
	int id_a = add_log_sink([&a](const LogRecord &r) { a.emplace_back(r.text); });
	int id_c = add_log_sink(
		[](void *to, const LogRecord &r) { static_cast<std::vector<std::string> *>(to)->emplace_back(r.text); },
		&c);
	int id_b = add_log_sink([&b](const LogRecord &r) { b.emplace_back(r.text); });
	_printk(KERN_INFO "one");
	_printk(KERN_ERR "two");
	remove_log_sink(id_a);
	_printk(KERN_INFO "three");
	remove_log_sink(id_c);
	_printk(KERN_INFO "four");
	remove_log_sink(id_b);
	_printk(KERN_INFO "five");

	EXPECT_EQ(a, (std::vector<std::string>{"one", "two"}));
	EXPECT_EQ(c, (std::vector<std::string>{"one", "two", "three"}));
	EXPECT_EQ(b, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(LogTest, CaptureClearsAndCollectsFromManyThreads)
{
	LogCapture log;
	_printk(KERN_INFO "before clear");
	// If the earlier record survived, the count below would be 801 instead of 800.
	log.clear();
	constexpr int kThreads = 4, kEach = 200;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < kEach; ++i)
				_printk(KERN_INFO "t%d i%d", t, i);
		});
	// Joining first ensures that every thread has finished logging before the texts are read.
	for (auto &th : threads)
		th.join();

	auto texts = log.texts();
	ASSERT_EQ(texts.size(), size_t{kThreads * kEach});
	// Each thread's own records arrive in its order.
	std::vector<int> next(kThreads, 0);
	for (const std::string &text : texts) {
		int t = -1, i = -1;
		ASSERT_EQ(std::sscanf(text.c_str(), "t%d i%d", &t, &i), 2) << text;
		// Checked before t is used as an index into next.
		ASSERT_TRUE(t >= 0 && t < kThreads);
		// next[t] is the number expected from thread t. Threads may interleave freely, but a lost,
		// repeated or swapped record within one thread fails here.
		EXPECT_EQ(i, next[t]++);
	}
}

TEST(LogFormat, LineHasTimestampLevelAndTextWithoutItsFinalLineEnd)
{
	struct Case {
		ktime_t time_ns;
		int level;
		const char *text;
		// When true, the line starts with the level in angle brackets, such as "<6>".
		bool raw;
		const char *line;
	};
	// Times are cut to microseconds, not rounded: 5905.564769999 s prints as 5905.564769, and 1 ns
	// as 0.000000. Seconds are padded to five places and grow beyond that, as in 123456. Only one
	// final line end is dropped, so "two" keeps its first.
	const Case cases[] = {
		{1'000'000'000, 6, "Start. \n", true, "<6>[    1.000000] Start. "},
		{1'000'000'000, 6, "Start. \n", false, "[    1.000000] Start. "},
		{5'905'564'769'999, 3, "can not get bm! \n", false, "[ 5905.564769] can not get bm! "},
		{5'905'564'769'999, 3, "no line end", true, "<3>[ 5905.564769] no line end"},
		{1, 4, "two\n\n", false, "[    0.000000] two\n"},
		{123'456'000'001'000, 6, "", true, "<6>[123456.000001] "},
	};
	for (const Case &c : cases)
		EXPECT_EQ(format_log_line(LogRecord{c.level, c.time_ns, c.text}, c.raw), c.line);
}

TEST(LogFormat, LinesInARowEachHaveTheirOwnHead)
{
	// Each line differs from the one before it in one part of its head
	// (level, raw, the microseconds, the seconds, the nanoseconds alone),
	// which must show; each head as the C library writes it.
	struct Case {
		ktime_t time_ns;
		int level;
		bool raw;
	};
	const Case cases[] = {
		{7'000'000'000, 6, true},	{7'000'000'000, 3, true},	{7'000'000'000, 3, false},
		{7'000'001'000, 3, false},	{8'000'001'000, 3, false},	{8'000'001'999, 3, false},
		{8'000'001'999, 4, false},	{8'000'001'999, 4, true},	{99'999'999'999'999, 4, true},
		{100'000'000'000'000, 4, true}, {100'000'999'000'000, 4, true}, {0, 0, true},
	};
	for (const Case &c : cases) {
		const auto seconds = static_cast<unsigned long long>(c.time_ns / 1'000'000'000);
		const auto us = static_cast<unsigned long long>(c.time_ns % 1'000'000'000 / 1000);
		const std::string head = (c.raw ? c_library("<%d>", c.level) : std::string()) +
					 c_library("[%5llu.%06llu] ", seconds, us);
		EXPECT_EQ(format_log_line(LogRecord{c.level, c.time_ns, "text\n"}, c.raw), head + "text")
			<< c.time_ns << " " << c.level << " " << c.raw;
	}
}

} // namespace
} // namespace qe::host::testing
