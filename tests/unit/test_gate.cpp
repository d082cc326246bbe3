// SPDX-License-Identifier: GPL-2.0-only
// The condition gate and the plug-out reset.
#include <platform/kernel.h>
#include <qe_host/sched.h>

#include <algorithm>

#include "core/qe_dfs_worker.h"
#include "module_fixture.h"

namespace qe::test {
namespace {

using ::testing::ElementsAre;

// Checks the gate that admits or refuses an event, and the reset that starts a new plug-in period.
// Each test gets a fresh state record; row() reaches an event's entry in the shared condition
// table, decide() makes one gate call under the record's lock, and enabled() reads the bit the
// gate clears to switch an event off. The decision cases preset a row, then compare the result,
// the row and the bit after one call. The last test calls the reset in the middle of a report
// pass.
class GateTest : public ModuleTest {
protected:
	void SetUp() override
	{
		// The base step sets dfs_info to null, so it must come before make_state(); the other way
		// round the new record's pointer would be lost.
		ModuleTest::SetUp();
		make_state();
	}

	// Returns the live table entry, not a copy, so a test can preset first and times and then read
	// what the gate wrote.
	static dfs_evt_cond &row(s32 evt)
	{
		auto *it = std::find_if(std::begin(dfs_evt_conds), std::end(dfs_evt_conds),
					[evt](const dfs_evt_cond &c) { return c.evt == evt; });
		EXPECT_NE(it, std::end(dfs_evt_conds)) << "no row for " << evt;
		return *it;
	}

	int decide(u32 n, bool online)
	{
		WRITE_ONCE(dfs_info->charger_online, online ? 1 : 0);
		mutex_lock(&dfs_info->lock);
		const int met = is_condition_met(dfs_info, n);
		mutex_unlock(&dfs_info->lock);
		return met;
	}

	bool enabled(unsigned n) const { return bit(dfs_info->evt_enabled, n); }
};

TEST_F(GateTest, TableStartsAsShipped)
{
	struct Row {
		s32 evt, first, first_always, online_only, max_times, times;
	};
	const Row expected[] = {
		{2, 1, 0, 1, 1, 0},  {11, 1, 0, 1, 1, 0}, {8, 1, 0, 1, 1, 0},	  {7, 1, 0, 0, 100, 0},
		{14, 1, 1, 1, 3, 0}, {15, 1, 1, 1, 3, 0}, {16, 1, 1, 0, 1000, 0}, {17, 1, 1, 0, 1000, 0},
	};
	// Ties the list to the table's length, so the loop below cannot index past it and an added row
	// fails to compile.
	static_assert(sizeof(expected) / sizeof(expected[0]) == QE_DFS_EVT_CONDS);
	for (size_t i = 0; i < QE_DFS_EVT_CONDS; i++) {
		SCOPED_TRACE(i);
		const dfs_evt_cond &c = dfs_evt_conds[i];
		EXPECT_EQ(c.evt, expected[i].evt);
		EXPECT_EQ(c.first, expected[i].first);
		EXPECT_EQ(c.first_always, expected[i].first_always);
		EXPECT_EQ(c.online_only, expected[i].online_only);
		EXPECT_EQ(c.max_times, expected[i].max_times);
		EXPECT_EQ(c.times, expected[i].times);
	}
}

struct Decision {
	const char *name;
	s32 evt;
	u8 first; // row state before the call
	s32 times;
	bool online;
	int met; // expected
	u8 first_after;
	s32 times_after;
	bool enabled_after;
};

class GateDecisionTest : public GateTest, public ::testing::WithParamInterface<Decision> {};

TEST_P(GateDecisionTest, AdmitsCountsAndSwitchesOff)
{
	const Decision &d = GetParam();
	dfs_evt_cond &c = row(d.evt);
	// The limits and flags stay as shipped, since SetUp restored the table; a case varies just
	// these two fields.
	c.first = d.first;
	c.times = d.times;

	EXPECT_EQ(decide(static_cast<u32>(d.evt), d.online), d.met);
	EXPECT_EQ(c.first, d.first_after);
	EXPECT_EQ(c.times, d.times_after);
	EXPECT_EQ(enabled(static_cast<unsigned>(d.evt)), d.enabled_after);
}

// Row 14 allows 3 counted reports: from times 2 the online call is still admitted, times becomes 3
// and the bit is cleared. Row 2 allows 1, so its first counted report already switches it off. A
// first occurrence admitted offline clears first but leaves times at 0.
INSTANTIATE_TEST_SUITE_P(Branches, GateDecisionTest,
			 ::testing::Values(
				 // first occurrence under first_always: admitted whatever the charger state
				 Decision{"FirstAlwaysOffline", 14, 1, 0, false, 1, 0, 0, true},
				 Decision{"FirstAlwaysOnlineCounts", 14, 1, 0, true, 1, 0, 1, true},
				 // online_only
				 Decision{"OnlineOnlyAfterFirstOffline", 14, 0, 0, false, 0, 0, 0, true},
				 Decision{"OnlineOnlyOnline", 14, 0, 1, true, 1, 0, 2, true},
				 Decision{"ReachingMaxIsReportedAndSwitchesOff", 14, 0, 2, true, 1, 0, 3, false},
				 Decision{"OncePerPlugInOnline", 2, 1, 0, true, 1, 1, 1, false},
				 Decision{"OncePerPlugInOffline", 11, 1, 0, false, 0, 1, 0, true},
				 // default branch: first_always row whose first occurrence is past
				 Decision{"DefaultCountsWhileOffline", 16, 0, 5, false, 1, 0, 6, true},
				 Decision{"DefaultSwitchesOffAtMax", 17, 0, 999, true, 1, 0, 1000, false}),
			 [](const auto &tp) { return std::string(tp.param.name); });

// Event 7 is decided by the cycle count: 200 passes, while 150, 0 and -100 do not. Neither outcome
// is counted, so the cases can share one row without affecting each other.
TEST_F(GateTest, CycleEventOnlyForPositiveMultiplesOfHundred)
{
	const struct {
		s32 cycles;
		int met;
	} cases[] = {{0, 0}, {150, 0}, {100, 1}, {200, 1}, {-100, 0}, {99, 0}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cycles);
		dfx_data.cycle_cnt = c.cycles;
		EXPECT_EQ(decide(7, true), c.met);
		EXPECT_EQ(row(7).times, 0);
		EXPECT_TRUE(enabled(7));
	}
}

TEST_F(GateTest, LogsTheRowBeforeItsUpdate)
{
	EXPECT_EQ(decide(14, true), 1);
	const auto records = log_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[0].text, " evt:14 Start. \n");
	// Row 14 as shipped: three flags at 1, max_times 3, times 0. A line written after the update
	// would show first at 0 and times at 1.
	EXPECT_EQ(records[1].text, "evt:14 condition: 1 1 1 3 0  \n");
	EXPECT_EQ(records[2].text, " evt:14 conds_met:1 end. \n");
	for (const auto &r : records)
		EXPECT_EQ(r.level, 6);
}

