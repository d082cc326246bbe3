// SPDX-License-Identifier: GPL-2.0-only
// The report worker: composing, one pass, and the thread loop.
#include <platform/kernel.h>
#include <qe_host/memory.h>
#include <qe_host/sched.h>

#include <algorithm>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_worker.h"
#include "module/qe_smart_chg.h"
#include "module_fixture.h"

namespace qe::test {
namespace {

using ::testing::ElementsAre;

// Checks the report worker at three depths: composing the text of one event, running one pass over
// the pending bits by direct call, and driving the real thread loop. The fixtures share the
// module's globals: `dfx_data` supplies the values printed in texts, and `dfs_info` holds the
// pending and enabled bits, the charger state, the wake flag and the task. An event becomes
// pending, a pass takes it up, and the upload appears in `records()`, while the log shows which
// steps ran.
struct ComposeCase {
	u32 n;
	const char *text;
};

class ComposeTest : public ModuleTest, public ::testing::WithParamInterface<ComposeCase> {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		// The expected texts derive from these values: 10007 prints as hex 2717, `tbat_max` 571 as
		// 57 and `tbat_min` -15 as -1, while `tbat` 565 is printed undivided.
		dfx_data = qe_dfx_data{.adapter_id = 10007,
				       .tboard = 320,
				       .master_ok = 1,
				       .vbat = 4380000,
				       .soc = 98,
				       .rsoc = 97,
				       .cycle_cnt = 300,
				       .tbat = 565,
				       .tbat_max = 571,
				       .tbat_min = -15,
				       .is_charging = true};
	}
};

TEST_P(ComposeTest, TextOfEachEvent)
{
	const ComposeCase &c = GetParam();
	char buf[QE_DFS_REPORT_TEXT_SIZE];
	// A non-zero filler makes bytes the composer leaves untouched visible; the check after the
	// terminator would otherwise depend on what the stack held.
	std::fill(std::begin(buf), std::end(buf), '#');
	ASSERT_TRUE(qe_dfs_compose_report(c.n, buf));
	EXPECT_STREQ(buf, c.text);
	EXPECT_TRUE(std::all_of(buf + strlen(buf), std::end(buf), [](char ch) { return ch == 0; }))
		<< "the buffer is zero-filled";
	EXPECT_THAT(log_texts(),
		    ElementsAre("CHG:DFX: report " + std::string(qe_dfx_chg_report_text[c.n].label) + "\n"));
}

// Event 0 has no row because composing it fails; PlaceholderHasNoReport covers it. The event
// number becomes the test name suffix, as in Event16, so each number may appear only once.
INSTANTIATE_TEST_SUITE_P(
	EveryReportedEvent, ComposeTest,
	::testing::Values(ComposeCase{1, "chgErrInfo:pdAuthFail,adapterId:2717"},
			  ComposeCase{2, "chgErrInfo:noneStandartChg"}, ComposeCase{3, "chgErrInfo:corrosionDischarge"},
			  ComposeCase{4, "chgErrInfo:lpdDischarge"}, ComposeCase{5, "chgErrInfo:CpIbusOcp"},
			  ComposeCase{6, "chgErrInfo:CpIbatOcp"},
			  ComposeCase{7, "chgStatInfo:chgBattCycle,cycleCnt:300"},
			  ComposeCase{8, "chgErrInfo:SocNotFull,vbat:4380000,soc:98,rsoc:97"},
			  ComposeCase{9, "chgErrInfo:fgI2cErr"}, ComposeCase{10, "chgErrInfo:CpI2CErr,masterOk:1"},
			  ComposeCase{11, "chgErrInfo:BattLinkerAbsent"}, ComposeCase{12, "chgErrInfo:BattAuthFail"},
			  ComposeCase{13, "chgErrInfo:lpdDischargeReset"},
			  ComposeCase{14, "chgErrInfo:NotChgInLowTemp,tbat:565"},
			  ComposeCase{15, "chgErrInfo:NotChgInHighTemp,tbat:565"},
			  ComposeCase{16, "chgStatInfo:TbatHot,tbat:565,tbatMax:57,isCharging:1,tboard:320"},
			  ComposeCase{17, "chgStatInfo:TbatCold,tbat:565,tbatMin:-1,isCharging:1,tboard:320"}),
	[](const auto &tp) { return "Event" + std::to_string(tp.param.n); });

class WorkerTest : public ModuleTest {
protected:
	void compose(u32 n, char *buf) { ASSERT_TRUE(qe_dfs_compose_report(n, buf)); }
};

TEST_F(WorkerTest, TemperaturesDivideTowardZero)
{
	char buf[QE_DFS_REPORT_TEXT_SIZE];
	// 559 tells truncation from rounding: 559 / 10 gives 55, not 56. Likewise -15 / 10 gives -1,
	// where rounding down would give -2. Adapter 171 shows that the hex digits are lowercase and
	// carry no prefix.
	dfx_data.tbat_max = 559;
	dfx_data.tbat_min = -15;
	dfx_data.adapter_id = 171;
	compose(16, buf);
	EXPECT_NE(std::string(buf).find(",tbatMax:55,"), std::string::npos) << buf;
	compose(17, buf);
	EXPECT_NE(std::string(buf).find(",tbatMin:-1,"), std::string::npos) << buf;
	compose(1, buf);
	EXPECT_STREQ(buf, "chgErrInfo:pdAuthFail,adapterId:ab");
}

TEST_F(WorkerTest, PlaceholderHasNoReport)
{
	char buf[QE_DFS_REPORT_TEXT_SIZE];
	EXPECT_FALSE(qe_dfs_compose_report(0, buf));
	// The label is logged before the event proves to have no text, so a failed compose leaves two
	// lines, the second at error level 3.
	EXPECT_THAT(log_texts(), ElementsAre("CHG:DFX: report DEFAULT_TEXT\n", "CHG:DFX: unknown type to report\n"));
	EXPECT_EQ(log_records()[1].level, 3);
}

class PassTest : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		make_state();
		WRITE_ONCE(dfs_info->charger_online, 1);
	}
	// Sets the bit without the notifier, so no wake request or notifier log line gets mixed into
	// what a pass does.
	void pending(u32 n) { set_bit(n, dfs_info->evt_pending); }
	void pass() { qe_dfs_work_report_event(dfs_info); }
	std::vector<s32> codes() const
	{
		std::vector<s32> out;
		for (const auto &r : records())
			out.push_back(r.code);
		return out;
	}
};

