// SPDX-License-Identifier: GPL-2.0-only
// The whole module free-running under load: many threads calling the
// intake with any event number, payload or none, while other threads change
// every supply, each supply from two threads (temperatures over every
// threshold, full and not, cycle counts, chargers plugged and unplugged so
// resets race with passes), the worker reports, and the module is loaded
// after all of it began and unloaded while it goes on.  Before the unload
// every thread pauses until the worker sleeps: an idle point.  The trace of
// each round (stress_trace.h) must show no accepted event lost, none still
// pending at the idle point, no decision or record without an accepted
// event, none twice, every record well formed, and the charger state the
// one the module's stores of it leave; after each unload nothing may be
// left.
//
// QE_STRESS_CALLS sets the number of intake calls (default kDefaultCalls),
// QE_STRESS_SEED the seed.  A watchdog ends the process, naming the threads
// that made no progress, if any of them is stuck for kWatchdogPeriod.
#include <qe_host/chain.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/loader.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>
#include <qe_host/world.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "platform_fixture.h"
#include <stress/stress_trace.h>

#include "charger_online.h"
#include "test_env.h"

namespace qe::test {
namespace {

using stress::Trace;

constexpr int kIntakeThreads = 8;
constexpr int kCallsPerThreadRound = 1000;
constexpr unsigned long kDefaultCalls = 12 * kIntakeThreads * kCallsPerThreadRound;
constexpr std::chrono::seconds kWatchdogPeriod{20};
constexpr ktime_t kSecond = 1'000'000'000;

// What the supply threads feed in.
constexpr int kTemps[] = {-100, -1, 0, 1, 50, 99, 100, 250, 450, 451, 500, 559, 560, 700};
constexpr int kBatteryStatus[] = {POWER_SUPPLY_STATUS_CHARGING, POWER_SUPPLY_STATUS_FULL,
				  POWER_SUPPLY_STATUS_NOT_CHARGING, POWER_SUPPLY_STATUS_DISCHARGING};
constexpr int kCapacities[] = {95, 99, 100};
constexpr int kVoltages[] = {3'900'000, 4'380'000};
constexpr int kCycles[] = {299, 300, 301, 400, 500};
constexpr int kBoardTemps[] = {300, 320, 450};
constexpr unsigned long kBadNumbers[] = {18, 19, 63, 64, 1000, 1UL << 32, ~0UL};

stress::Expect expected()
{
	const host::World world;
	stress::Expect x;
	x.temps = {std::begin(kTemps), std::end(kTemps)};
	x.temps.insert({0, world.battery->temp});
	x.tboards = {std::begin(kBoardTemps), std::end(kBoardTemps)};
	x.tboards.insert({0, *world.bms_temp});
	x.cycles = {std::begin(kCycles), std::end(kCycles)};
	x.cycles.insert({0, world.battery->cycle_count});
	x.voltages = {std::begin(kVoltages), std::end(kVoltages)};
	x.voltages.insert({0, world.battery->voltage_uv});
	x.capacities = {std::begin(kCapacities), std::end(kCapacities)};
	x.capacities.insert({0, world.battery->capacity});
	x.raw_socs = {0, world.raw_soc};
	return x;
}

// A thread the watchdog watches: what it is doing and how far it got.
struct Participant {
	explicit Participant(std::string n) : name(std::move(n)) {}
	void at(const char *what)
	{
		doing.store(what);
		progress.fetch_add(1);
	}

	const std::string name;
	std::atomic<const char *> doing{"idle"};
	std::atomic<std::uint64_t> progress{0};
};

// Waits out its period again and again (the suite's one timed wait); when a
// participant that is not just waiting for others made no progress over a
// whole period, it names every participant that made none, shows the
// report thread's last lines and ends the process, as a hung test would
// otherwise hang the suite.
class Watchdog {
public:
	Watchdog(std::vector<Participant *> watched, Trace &trace)
	    : watched_(std::move(watched)), trace_(trace), thread_([this] { watch(); })
	{
	}
	~Watchdog()
	{
		{
			std::lock_guard<std::mutex> guard(mutex_);
			stop_ = true;
		}
		stopped_.notify_one();
		thread_.join();
	}

private:
	static bool waiting(const char *doing) { return std::string_view(doing).starts_with("waiting"); }

