// SPDX-License-Identifier: GPL-2.0-only
// Start-up and shutdown, with the module's objects linked in so the state
// pointer can be seen.
#include <platform/charger_events.h>
#include <qe_host/chain.h>
#include <qe_host/fault.h>
#include <qe_host/memory.h>
#include <qe_host/sched.h>

#include <optional>
#include <tuple>

#include "core/qe_dfs_chain.h"
#include "module/qe_smart_chg.h"
#include "module_fixture.h"

namespace qe::test {
namespace {

using ::testing::ElementsAre;

class StartupTest : public ModuleTest {
protected:
	void TearDown() override
	{
		// Also runs after tests that unloaded the module themselves or whose start failed, so
		// cleanup_module has to cope with a second call and with a null dfs_info.
		cleanup_module();
		EXPECT_EQ(dfs_info, nullptr);
		ModuleTest::TearDown();
	}
};

struct FailureRow {
	const char *name;
	// A plain function pointer, so the lambdas in the table cannot capture anything.
	void (*inject)();
	std::vector<std::string> log;
	std::vector<int> levels;
	bool inert; // dfs_info null, nothing subscribed, no worker
};

class StartupFailureTest : public StartupTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(StartupFailureTest, InitReturnsZeroAndLeavesTheStatedModule)
{
	const FailureRow &row = GetParam();
	// Must precede the injection: some rows remove this supply or its online value, and setting
	// the value afterwards would work against the fault.
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, 0);
	row.inject();

	// Start-up reports success even when it failed, so the outcome has to be read from the log and
	// from what is left behind.
	EXPECT_EQ(init_module(), 0);

	EXPECT_EQ(log_texts(), row.log);
	std::vector<int> levels;
	for (const auto &r : log_records())
		levels.push_back(r.level);
	EXPECT_EQ(levels, row.levels);
	// The checks from here to the block count stand or fall together: state, both subscriptions,
	// the worker and one memory block all exist, or none does. A start that fails halfway has to
	// undo the steps before it.
	EXPECT_EQ(dfs_info == nullptr, row.inert);
	EXPECT_EQ(host::chain_subscriber_count(), row.inert ? 0u : 1u);
	EXPECT_EQ(host::psy_subscriber_count(), row.inert ? 0u : 1u);
	EXPECT_EQ(host::kthread_live_count(), row.inert ? 0u : 1u);
	EXPECT_EQ(host::mem_live_blocks(), row.inert ? 0u : 1u);
	EXPECT_EQ(host::psy_references(), 0u);
	// An inert module turns every event away.
	if (row.inert) {
		EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), -22);
	}
}

// Opening lines of a start that gets past the allocation with the charger offline. The second
// "Start." comes after the allocation, which is why the StateNotAllocated row has just one.
const std::vector<std::string> kStateUp = {"Start. \n", "Start. \n", "charger_online:0 \n"};

// Takes head by value, so appending to it leaves the shared kStateUp unchanged for the other rows.
std::vector<std::string> lines(std::vector<std::string> head, std::vector<std::string> tail)
{
	head.insert(head.end(), tail.begin(), tail.end());
	return head;
}

// A missing supply or an unreadable online value is not fatal: the module starts with
// charger_online 0. A failed allocation, thread creation or either subscription leaves it inert,
// although init still returns 0.
INSTANTIATE_TEST_SUITE_P(
	FailureTable, StartupFailureTest,
	::testing::Values(
		FailureRow{"StateNotAllocated",
			   [] { host::fail_next(host::FaultPoint::kKmalloc, 1); },
			   {"Start. \n", "init_qe_dfs_info failed to alloc memory for dfs_info"},
			   {6, 3},
			   true},
		FailureRow{"PrimaryChgMissing",
			   [] { host::psy_remove("primary_chg"); },
			   {"Start. \n", "Start. \n", "get primary_chg fail! \n", "charger_online:0 \n", "start. \n"},
			   {6, 6, 3, 6, 6},
			   false},
		FailureRow{"OnlineReadFails",
			   [] { host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, std::nullopt); },
			   lines(kStateUp, {"start. \n"}),
			   {6, 6, 6, 6},
			   false},
		FailureRow{"WorkerNotCreated",
			   [] { host::fail_next(host::FaultPoint::kKthreadCreate, 1); },
			   lines(kStateUp, {"Failed to start update thread\n"}),
			   {6, 6, 6, 3},
			   true},
		// the worker stopped by the teardown runs its last pass
		FailureRow{"ChainRefused",
			   [] { host::fail_next(host::FaultPoint::kChainRegister, 1); },
			   lines(kStateUp, {"start. \n", "Fail to retister notifier!\n", "start. \n"}),
			   {6, 6, 6, 6, 3, 6},
			   true},
		FailureRow{"PsyRefused",
			   [] { host::fail_next(host::FaultPoint::kPsyRegNotifier, 1); },
			   lines(kStateUp, {"start. \n", "Fail to retister charger psy notifier!\n", "start. \n"}),
			   {6, 6, 6, 6, 3, 6},
			   true}),
	[](const auto &tp) { return std::string(tp.param.name); });