TEST_F(PassTest, DisabledEventStaysPendingThroughPasses)
{
	pending(2);
	clear_bit(2, dfs_info->evt_enabled);
	pass();
	pass();
	EXPECT_TRUE(bit(dfs_info->evt_pending, 2));
	EXPECT_TRUE(records().empty());
	// A disabled event is skipped before its own "evt:" lines, so each pass logs nothing but its
	// opening.
	EXPECT_THAT(log_texts(), ElementsAre("start. \n", "start. \n"));
}

TEST_F(PassTest, RefusedEventLosesItsPendingBitWithoutUpload)
{
	pending(3);
	WRITE_ONCE(dfs_info->charger_online, 0);
	pending(2); // online only: refused, stays enabled
	pass();
	EXPECT_EQ(pending_word(), 0ul);
	EXPECT_TRUE(records().empty());
	// Both refusals clear the pending bit, but they differ in what follows: event 3 is also
	// disabled, while event 2 can be reported once it is raised again.
	EXPECT_FALSE(bit(dfs_info->evt_enabled, 3));
	EXPECT_TRUE(bit(dfs_info->evt_enabled, 2));
}

TEST_F(PassTest, PendingEventsGoInAscendingOrderInOnePass)
{
	dfx_data.cycle_cnt = 100;
	// Marked as 16, 2, 7 but uploaded as 2, 7, 16, so bit order decides, not arrival order.
	pending(16);
	pending(2);
	pending(7);
	pass();
	EXPECT_THAT(codes(), ElementsAre(909002001, 909003001, 909009001));
	EXPECT_EQ(pending_word(), 0ul);
	const auto texts = log_texts();
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "start. \n"), 1);
}

TEST_F(PassTest, AdmittedPlaceholderIsNotUploaded)
{
	dfs_evt_conds[0].evt = 0; // a table that admits event 0
	pending(0);
	pass();
	EXPECT_TRUE(records().empty());
	const auto texts = log_texts();
	EXPECT_NE(std::find(texts.begin(), texts.end(), "CHG:DFX: unknown type to report\n"), texts.end());
	// The pending bit goes even though composing failed, so the event is not retried on every
	// later pass.
	EXPECT_FALSE(bit(dfs_info->evt_pending, 0));
}

TEST_F(PassTest, OneEventEndToEndLogsEveryStepInOrder)
{
	ASSERT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), 1);
	// Drops whatever the notifier logged, leaving only the pass's lines for the exact match below.
	clear_log();
	pass();
	EXPECT_THAT(log_texts(), ElementsAre("start. \n", " evt:2 Start. \n", "evt:2 condition: 1 0 1 1 0  \n",
					     " evt:2 conds_met:1 end. \n", "CHG:DFX: report noneStandartChg\n",
					     "[CHG_DFX] key:chgErrInfo\n", "[CHG_DFX] value:noneStandartChg\n",
					     "code:909002001 key:chgErrInfo value:noneStandartChg \n"));
	ASSERT_EQ(records().size(), 1u);
	EXPECT_EQ(records()[0].fields,
		  (std::vector<host::TeventField>{{"chgErrInfo", std::string("noneStandartChg")}}));
}