	void watch()
	{
		std::vector<std::uint64_t> seen(watched_.size());
		std::unique_lock<std::mutex> lock(mutex_);
		while (!stop_) {
			for (std::size_t i = 0; i < watched_.size(); i++)
				seen[i] = watched_[i]->progress.load();
			if (stopped_.wait_for(lock, kWatchdogPeriod, [this] { return stop_; }))
				return;
			std::string states;
			bool blocked = false;
			for (std::size_t i = 0; i < watched_.size(); i++) {
				const char *doing = watched_[i]->doing.load();
				const bool stuck = watched_[i]->progress.load() == seen[i] &&
						   std::string_view(doing) != "idle";
				blocked = blocked || (stuck && !waiting(doing));
				states += "  " + watched_[i]->name + ": " + doing + (stuck ? " (STUCK)\n" : "\n");
			}
			if (blocked) {
				std::fprintf(stderr,
					     "stress watchdog: a thread made no progress in %lld s:\n%sthe report "
					     "thread (qe_dfs_task) last logged:\n%s",
					     static_cast<long long>(kWatchdogPeriod.count()), states.c_str(),
					     trace_.worker_tail().c_str());
				std::fflush(nullptr);
				std::_Exit(EXIT_FAILURE);
			}
		}
	}

	std::vector<Participant *> watched_;
	Trace &trace_;
	std::mutex mutex_;
	std::condition_variable stopped_;
	bool stop_ = false;
	std::thread thread_;
};

// Where every thread pauses: after its first eighth of calls until the
// module is loaded (the calls before race with the load), and before the
// unload until all have gathered and the test thread lets them go on.
struct UnloadPoint {
	explicit UnloadPoint(std::ptrdiff_t threads) : gathered(threads) {}
	std::latch loaded{1};
	void pause()
	{
		gathered.arrive_and_wait();
		resume.wait();
	}

	std::latch gathered;
	std::latch resume{1};
};

class StressTest : public PlatformTest {
protected:
	StressTest() : PlatformTest(host::Options{.mode = host::SchedMode::kFreeRunning}) {}

	void TearDown() override
	{
		module_.reset();
		PlatformTest::TearDown();
	}

	// One intake thread: any event number, with a payload naming the call,
	// one without a sender, or none.
	void intake(Participant &me, std::uint64_t seed, UnloadPoint &unload_point)
	{
		std::mt19937_64 rng(seed);
		char sender[32];
		for (int i = 0; i < kCallsPerThreadRound; i++) {
			const unsigned long event = rng() % 4 ? rng() % stress::kEvents : pick(rng, kBadNumbers);
			dfs_chain_msg msg{};
			msg.adapter_id = static_cast<s32>(rng());
			msg.master_ok = static_cast<s32>(rng() % 2);
			std::snprintf(sender, sizeof sender, "%s.%d", me.name.c_str(), i);
			const int form = static_cast<int>(rng() % 3);
			msg.sender = form == 0 ? sender : nullptr;
			Trace::announce_call(event, msg.sender);
			me.at("in chain_notify()");
			const int result = host::chain_notify(event, form == 2 ? nullptr : &msg);
			trace_->call_done(result);
			me.at("between calls");
			if (i == kCallsPerThreadRound / 8) {
				me.at("waiting for the load");
				unload_point.loaded.wait();
			}
			if (i == kCallsPerThreadRound * 3 / 4) {
				me.at("waiting for the unload point");
				unload_point.pause();
			}
		}
		me.at("idle");
	}