// ONLINE 2 is a charger online under programmable control, online all the same.
class ChargerAtLoadTest : public StartupTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChargerAtLoadTest, ChargerPresentAtLoad)
{
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, GetParam());
	EXPECT_EQ(init_module(), 0);
	EXPECT_THAT(log_texts(), ElementsAre("Start. \n", "Start. \n", "charger_online:1 \n", "start. \n"));
	ASSERT_NE(dfs_info, nullptr);
	EXPECT_EQ(dfs_info->charger_online, 1);
	EXPECT_EQ(host::psy_references(), 0u) << "the probe's reference is put";
	EXPECT_EQ(host::kthread_names(), std::vector<std::string>{"qe_dfs_task"});
	EXPECT_EQ(dfs_info->evt_enabled[0], ~0ul);
	EXPECT_EQ(pending_word(), 0ul);
}

INSTANTIATE_TEST_SUITE_P(OnlineValues, ChargerAtLoadTest, ::testing::Values(1, 2));

// The charger plugged or unplugged after the probe read it and before the
// power-supply subscription exists (`missed`): its notification reaches
// nobody, so the module reads the state again once subscribed, and handles
// a plug-out it missed as a plug-out.  A change while it reads again
// (`during`) reaches the watcher, which runs meanwhile (notifications come
// from a workqueue while the load goes on) and stores what it read: the
// later of the two decides, so the recheck must not overwrite it.
struct LoadWindowRow {
	const char *name;
	int at_probe;
	std::optional<int> missed;
	std::optional<int> during;
	std::vector<std::string> log; // with `during` at the recheck's own read

	int last() const { return during.value_or(missed.value_or(at_probe)); }
};

// Found by GoogleTest through argument-dependent lookup; without it a failing row would be printed
// as raw bytes.
void PrintTo(const LoadWindowRow &row, std::ostream *os)
{
	*os << row.name;
}

const std::vector<std::string> kUpOnline = {"Start. \n", "Start. \n", "charger_online:1 \n", "start. \n"};
const std::vector<std::string> kUpOffline = {"Start. \n", "Start. \n", "charger_online:0 \n", "start. \n"};
const std::string kWatcherRuns = "Receive power supply change from [primary_chg] \n";

const std::vector<LoadWindowRow> kLoadWindowRows = {
	// no change inside the recheck
	{"PlugOut", 1, 0, {}, lines(kUpOnline, {"Start. \n"})},
	{"PlugIn", 0, 1, {}, kUpOffline},
	{"Unchanged", 1, {}, {}, kUpOnline},
	{"UnchangedOffline", 0, {}, {}, kUpOffline},
	// a change inside it, seen by the watcher
	{"UnplugDuring", 1, {}, 0, lines(kUpOnline, {kWatcherRuns, "Start. \n"})},
	{"PlugInDuring", 0, {}, 1, lines(kUpOffline, {kWatcherRuns})},
	{"MissedPlugInUnplugDuring", 0, 1, 0, lines(kUpOffline, {kWatcherRuns, "Start. \n"})},
	{"MissedUnplugPlugInDuring", 1, 0, 1, lines(kUpOnline, {kWatcherRuns})},
};

void set_online(int online)
{
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, online);
	host::psy_changed("primary_chg");
}

class LoadWindowTest : public StartupTest {
protected:
	// The charger state the load ended with, as the gate sees it too: an
	// online-only event (2) is reported only while a charger is in.
	void expect_charger(int online)
	{
		ASSERT_NE(dfs_info, nullptr);
		EXPECT_EQ(dfs_info->charger_online, online);
		const size_t before = records().size();
		EXPECT_EQ(qe_dfs_chain_notify(nullptr, 2, nullptr), 1);
		host::sched_settle();
		EXPECT_EQ(records().size() - before, online ? 1u : 0u) << "event 2 with the charger at " << online;
		EXPECT_EQ(host::psy_references(), 0u);
	}
};

class LoadWindowReadTest : public LoadWindowTest, public ::testing::WithParamInterface<LoadWindowRow> {};

