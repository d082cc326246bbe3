// SPDX-License-Identifier: GPL-2.0-only
// The charger-event intake: refusals, payload capture, pending bits and the
// single wake-up.
#include <platform/charger_events.h>
#include <platform/kernel.h>
#include <qe_host/sched.h>

#include "core/qe_dfs_chain.h"
#include "module_fixture.h"

namespace qe::test {
namespace {

using ::testing::ElementsAre;

// Checks the entry point through which charger events reach the module. A call is logged, then
// either refused with -22 or accepted with 1, which sets the event's pending bit and raises
// wake_req. Events 1 and 10 also store a payload value, even when the event is disabled. The tests
// call the function directly with no worker running, so the pending bits and the wake request stay
// in place to be read.
class IntakeTest : public ModuleTest {};

// SetUp leaves dfs_info null and this test skips make_state(), so the call meets the module before
// start-up; the event is logged before the state is looked at.
TEST_F(IntakeTest, RefusesWhileThereIsNoState)
{
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 3, nullptr), -22);
	const auto records = log_records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].level, 6);
	EXPECT_EQ(records[0].text, "Receive event:3 from [Unknow].\n");
	EXPECT_EQ(records[1].level, 3);
	EXPECT_EQ(records[1].text, "dfs_info is not ready!\n");
}

struct RefusalCase {
	const char *name;
	unsigned long event;
	const char *sender; // payload with this sender; null: no payload
	bool disable_first;
	std::vector<std::string> log;
	int level_of_last;
};

class IntakeRefusalTest : public IntakeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IntakeRefusalTest, LogsAndChangesNothing)
{
	const RefusalCase &c = GetParam();
	make_state();
	if (c.disable_first)
		clear_bit(static_cast<long>(c.event), dfs_info->evt_enabled);
	// Taken after the case's own clear_bit, so the later comparison shows changes made by the call
	// alone.
	const unsigned long enabled_before = dfs_info->evt_enabled[0];
	dfs_chain_msg msg{};
	msg.sender = c.sender;

	EXPECT_EQ(qe_dfs_chain_notify(nullptr, c.event, c.sender ? &msg : nullptr), -22);
	EXPECT_EQ(log_texts(), c.log);
	EXPECT_EQ(log_records().back().level, c.level_of_last);
	EXPECT_EQ(pending_word(), 0ul);
	EXPECT_EQ(dfs_info->evt_enabled[0], enabled_before);
	EXPECT_EQ(atomic_read(&dfs_info->wake_req), 0);
}

// Events run from 0 to 17, so 18 is the first number refused. The largest value shows that the
// number is treated as unsigned: as a signed -1 it would pass a plain upper bound.
INSTANTIATE_TEST_SUITE_P(
	Refusals, IntakeRefusalTest,
	::testing::Values(
		RefusalCase{"OneBeyondTheLast",
			    18,
			    nullptr,
			    false,
			    {"Receive event:18 from [Unknow].\n", "event:18 from:Unknow error!\n"},
			    3},
		RefusalCase{"LargestNumber",
			    ~0ul,
			    "pmic",
			    false,
			    {"Receive event:18446744073709551615 from [pmic].\n",
			     "event:18446744073709551615 from:pmic error!\n"},
			    3},
		RefusalCase{"Disabled", 5, "chg", true, {"Receive event:5 from [chg].\n", "event:5 is disabled!\n"}, 6}),
	[](const auto &tp) { return std::string(tp.param.name); });

TEST_F(IntakeTest, MarksPendingAndNamesTheSender)
{
	make_state();
	dfs_chain_msg named{};
	named.sender = "charger";
	// A payload whose sender is null must be logged just like a missing payload.
	dfs_chain_msg anonymous{};

	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, &named), 1);
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 17, &anonymous), 1);
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 0, nullptr), 1);
	EXPECT_THAT(log_texts(), ElementsAre("Receive event:2 from [charger].\n", "Receive event:17 from [Unknow].\n",
					     "Receive event:0 from [Unknow].\n"));
	EXPECT_EQ(pending_word(), (1ul << 0) | (1ul << 2) | (1ul << 17));
	// wake_req is a flag, not a count: it stays at 1 after three accepted events.
	EXPECT_EQ(atomic_read(&dfs_info->wake_req), 1);
}

