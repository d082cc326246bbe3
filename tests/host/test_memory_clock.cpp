// SPDX-License-Identifier: GPL-2.0-only
// Host memory, virtual clock and the platform session itself.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/clock.h>
#include <qe_host/fault.h>
#include <qe_host/memory.h>

namespace qe::host::testing {
namespace {

using MemoryTest = qe::test::PlatformTest;

TEST_F(MemoryTest, FreshBlocksArePoisonedAndTracked)
{
	// The sizes run from a single byte to 4096, so the poison check covers tiny and large blocks
	// alike.
	const size_t sizes[] = {1, 24, 256, 4096};
	std::vector<u8 *> blocks;
	for (size_t size : sizes) {
		auto *block = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
		ASSERT_NE(block, nullptr);
		// Every byte is read before the test writes to the block, so the check sees only what
		// kmalloc() left there.
		for (size_t i = 0; i < size; ++i)
			ASSERT_EQ(block[i], kAllocPoison) << "byte " << i << " of " << size;
		block[0] = 0; // dirty it, so a reuse would have to poison again
		blocks.push_back(block);
	}
	EXPECT_EQ(mem_live_blocks(), blocks.size());
	EXPECT_EQ(mem_total_allocs(), blocks.size());
	EXPECT_EQ(leaks().allocations, blocks.size());
	for (u8 *block : blocks)
		kfree(block);
	EXPECT_EQ(mem_live_blocks(), 0u);
	// The total is cumulative: freeing takes the live count from 4 to 0 but leaves the total at 4.
	EXPECT_EQ(mem_total_allocs(), blocks.size());
}

TEST_F(MemoryTest, FaultInjectionFailsExactlyTheNextNAllocations)
{
	fail_next(FaultPoint::kKmalloc, 2);
	EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
	void *third = kmalloc(16, GFP_KERNEL);
	EXPECT_NE(third, nullptr);
	// Refused calls are not counted as allocations: three calls were made, two failed, and the
	// total is 1.
	EXPECT_EQ(mem_total_allocs(), 1u);
	EXPECT_EQ(mem_live_blocks(), 1u);
	kfree(third);
}

TEST_F(MemoryTest, FreeingNullIsNothing)
{
	kfree(nullptr);
	EXPECT_EQ(misuse_count(), 0u);
}

TEST_F(MemoryTest, DoubleFreeIsReportedAndHarmless)
{
	void *block = kmalloc(32, GFP_KERNEL);
	// The second block makes a wrong count visible: the first kfree() takes the live count from 2
	// to 1, and the repeated one must leave it at 1.
	void *other = kmalloc(32, GFP_KERNEL);
	kfree(block);
	expect_misuse("not a live block");
	kfree(block);
	EXPECT_EQ(mem_live_blocks(), 1u); // the other block is untouched
	kfree(other);
}

TEST_F(MemoryTest, ForeignPointerIsReportedAndNotFreed)
{
	int on_stack = 0;
	expect_misuse("not a live block");
	kfree(&on_stack);
}

TEST_F(MemoryTest, LeakedBlockShowsInTheLeakReport)
{
	void *block = kmalloc(8, GFP_KERNEL);
	// The report is taken while the block is still held; the block is freed afterwards so that the
	// test itself leaks nothing.
	Leaks held = leaks();
	EXPECT_FALSE(held.clean());
	EXPECT_EQ(held.describe(), "allocations: 1");
	kfree(block);
}

using ClockTest = qe::test::PlatformTest;

TEST_F(ClockTest, StartsAtTheSessionStartAndMovesOnlyForward)
{
	EXPECT_EQ(ktime_get(), Options{}.start_ns);
	clock_advance_ns(300'000'000'000);
	EXPECT_EQ(ktime_get(), Options{}.start_ns + 300'000'000'000);
	clock_advance_ns(0);
	clock_set_ns(ktime_get()); // standing still is not going back
	// This is an absolute time, so it counts as moving forward only while the default start is at
	// most 200 s, given the 300 s already added.
	clock_set_ns(500'000'000'000);
	EXPECT_EQ(clock_now_ns(), 500'000'000'000);
	EXPECT_EQ(ktime_get(), clock_now_ns());
}

TEST_F(ClockTest, GoingBackOrToZeroIsRefusedAndLeavesTheClock)
{
	clock_set_ns(10'000'000'000);
	// One nanosecond below the current 10 s, the smallest possible step back.
	expect_misuse("clock_set_ns(9999999999)");
	clock_set_ns(9'999'999'999);
	expect_misuse("clock_set_ns(0)");
	clock_set_ns(0);
	expect_misuse("clock_advance_ns(-1)");
	clock_advance_ns(-1);
	// Adding INT64_MAX to a clock at 10 s would exceed the signed 64-bit range, so the advance
	// must be refused rather than wrap.
	expect_misuse("clock_advance_ns(9223372036854775807)");
	clock_advance_ns(INT64_MAX);
	EXPECT_EQ(ktime_get(), 10'000'000'000);
}

TEST(Session, OptionsSetTheStartTimeAndEachSessionStartsAfresh)
{
	{
		Session session(Options{SchedMode::kDeterministic, 42});
		EXPECT_TRUE(is_set_up());
		EXPECT_EQ(ktime_get(), 42);
		// The block, the pending failures and the misuse report are all left behind on purpose, so
		// that the next session would show anything carried over.
		void *leaked = kmalloc(8, GFP_KERNEL);
		(void)leaked;
		fail_next(FaultPoint::kKmalloc, 5);
		report_misuse("planted %d", 1);
		EXPECT_EQ(leaks().misuse, std::vector<std::string>{"planted 1"});
	}
	EXPECT_FALSE(is_set_up());
	Session session;
	EXPECT_EQ(ktime_get(), Options{}.start_ns);
	EXPECT_TRUE(leaks().clean()) << leaks().describe();
	void *block = kmalloc(8, GFP_KERNEL); // the earlier injection is gone
	EXPECT_NE(block, nullptr);
	// A total of 1 rather than 2 shows that the allocation counter restarted too.
	EXPECT_EQ(mem_total_allocs(), 1u);
	kfree(block);
}

TEST(SessionDeathTest, SettingUpTwiceAborts)
{
	// In this style the child process re-runs the test from its start, so it builds its own
	// Session before reaching setup().
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	Session session;
	EXPECT_DEATH(setup(), "already set up");
}

TEST(Session, LeakReportNamesEveryKindHeld)
{
	Leaks held;
	EXPECT_TRUE(held.clean());
	EXPECT_EQ(held.describe(), "clean");
	held.threads = 1;
	held.psy_references = 2;
	held.tevent_records = 3;
	held.misuse = {"kfree(0x1): not a live block"};
	EXPECT_FALSE(held.clean());
	// Kinds left at zero, such as allocations, are omitted, and misuse follows the counts after a
	// semicolon.
	EXPECT_EQ(held.describe(),
		  "threads: 1, power-supply references: 2, event records: 3; misuse: kfree(0x1): not a live block");
}

} // namespace
} // namespace qe::host::testing