	// One supply thread: `step` sets properties and names the supply to
	// deliver, which is then delivered.
	template <typename Step> void supply(Participant &me, std::uint64_t seed, Step step, UnloadPoint &unload_point)
	{
		std::mt19937_64 rng(seed);
		for (int i = 0; i < kCallsPerThreadRound / 2; i++) {
			const char *name = step(rng);
			me.at("in psy_changed()");
			host::psy_changed(name);
			trace_->mark();
			me.at("between changes");
			if (i == kCallsPerThreadRound / 2 / 8) {
				me.at("waiting for the load");
				unload_point.loaded.wait();
			}
			if (i == kCallsPerThreadRound / 2 * 3 / 4) {
				me.at("waiting for the unload point");
				unload_point.pause();
			}
		}
		me.at("idle");
	}

	static const char *battery_step(std::mt19937_64 &rng)
	{
		static constexpr ktime_t kAdvance[] = {0, kSecond, 100 * kSecond, 301 * kSecond};
		host::psy_set("battery", POWER_SUPPLY_PROP_TEMP, pick(rng, kTemps));
		host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, pick(rng, kBatteryStatus));
		host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, pick(rng, kCapacities));
		host::psy_set("battery", POWER_SUPPLY_PROP_VOLTAGE_NOW, pick(rng, kVoltages));
		if (rng() % 4 == 0)
			host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, pick(rng, kCycles));
		host::clock_advance_ns(pick(rng, kAdvance));
		return "battery";
	}

	static const char *usb_step(std::mt19937_64 &rng)
	{
		host::psy_set("usb", POWER_SUPPLY_PROP_ONLINE, rng() % 8 ? 1 : 0);
		return "usb";
	}

	static const char *primary_step(std::mt19937_64 &rng)
	{
		static constexpr int kStatus[] = {POWER_SUPPLY_STATUS_CHARGING, POWER_SUPPLY_STATUS_NOT_CHARGING,
						  POWER_SUPPLY_STATUS_DISCHARGING};
		static constexpr host::ChargerAnswer kAnswers[] = {
			host::ChargerAnswer::kEnabled, host::ChargerAnswer::kEnabled, host::ChargerAnswer::kDisabled,
			host::ChargerAnswer::kFails};
		host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, pick(rng, kStatus));
		host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, rng() % 10 ? 1 : 0);
		host::charger_set("primary_chg", pick(rng, kAnswers));
		return "primary_chg";
	}

	static const char *board_step(std::mt19937_64 &rng)
	{
		if (rng() % 2) {
			host::psy_set("bms", POWER_SUPPLY_PROP_TEMP, pick(rng, kBoardTemps));
			return "bms";
		}
		host::psy_set("mtk-master-charger", POWER_SUPPLY_PROP_ONLINE, rng() % 8 ? 1 : 0);
		return "mtk-master-charger";
	}

	std::unique_ptr<Trace> trace_;
	std::unique_ptr<host::LoadedModule> module_;
};