// The missed change lands at the probe's read (nobody is subscribed yet);
// from inside it, a second preemption at the next property read, which is
// the recheck's, delivers the change during it.
TEST_P(LoadWindowReadTest, TheLaterOfRecheckAndWatcherDecides)
{
	const LoadWindowRow &row = GetParam();
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, row.at_probe);
	bool delivered = false;
	host::sched_preempt_at(host::PreemptPoint::kPsyPropertyRead, [&] {
		if (row.missed)
			set_online(*row.missed);
		if (row.during)
			host::sched_preempt_at(host::PreemptPoint::kPsyPropertyRead, [&] {
				set_online(*row.during);
				delivered = true;
			});
	});
	EXPECT_EQ(init_module(), 0);
	EXPECT_EQ(delivered, row.during.has_value());
	EXPECT_EQ(log_texts(), row.log);
	expect_charger(row.last());
}

INSTANTIATE_TEST_SUITE_P(Changes, LoadWindowReadTest, ::testing::ValuesIn(kLoadWindowRows),
			 [](const auto &tp) { return std::string(tp.param.name); });

// The same changes at every platform call of the load from the probe's read
// on (the n-th call after it), the recheck's each included: before the
// subscription the change is missed and the recheck finds it, after it the
// watcher sees it; either way the load ends with the charger as left.
// kLoadWindowCalls reaches past the load's last call, which the last
// row's n checks.
constexpr int kLoadWindowCalls = 24;

class LoadWindowCallTest : public LoadWindowTest,
			   public ::testing::WithParamInterface<std::tuple<LoadWindowRow, int>> {};

TEST_P(LoadWindowCallTest, TheLaterOfRecheckAndWatcherDecides)
{
	const LoadWindowRow &row = std::get<0>(GetParam());
	const int n = std::get<1>(GetParam());
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, row.at_probe);
	bool delivered = false;
	host::sched_preempt_at(host::PreemptPoint::kPsyPropertyRead, [&] {
		if (row.missed)
			set_online(*row.missed);
		host::sched_preempt_at_call(static_cast<unsigned>(n), [&] {
			set_online(*row.during);
			delivered = true;
		});
	});
	EXPECT_EQ(init_module(), 0);
	host::sched_preempt_at_call(1, nullptr);
	if (n == kLoadWindowCalls) {
		EXPECT_FALSE(delivered) << "the load has more calls than kLoadWindowCalls";
	}
	if (!delivered)
		set_online(*row.during);
	expect_charger(row.last());
}

std::vector<LoadWindowRow> changing_during()
{
	std::vector<LoadWindowRow> rows;
	for (const LoadWindowRow &row : kLoadWindowRows)
		if (row.during)
			rows.push_back(row);
	return rows;
}

INSTANTIATE_TEST_SUITE_P(Changes, LoadWindowCallTest,
			 ::testing::Combine(::testing::ValuesIn(changing_during()),
					    ::testing::Range(1, kLoadWindowCalls + 1)),
			 [](const auto &tp) {
				 return std::string(std::get<0>(tp.param).name) + "_AtCall" +
					std::to_string(std::get<1>(tp.param));
			 });

TEST_F(StartupTest, UnloadWithdrawsBothSubscriptionsBeforeTheLastPass)
{
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, 1);
	ASSERT_EQ(init_module(), 0);
	set_bit(11, dfs_info->evt_pending); // accepted, worker not yet woken
	// 99 cannot be a real count here, so the zeros expected below prove that the hook ran and
	// found both subscriptions gone.
	size_t chain_at_last_pass = 99, psy_at_last_pass = 99;
	// Fires while the worker writes the record for event 11, which is during the last pass that
	// unloading triggers. A subscription still alive then could mark events that no later pass
	// would report.
	host::sched_preempt_at(host::PreemptPoint::kTeventWrite, [&] {
		chain_at_last_pass = host::chain_subscriber_count();
		psy_at_last_pass = host::psy_subscriber_count();
	});
	clear_log();

	cleanup_module();

	EXPECT_EQ(dfs_info, nullptr);
	ASSERT_EQ(records().size(), 1u);
	EXPECT_EQ(records()[0].code, 909005003);
	EXPECT_EQ(chain_at_last_pass, 0u);
	EXPECT_EQ(psy_at_last_pass, 0u);
	EXPECT_EQ(host::kthread_live_count(), 0u);
	EXPECT_EQ(host::mem_live_blocks(), 0u);
}

TEST_F(StartupTest, UnloadAfterFailedStartWithdrawsNothingMore)
{
	host::fail_next(host::FaultPoint::kChainRegister, 1);
	// Because init returned 0 the module counts as loaded, so its cleanup runs later even though
	// the start was rolled back.
	ASSERT_EQ(init_module(), 0);
	cleanup_module(); // must not withdraw a block that was never subscribed
	EXPECT_TRUE(host::leaks().misuse.empty());
}

} // namespace
} // namespace qe::test