TEST_F(GateTest, EventWithoutRowIsSwitchedOff)
{
	// The numbers from 0 to 17 that the condition table has no row for.
	for (u32 n : {0u, 1u, 3u, 4u, 5u, 6u, 9u, 10u, 12u, 13u}) {
		SCOPED_TRACE(n);
		clear_log();
		EXPECT_EQ(decide(n, true), 0);
		EXPECT_FALSE(enabled(n));
		const std::string num = std::to_string(n);
		const auto records = log_records();
		ASSERT_EQ(records.size(), 3u);
		EXPECT_EQ(records[0].text, " evt:" + num + " Start. \n");
		EXPECT_EQ(records[1].text, "Can not match the condition for evet:" + num + " , disable it!\n");
		EXPECT_EQ(records[1].level, 3);
		EXPECT_EQ(records[2].text, " evt:" + num + " conds_met:0 end. \n");
	}
}

TEST_F(GateTest, ResetOpensANewPlugInPeriod)
{
	decide(14, true); // first cleared, times 1
	decide(2, true);  // switched off
	set_bit(5, dfs_info->evt_pending);
	// Bit 63 lies beyond the event numbers in use; finding it set again shows that the reset fills
	// the whole word.
	clear_bit(63, dfs_info->evt_enabled);
	WRITE_ONCE(dfs_info->charger_online, 1);
	clear_log();

	charger_plug_out_init();

	EXPECT_THAT(log_texts(), ElementsAre("Start. \n"));
	EXPECT_EQ(pending_word(), 0ul);
	EXPECT_EQ(dfs_info->evt_enabled[0], ~0ul);
	EXPECT_TRUE(bit(dfs_info->evt_enabled, 63));
	EXPECT_EQ(dfs_info->charger_online, 0);
	for (const dfs_evt_cond &c : dfs_evt_conds)
		EXPECT_EQ(c.times, 0) << c.evt;
	EXPECT_EQ(row(14).first, 0) << "a cleared first stays cleared";
	// The gate clears first for a first_always row such as 14; row 2 is not one, so its first was
	// still 1 before the reset.
	EXPECT_EQ(row(2).first, 1);
}

// One report pass on a thread of its own.
int run_one_pass(void *data)
{
	qe_dfs_work_report_event(static_cast<qe_dfs_info *>(data));
	return 0;
}

TEST_F(GateTest, ResetDuringAPassWaitsForThePassToEnd)
{
	// Events 2 and 11 are both online-only, so the gate would refuse them without a charger.
	WRITE_ONCE(dfs_info->charger_online, 1);
	set_bit(2, dfs_info->evt_pending);
	set_bit(11, dfs_info->evt_pending);
	std::vector<std::string> trace;
	// Log lines and the marks pushed below go into one list, so their positions give the order in
	// which things happened.
	const int sink = host::add_log_sink([&](const LogRecord &r) { trace.emplace_back(r.text); });
	host::sched_preempt_at(host::PreemptPoint::kTeventWrite, [&] {
		trace.push_back("reset called");
		charger_plug_out_init();
		trace.push_back("reset returned");
	});

	task_struct *pass = kthread_create_on_node(run_one_pass, dfs_info, NUMA_NO_NODE, "pass");
	ASSERT_FALSE(IS_ERR(pass));
	wake_up_process(pass);
	EXPECT_EQ(kthread_stop(pass), 0);
	host::remove_log_sink(sink);

	// The pass went on to event 11 while the reset waited for the lock.
	const auto records_seen = records();
	ASSERT_EQ(records_seen.size(), 2u);
	// Had the reset taken effect at the first write, it would have cleared the pending bits and
	// the charger flag, and event 11 would have left no record.
	EXPECT_EQ(records_seen[0].code, 909002001);
	EXPECT_EQ(records_seen[1].code, 909005003);
	const auto at = [&](const std::string &text) {
		return std::find(trace.begin(), trace.end(), text) - trace.begin();
	};
	EXPECT_LT(at("reset called"), at(" evt:11 Start. \n"));
	EXPECT_GT(at("reset returned"), at(" evt:11 conds_met:1 end. \n"));
	EXPECT_EQ(dfs_info->evt_enabled[0], ~0ul) << "the reset came after the pass switched 2 and 11 off";
}

} // namespace
} // namespace qe::test