TEST_F(PassTest, AllocatesOnlyTheEventRecord)
{
	dfx_data.cycle_cnt = 300;
	for (u32 n : {2u, 7u, 8u, 11u, 14u, 15u, 16u, 17u})
		pending(n);
	// The running total also catches a block allocated and freed within the pass, which the live
	// count alone would miss.
	const u64 before = host::mem_total_allocs();
	pass();
	EXPECT_EQ(records().size(), 8u);
	EXPECT_EQ(host::mem_total_allocs(), before) << "the pass and the upload allocate nothing through kmalloc";
	EXPECT_EQ(host::mem_live_blocks(), 1u) << "only the state record";
}

// The real thread loop, started as start-up starts it.
class WorkerThreadTest : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		make_state();
		WRITE_ONCE(dfs_info->charger_online, 1);
		task_struct *task = kthread_create_on_node(qe_dfs_work_thread, dfs_info, NUMA_NO_NODE, "qe_dfs_task");
		ASSERT_FALSE(IS_ERR(task));
		// Stored before the wake-up so that the state already names its thread when the worker
		// first runs.
		dfs_info->task = task;
		wake_up_process(task);
	}
	long passes() const
	{
		const auto texts = log_texts();
		// The thread logs this same line once before its loop, so the count is one more than the
		// passes unless the log was cleared after start-up.
		return std::count(texts.begin(), texts.end(), "start. \n");
	}
};

TEST_F(WorkerThreadTest, SleepsUntilAnEventThenRunsOnePass)
{
	EXPECT_EQ(passes(), 1) << "only the thread's own opening line";
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), 1);
	EXPECT_EQ(passes(), 2);
	EXPECT_EQ(records().size(), 1u);
	EXPECT_EQ(atomic_read(&dfs_info->wake_req), 0);
}

TEST_F(WorkerThreadTest, EventMarkedDuringAPassCausesExactlyOneMorePass)
{
	// The second event arrives while the first is being uploaded, when the worker is awake. Its
	// wake request must not be lost, nor cause two extra passes: one opening line plus two passes
	// makes three.
	host::sched_preempt_at(host::PreemptPoint::kTeventWrite,
			       [] { EXPECT_EQ(qe_dfs_chain_notify(nullptr, 11, nullptr), 1); });
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), 1);
	EXPECT_EQ(passes(), 1 + 2);
	std::vector<s32> codes;
	for (const auto &r : records())
		codes.push_back(r.code);
	EXPECT_THAT(codes, ElementsAre(909002001, 909005003));
}

TEST_F(WorkerThreadTest, StopRunsOneLastPassThatReportsWhatIsPending)
{
	set_bit(2, dfs_info->evt_pending); // accepted, the worker not yet woken
	// Removes the thread's opening line, so the count of 1 below is the last pass alone.
	clear_log();
	qe_dfs_release_info(); // stops the thread and frees the state
	EXPECT_EQ(dfs_info, nullptr);
	EXPECT_EQ(passes(), 1);
	ASSERT_EQ(records().size(), 1u);
	EXPECT_EQ(records()[0].code, 909002001);
}

TEST_F(WorkerThreadTest, StopDuringAPassStillReportsWhatWasMarkedAfterItsTurn)
{
	// Kept in a local because the hook captures by reference and runs inside the notify call
	// below, while this frame is still alive.
	task_struct *worker = dfs_info->task;
	host::sched_preempt_at(host::PreemptPoint::kTeventWrite, [&] {
		// Event 2's turn in this pass is over: accepted now, it waits
		// for the next pass, and the stop comes before that.
		set_bit(2, dfs_info->evt_pending);
		atomic_set(&dfs_info->wake_req, 1);
		EXPECT_EQ(kthread_stop(worker), 0);
	});
	EXPECT_EQ(qe_dfs_chain_notify(nullptr, 11, nullptr), 1);
	// A pointer left here would make a later release stop the same thread a second time.
	dfs_info->task = nullptr; // reaped by the stop above

	std::vector<s32> codes;
	for (const auto &r : records())
		codes.push_back(r.code);
	// Event 2 following 11 reverses the ascending order of a single pass, which shows it was
	// reported by a further pass after the stop request.
	EXPECT_THAT(codes, ElementsAre(909005003, 909002001));
	EXPECT_EQ(host::kthread_live_count(), 0u);
}

int worker_result;
int run_worker_and_keep_result(void *data)
{
	// Keeps the loop's own return value apart from that of `kthread_stop`; the -1 set beforehand
	// shows whether the loop ran and returned at all.
	worker_result = qe_dfs_work_thread(data);
	return worker_result;
}

TEST_F(ModuleTest, ThreadReturnsZeroWhenStopped)
{
	make_state();
	worker_result = -1;
	task_struct *task = kthread_create_on_node(run_worker_and_keep_result, dfs_info, NUMA_NO_NODE, "w");
	ASSERT_FALSE(IS_ERR(task));
	wake_up_process(task);
	EXPECT_EQ(kthread_stop(task), 0);
	EXPECT_EQ(worker_result, 0);
	EXPECT_THAT(log_texts(), ElementsAre("start. \n", "start. \n")) << "opening line, then the last pass";
}

} // namespace
} // namespace qe::test