TEST_F(StressTest, NoAcceptedEventIsLostAndNoRecordComesOfNothing)
{
	const std::optional<unsigned long> calls_set = env_number("QE_STRESS_CALLS", kDefaultCalls);
	const std::optional<unsigned long> seed_set = env_number("QE_STRESS_SEED", std::random_device{}());
	ASSERT_TRUE(calls_set && *calls_set > 0) << "QE_STRESS_CALLS: want a positive decimal";
	ASSERT_TRUE(seed_set) << "QE_STRESS_SEED: want a decimal";
	const unsigned long calls = *calls_set;
	const std::uint64_t seed = *seed_set;
	const unsigned long per_round = kIntakeThreads * kCallsPerThreadRound;
	const unsigned long rounds = (calls + per_round - 1) / per_round;
	SCOPED_TRACE("QE_STRESS_SEED=" + std::to_string(seed));

	host::world_set_up();
	host::psy_set("mtk-master-charger", POWER_SUPPLY_PROP_ONLINE, 1);
	trace_ = std::make_unique<Trace>();
	const stress::Expect expect = expected();

	Participant main_thread("test thread");
	std::vector<std::unique_ptr<Participant>> intakes;
	for (int t = 0; t < kIntakeThreads; t++)
		intakes.push_back(std::make_unique<Participant>("intake" + std::to_string(t)));
	// Two threads change each supply.
	Participant battery("battery"), usb("usb"), primary("primary_chg"), board("bms");
	Participant battery2("battery 2"), usb2("usb 2"), primary2("primary_chg 2"), board2("bms 2");
	std::vector<Participant *> watched = {&main_thread, &battery, &usb,	 &primary, &board,
					      &battery2,    &usb2,    &primary2, &board2};
	for (auto &p : intakes)
		watched.push_back(p.get());
	Watchdog watchdog(watched, *trace_);

	stress::Counts total;
	for (unsigned long round = 0; round < rounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		const std::uint64_t round_seed = seed + round * 64;

		// Every thread gathers when it made three quarters of its calls;
		// once the worker sleeps (an idle point) the rest arrive together
		// while the module is unloaded.
		constexpr int kSupplyThreads = 8;
		UnloadPoint unload_point(kIntakeThreads + kSupplyThreads + 1);
		std::vector<std::thread> threads;
		for (int t = 0; t < kIntakeThreads; t++)
			threads.emplace_back([&, t] {
				intake(*intakes[static_cast<std::size_t>(t)], round_seed + t, unload_point);
			});
		threads.emplace_back([&] { supply(battery, round_seed + 10, battery_step, unload_point); });
		threads.emplace_back([&] { supply(usb, round_seed + 11, usb_step, unload_point); });
		threads.emplace_back([&] { supply(primary, round_seed + 12, primary_step, unload_point); });
		threads.emplace_back([&] { supply(board, round_seed + 13, board_step, unload_point); });
		threads.emplace_back([&] { supply(battery2, round_seed + 14, battery_step, unload_point); });
		threads.emplace_back([&] { supply(usb2, round_seed + 15, usb_step, unload_point); });
		threads.emplace_back([&] { supply(primary2, round_seed + 16, primary_step, unload_point); });
		threads.emplace_back([&] { supply(board2, round_seed + 17, board_step, unload_point); });

		// Loaded while events and changes already arrive.
		main_thread.at("loading");
		module_ = std::make_unique<host::LoadedModule>();
		const int loaded = module_->init();
		trace_->mark();
		unload_point.loaded.count_down();
		ASSERT_EQ(loaded, 0);

		main_thread.at("waiting for the unload point");
		unload_point.gathered.arrive_and_wait();
		main_thread.at("waiting for the worker to sleep");
		ASSERT_TRUE(host::sched_wait_idle());
		trace_->idle(stress::charger_online(*module_));
		unload_point.resume.count_down();
		main_thread.at("unloading");
		module_.reset(); // while events still arrive
		trace_->mark();
		main_thread.at("waiting for the threads to end");
		for (std::thread &t : threads)
			t.join();

		main_thread.at("checking");
		const host::Leaks held = host::leaks();
		ASSERT_TRUE(held.clean()) << held.describe();
		const stress::Verdict verdict = stress::check(trace_->take(), expect, "round " + std::to_string(round));
		total += verdict.counts;
		ASSERT_EQ(verdict.fault_count, 0u) << ::testing::PrintToString(verdict.faults) << "\n"
						   << verdict.counts.describe();
	}
	main_thread.at("idle");
	std::printf("stress: %lu rounds: %s\n", rounds, total.describe().c_str());
	RecordProperty("counts", total.describe());

	// The run reached what it claims to check.
	EXPECT_EQ(total.calls, rounds * per_round);
	EXPECT_GT(total.accepted, 0u);
	EXPECT_GT(total.disabled_refused, 0u);
	EXPECT_GT(total.raised_accepted, 0u);
	EXPECT_GT(total.decided_after, 0u);
	EXPECT_GT(total.records, 0u);
	EXPECT_GT(total.resets, 2 * rounds) << "unplugs beside the load's own";
	EXPECT_GT(total.online_reads, 0u);
	EXPECT_GT(total.gated_after_unplug, 0u) << "admissions needing a charger, after an unplug";
}

