// SPDX-License-Identifier: GPL-2.0-only
// Host kernel log: level prefixes, exact texts, record times, sinks and the
// line format tools print.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/clock.h>
#include <qe_host/log.h>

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
	std::vector<std::string> a, b;
	// The sink writes to a local by reference, so it is removed before the test returns.
	int id_a = add_log_sink([&a](const LogRecord &r) { a.push_back(r.text); });
	int id_b = add_log_sink([&b](const LogRecord &r) { b.push_back(r.text); });
	_printk(KERN_INFO "one");
	_printk(KERN_ERR "two");
	remove_log_sink(id_a);
	_printk(KERN_INFO "three");
	remove_log_sink(id_b);
	_printk(KERN_INFO "four");

	EXPECT_EQ(a, (std::vector<std::string>{"one", "two"}));
	EXPECT_EQ(b, (std::vector<std::string>{"one", "two", "three"}));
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

} // namespace
} // namespace qe::host::testing