struct CaptureCase {
	const char *name;
	unsigned long event;
	bool with_payload;
	bool disabled;
	int expected_result;
	s32 expected_adapter_id;
	s32 expected_master_ok;
};

class IntakeCaptureTest : public IntakeTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(IntakeCaptureTest, CapturesPayloadValuesEvenWhenDisabled)
{
	const CaptureCase &c = GetParam();
	make_state();
	// -1 differs from the payload values and from the values stored without a payload, so a field
	// still at -1 was not written.
	dfx_data.adapter_id = -1;
	dfx_data.master_ok = -1;
	if (c.disabled)
		clear_bit(static_cast<long>(c.event), dfs_info->evt_enabled);
	dfs_chain_msg msg{};
	msg.adapter_id = 171;
	msg.master_ok = 1;
	msg.reserved0 = 99; // fields the intake must not read into anything
	msg.reserved1 = 98;

	EXPECT_EQ(qe_dfs_chain_notify(nullptr, c.event, c.with_payload ? &msg : nullptr), c.expected_result);
	EXPECT_EQ(dfx_data.adapter_id, c.expected_adapter_id);
	EXPECT_EQ(dfx_data.master_ok, c.expected_master_ok);
}

// Event 1 writes adapter_id, taking 171 from the payload or 10007 without one; event 10 writes
// master_ok, 1 or 0 likewise. The disabled cases return -22 with the value stored all the same.
INSTANTIATE_TEST_SUITE_P(Payloads, IntakeCaptureTest,
			 ::testing::Values(CaptureCase{"Event1NoPayload", 1, false, false, 1, 10007, -1},
					   CaptureCase{"Event1Payload", 1, true, false, 1, 171, -1},
					   CaptureCase{"Event1Disabled", 1, true, true, -22, 171, -1},
					   CaptureCase{"Event10NoPayload", 10, false, false, 1, -1, 0},
					   CaptureCase{"Event10Payload", 10, true, false, 1, -1, 1},
					   CaptureCase{"Event10Disabled", 10, false, true, -22, -1, 0},
					   CaptureCase{"OtherEventCapturesNothing", 2, true, false, 1, -1, -1}),
			 [](const auto &tp) { return std::string(tp.param.name); });

// A sleeper on the state's wait queue that counts how often it is woken.
struct WakeCounter {
	qe_dfs_info *info;
	int wakeups = 0;
};

int count_wakeups(void *data)
{
	auto *counter = static_cast<WakeCounter *>(data);
	wait_queue_entry wait;
	init_wait_entry(&wait, 0);
	for (;;) {
		// Queue first, then test the stop flag: a wake-up arriving between the test and schedule()
		// then makes the task runnable again instead of being lost.
		prepare_to_wait_event(&counter->info->wq, &wait, TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
		// kthread_stop() also ends the sleep; without this second test that wake-up would be
		// counted as one from the intake.
		if (kthread_should_stop())
			break;
		counter->wakeups++;
	}
	finish_wait(&counter->info->wq, &wait);
	return 0;
}

TEST_F(IntakeTest, ManyEventsCauseOneWakeUp)
{
	make_state();
	WakeCounter counter{dfs_info};
	task_struct *sleeper = kthread_create_on_node(count_wakeups, &counter, NUMA_NO_NODE, "sleeper");
	ASSERT_FALSE(IS_ERR(sleeper));
	wake_up_process(sleeper); // runs until it sleeps on the queue

	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), 1);
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 11, nullptr), 1);
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 8, nullptr), 1);
	// The first event took wake_req from 0 to 1 and woke the sleeper; the next two found it at 1
	// and set their pending bits alone.
	EXPECT_EQ(counter.wakeups, 1);
	EXPECT_EQ(pending_word(), (1ul << 2) | (1ul << 8) | (1ul << 11));

	// Once the request is taken, the next event wakes again.
	atomic_set(&dfs_info->wake_req, 0);
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 7, nullptr), 1);
	EXPECT_EQ(counter.wakeups, 2);

	// The sleeper uses the counter on this stack and the queue inside dfs_info, so it must end
	// before the test returns and TearDown releases the record.
	EXPECT_EQ(kthread_stop(sleeper), 0);
}

} // namespace
} // namespace qe::test