// The checker on traces written by hand: it proves loss only where no
// interleaving explains the trace, and finds each kind of fault.
struct CheckerCase {
	const char *name;
	// thread, text; "=R" a call's result R, "=" a mark, "~" an idle point
	// ("~N": charger_online N there), "#" a record, "+" and "-" the lock
	// taken and given up, "read SUPPLY N" ONLINE read as N
	std::vector<std::pair<std::uint32_t, std::string>> lines;
	const char *fault; // a part of the first fault; nullptr: none
};

// kOther: a second caller; kWatcher2: a second supply's deliverer
constexpr std::uint32_t kCaller = 1, kWorker = 2, kWatcher = 3, kOther = 4, kLoader = 5, kWatcher2 = 6;

// Supply changes as the watcher makes them: a plug-in, and a plug-out with
// its reset under the lock.
const std::vector<std::pair<std::uint32_t, std::string>> kUnplugUsb = {
	{kWatcher2, "read usb 0"}, {kWatcher2, "Start. \n"}, {kWatcher2, "+"}, {kWatcher2, "-"}, {kWatcher2, "="}};
// The load up to its recheck's read: its first line, its reset, the probe
// (primary_chg offline) and its line.
const std::vector<std::pair<std::uint32_t, std::string>> kLoadOffline = {
	{kLoader, "Start. \n"}, {kLoader, "Start. \n"},		 {kLoader, "+"},
	{kLoader, "-"},		{kLoader, "read primary_chg 0"}, {kLoader, "charger_online:0 \n"}};

// The lines of `parts` one after the other.
std::vector<std::pair<std::uint32_t, std::string>>
lines_of(std::initializer_list<std::vector<std::pair<std::uint32_t, std::string>>> parts)
{
	std::vector<std::pair<std::uint32_t, std::string>> all;
	for (const auto &part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

// A pass admitting event 2, whose gate needs a charger online.
const std::vector<std::pair<std::uint32_t, std::string>> kAdmit2 = {{kWorker, "start. \n"},
								    {kWorker, "+"},
								    {kWorker, " evt:2 Start. \n"},
								    {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
								    {kWorker, " evt:2 conds_met:1 end. \n"},
								    {kWorker, "CHG:DFX: report noneStandartChg\n"},
								    {kWorker, "#"},
								    {kWorker, "-"}};
const std::vector<std::pair<std::uint32_t, std::string>> kAccept2 = {{kCaller, "Receive event:2 from [Unknow].\n"},
								     {kCaller, "=1"}};

const CheckerCase kCheckerCases[] = {
	{"a later pass decides the call's event",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:0 end. \n"}},
	 nullptr},
	{"the call's event is never decided",
	 {{kCaller, "Receive event:2 from [Unknow].\n"}, {kCaller, "=1"}},
	 "was lost"},
	{"the only decision is in a pass that began before the call",
	 {{kOther, "Receive event:0 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:0 Start. \n"},
	  {kCaller, "Receive event:7 from [Unknow].\n"},
	  {kWorker, "Can not match the condition for evet:0 , disable it!\n"},
	  {kWorker, " evt:0 conds_met:0 end. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"},
	  {kCaller, "=1"}},
	 "was lost"},
	{"that decision switched the event off while the call waited",
	 {{kOther, "Receive event:0 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kOther, "Receive event:2 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:0 Start. \n"},
	  {kCaller, "Receive event:2 from [Unknow].\n"},
	  {kWorker, "Can not match the condition for evet:0 , disable it!\n"},
	  {kWorker, " evt:0 conds_met:0 end. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:0 end. \n"},
	  {kCaller, "=1"}},
	 nullptr},
	{"a pass known to follow the marking leaves the event undecided",
	 {{kOther, "Receive event:0 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kCaller, "Receive event:7 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:0 Start. \n"},
	  {kWorker, "Can not match the condition for evet:0 , disable it!\n"},
	  {kWorker, " evt:0 conds_met:0 end. \n"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"}},
	 "did not decide it"},
	{"a call that returns while a pass it could not precede still runs",
	 {{kOther, "Receive event:0 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:0 Start. \n"},
	  {kCaller, "Receive event:7 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "Can not match the condition for evet:0 , disable it!\n"},
	  {kWorker, " evt:0 conds_met:0 end. \n"}},
	 "marked without the lock"},
	{"a reset after the call clears it",
	 {{kCaller, "Receive event:2 from [Unknow].\n"}, {kCaller, "=1"}, {kWatcher, "Start. \n"}, {kWatcher, "="}},
	 nullptr},
	{"a reset over before the call clears nothing",
	 {{kWatcher, "Start. \n"}, {kWatcher, "="}, {kCaller, "Receive event:2 from [Unknow].\n"}, {kCaller, "=1"}},
	 "was lost"},
	{"a decision with no event since the last reset",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWatcher, "Start. \n"},
	  {kWatcher, "="},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:0 end. \n"}},
	 "without an accepted event"},
	{"the watcher's own event, accepted, is decided",
	 {{kWatcher, "Receive event:7 from [Unknow].\n"},
	  {kWatcher, "="},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"}},
	 nullptr},
	{"a second decision of one marking",
	 {{kCaller, "Receive event:7 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"}},
	 "without an accepted event"},
	{"two records for one decision",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:1 end. \n"},
	  {kWorker, "CHG:DFX: report noneStandartChg\n"},
	  {kWorker, "#"},
	  {kWorker, "#"}},
	 "a second record"},
	{"an admitted event without its record",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:1 end. \n"},
	  {kWorker, "CHG:DFX: report noneStandartChg\n"}},
	 "no record was written"},
	{"an event decided before the idle point",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:0 end. \n"},
	  {kWatcher, "~"}},
	 nullptr},
	{"an event decided only after the idle point: the worker slept with it pending",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWatcher, "~"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:2 Start. \n"},
	  {kWorker, "evt:2 condition: 1 0 1 1 0  \n"},
	  {kWorker, " evt:2 conds_met:0 end. \n"}},
	 "still pending when the module went idle"},
	{"an earlier pass settles it although a later one decides the event again",
	 {{kCaller, "Receive event:7 from [Unknow].\n"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"},
	  {kCaller, "=1"},
	  {kWatcher, "~"},
	  {kOther, "Receive event:7 from [Unknow].\n"},
	  {kOther, "=1"},
	  {kWorker, "start. \n"},
	  {kWorker, " evt:7 Start. \n"},
	  {kWorker, "evt:7 condition: 1 0 0 100 0  \n"},
	  {kWorker, " evt:7 conds_met:0 end. \n"}},
	 nullptr},
	{"an event cleared by a reset before the idle point",
	 {{kCaller, "Receive event:2 from [Unknow].\n"},
	  {kCaller, "=1"},
	  {kWatcher, "Start. \n"},
	  {kWatcher, "="},
	  {kWatcher, "~"}},
	 nullptr},
	{"a call accepted although the log refused it",
	 {{kCaller, "Receive event:2 from [Unknow].\n"}, {kCaller, "event:2 is disabled!\n"}, {kCaller, "=1"}},
	 "call returned 1"},
	// The charger state.
	{"charger_online 1 at an idle point after a reset certainly made after the last plug-in",
	 lines_of({{{kWatcher, "read primary_chg 1"}, {kWatcher, "="}}, kUnplugUsb, {{kWatcher, "~1"}}}),
	 "charger_online is 1 at the idle point"},
	{"the same, the plug-in's read before the reset and its end after it: either may be last",
	 lines_of({{{kWatcher, "read primary_chg 1"}}, kUnplugUsb, {{kWatcher, "="}, {kWatcher, "~1"}}}), nullptr},
	{"an online-only event admitted after a reset, no plug-in between", lines_of({kUnplugUsb, kAccept2, kAdmit2}),
	 "event 2 admitted at seq 11 while no charger was online"},
	{"the same with a plug-in read before the gate's read and over after it: it may come between",
	 lines_of({kUnplugUsb, kAccept2, {{kWatcher, "read primary_chg 1"}}, kAdmit2, {{kWatcher, "="}}}), nullptr},
	{"a first-always event's first admission needs no charger",
	 lines_of({kUnplugUsb,
		   {{kCaller, "Receive event:15 from [Unknow].\n"},
		    {kCaller, "=1"},
		    {kWorker, "start. \n"},
		    {kWorker, " evt:15 Start. \n"},
		    {kWorker, "evt:15 condition: 1 1 1 3 0  \n"},
		    {kWorker, " evt:15 conds_met:1 end. \n"},
		    {kWorker, "CHG:DFX: report NotChgInHighTemp\n"},
		    {kWorker, "%"}}}),
	 nullptr},
	{"the load's recheck read before a reset began: the reset decides",
	 lines_of({kLoadOffline, {{kLoader, "read primary_chg 1"}}, kUnplugUsb, {{kLoader, "="}, {kLoader, "~1"}}}),
	 "left 0 (the plug-out reset"},
	{"a reset over before the load probed: the recheck decides",
	 lines_of({{kLoadOffline.begin(), kLoadOffline.end() - 1},
		   kUnplugUsb,
		   {kLoadOffline.back(), {kLoader, "read primary_chg 1"}, {kLoader, "="}, {kLoader, "~0"}}}),
	 "left 1 (the load's recheck"},
	{"a reset over after the load probed and before its recheck's read may come after the recheck began",
	 lines_of({kLoadOffline, kUnplugUsb, {{kLoader, "read primary_chg 1"}, {kLoader, "="}, {kLoader, "~0"}}}),
	 nullptr},
};

TEST(StressChecker, ConcludesOnlyWhatTheOrderProves)
{
	for (const CheckerCase &c : kCheckerCases) {
		SCOPED_TRACE(c.name);
		stress::Run run;
		for (const auto &[thread, text] : c.lines) {
			int n = 0;
			char supply[24];
			if (text == "#") {
				run.entries.push_back({thread, stress::Kind::kRecord, 0,
						       static_cast<std::int32_t>(run.records.size())});
				run.records.push_back({1, 909002001, {{"chgErrInfo", std::string("noneStandartChg")}}});
			} else if (text == "%") {
				run.entries.push_back({thread, stress::Kind::kRecord, 0,
						       static_cast<std::int32_t>(run.records.size())});
				run.records.push_back(
					{1,
					 909005008,
					 {{"chgErrInfo", std::string("NotChgInHighTemp")}, {"tbat", s64{250}}}});
			} else if (text == "=") {
				run.entries.push_back({thread, stress::Kind::kMark, 0});
			} else if (text == "~") {
				run.entries.push_back({thread, stress::Kind::kIdle, 0});
			} else if (std::sscanf(text.c_str(), "~%d", &n) == 1) {
				run.entries.push_back({thread, stress::Kind::kIdle, 0, n, 1});
			} else if (text == "+" || text == "-") {
				run.entries.push_back({thread, stress::Kind::kLock, 0, text == "+"});
			} else if (std::sscanf(text.c_str(), "read %23s %d", supply, &n) == 2) {
				const auto *at = std::find(std::begin(stress::kChargerSupplies),
							   std::end(stress::kChargerSupplies),
							   std::string_view(supply));
				ASSERT_NE(at, std::end(stress::kChargerSupplies)) << text;
				run.entries.push_back(
					{thread, stress::Kind::kOnlineRead,
					 static_cast<std::uint8_t>(at - std::begin(stress::kChargerSupplies)), n, 0});
			} else if (text.starts_with("=")) {
				run.entries.push_back({thread, stress::Kind::kCallDone, 0, std::stoi(text.substr(1))});
			} else {
				run.entries.push_back(Trace::parse(thread, text));
			}
		}
		const stress::Verdict verdict = stress::check(run, expected(), "round 4");
		if (!c.fault) {
			EXPECT_EQ(verdict.fault_count, 0u) << ::testing::PrintToString(verdict.faults);
		} else {
			ASSERT_FALSE(verdict.faults.empty());
			EXPECT_THAT(verdict.faults.front(), ::testing::HasSubstr(c.fault));
			EXPECT_THAT(verdict.faults.front(), ::testing::EndsWith("(round 4)"));
		}
	}
}

} // namespace
} // namespace qe::test
