// SPDX-License-Identifier: GPL-2.0-only
// The whole module under seeded schedules (sched.h, "Seeded exploration"):
// each seed one round in which the module is loaded while callers already
// raise charger events and change supplies (a charger unplugged and plugged
// again from two callers at once among them), the module reaches an idle
// point, more callers arrive, it goes idle again and is unloaded under the
// same traffic as it was loaded under.  The round's trace must pass the
// stress checker (stress_trace.h), progress included: an event accepted
// before an idle point is decided by then; and so must the charger state:
// charger_online at each idle point is the one the last store left, and no
// event that needs a charger online is admitted after an unplug.
//
// The module is its exploring build, whose bit operations, atomics and
// once-accesses are scheduling points as well.
//
// QE_EXPLORE_SEED is the first seed (default 1), QE_EXPLORE_SEEDS the number
// of seeds (default kDefaultSeeds).  A failing seed is replayed alone by the
// command printed with the failure.
#include <qe_host/chain.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>
#include <qe_host/world.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <stress/stress_trace.h>

#include "charger_online.h"
#include "test_env.h"

namespace qe::test {
namespace {

using stress::Trace;

constexpr unsigned long kDefaultSeeds = 3000;
constexpr int kCallsPerCaller = 6;
constexpr int kChangesPerCaller = 4;

// Events the gate has rows for (so they come back as decisions and
// records), the others, and numbers out of range.
constexpr unsigned long kEvents[] = {2, 2, 7, 8, 11, 14, 15, 16, 17, 1, 4, 10, 13, 0, 18};
constexpr int kTemps[] = {-10, 50, 250, 500, 560};
constexpr int kCycles[] = {299, 300, 400};

stress::Expect expected()
{
	const host::World world;
	stress::Expect x;
	x.temps = {std::begin(kTemps), std::end(kTemps)};
	x.temps.insert({0, world.battery->temp});
	x.tboards = {0, *world.bms_temp};
	x.cycles = {std::begin(kCycles), std::end(kCycles)};
	x.cycles.insert({0, world.battery->cycle_count});
	x.voltages = {0, world.battery->voltage_uv};
	x.capacities = {0, world.battery->capacity};
	x.raw_socs = {0, world.raw_soc};
	return x;
}

// The schedule of one seed: how many simulated CPUs and what depth of
// fault it aims at vary with the seed too.
host::Options explored(std::uint64_t seed)
{
	return host::Options{.mode = host::SchedMode::kDeterministic,
			     .explore = {.seed = seed,
					 .cpus = 1 + static_cast<unsigned>(seed % 3),
					 .depth = 1 + static_cast<unsigned>(seed / 3 % 3),
					 .steps = 1500}};
}

struct RoundResult {
	stress::Verdict verdict;
	std::string log;      // every line, with the task that wrote it
	std::string problems; // leaks and a failed load
	std::uint64_t steps = 0;
};

void intake(Trace &trace, std::uint64_t seed, const std::string &name)
{
	std::mt19937_64 rng(seed);
	for (int i = 0; i < kCallsPerCaller; i++) {
		const unsigned long event = pick(rng, kEvents);
		dfs_chain_msg msg{};
		msg.adapter_id = static_cast<s32>(rng() % 100000);
		msg.master_ok = static_cast<s32>(rng() % 2);
		const std::string sender = name + "." + std::to_string(i);
		msg.sender = rng() % 2 ? sender.c_str() : nullptr;
		Trace::announce_call(event, msg.sender);
		trace.call_done(host::chain_notify(event, &msg));
	}
}

// Changes of one supply; two callers may change the same one.
void supply(Trace &trace, std::uint64_t seed, const char *name)
{
	std::mt19937_64 rng(seed);
	for (int i = 0; i < kChangesPerCaller; i++) {
		if (std::string_view(name) == "battery") {
			host::psy_set(name, POWER_SUPPLY_PROP_TEMP, pick(rng, kTemps));
			host::psy_set(name, POWER_SUPPLY_PROP_CYCLE_COUNT, pick(rng, kCycles));
			host::clock_advance_ns(301'000'000'000LL * static_cast<ktime_t>(rng() % 2));
		} else {
			host::psy_set(name, POWER_SUPPLY_PROP_ONLINE, static_cast<int>(rng() % 4 != 0));
		}
		host::psy_changed(name);
		trace.mark();
	}
}

RoundResult run_round(std::uint64_t seed)
{
	RoundResult result;
	host::Session session(explored(seed));
	host::world_set_up();
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_NOT_CHARGING);
	auto trace = std::make_unique<Trace>();
	// Tasks by their order of first appearance: ids differ from run to run.
	std::map<std::uint64_t, std::size_t> tasks;
	const int sink = host::add_log_sink([&](const host::LogRecord &record) {
		const std::size_t task = tasks.emplace(host::sched_task_id(), tasks.size()).first->second;
		result.log += std::to_string(task) + " ";
		result.log += record.text;
	});
	std::unique_ptr<host::LoadedModule> module;
	std::mt19937_64 rng(seed);

	// Load under fire: the loader is one caller among the others.
	host::sched_spawn("loader", [&] {
		module = std::make_unique<host::LoadedModule>(QE_EXPLORE_MODULE_PATH);
		if (module->init() != 0)
			result.problems += "init_module() failed; ";
		trace->mark();
	});
	for (int t = 0; t < 2; t++)
		host::sched_spawn("intake", [&, t, s = rng()] { intake(*trace, s, "a" + std::to_string(t)); });
	host::sched_spawn("battery", [&, s = rng()] { supply(*trace, s, "battery"); });
	host::sched_spawn("unplug", [&, s = rng()] { supply(*trace, s, "primary_chg"); });
	host::sched_spawn("unplug", [&, s = rng()] { supply(*trace, s, "primary_chg"); });
	host::sched_settle();
	trace->idle(module ? stress::charger_online(*module) : std::nullopt);

	for (int t = 0; t < 3; t++)
		host::sched_spawn("intake", [&, t, s = rng()] { intake(*trace, s, "b" + std::to_string(t)); });
	host::sched_spawn("usb", [&, s = rng()] { supply(*trace, s, "usb"); });
	host::sched_settle();
	trace->idle(module ? stress::charger_online(*module) : std::nullopt);

	// Unloaded under the traffic it was loaded under.
	host::sched_spawn("unloader", [&] {
		module.reset();
		trace->mark();
	});
	for (int t = 0; t < 2; t++)
		host::sched_spawn("intake", [&, t, s = rng()] { intake(*trace, s, "c" + std::to_string(t)); });
	host::sched_spawn("battery", [&, s = rng()] { supply(*trace, s, "battery"); });
	host::sched_spawn("unplug", [&, s = rng()] { supply(*trace, s, "primary_chg"); });
	host::sched_spawn("unplug", [&, s = rng()] { supply(*trace, s, "primary_chg"); });
	host::sched_settle();
	result.steps = host::sched_explore_steps();
	host::remove_log_sink(sink);
	const stress::Run run = trace->take();
	trace.reset();
	if (const host::Leaks held = host::leaks(); !held.clean())
		result.problems += held.describe();
	result.verdict = stress::check(run, expected(), "seed " + std::to_string(seed));
	return result;
}

std::string replay_command(std::uint64_t seed)
{
	const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
	return "replay: QE_EXPLORE_SEED=" + std::to_string(seed) + " QE_EXPLORE_SEEDS=1 " +
	       ::testing::internal::GetArgvs().front() + " --gtest_filter=" + info->test_suite_name() + "." +
	       info->name();
}

TEST(Explore, EveryScheduleDecidesEveryAcceptedEventBeforeIdle)
{
	const std::optional<unsigned long> first = env_number("QE_EXPLORE_SEED", 1);
	const std::optional<unsigned long> count = env_number("QE_EXPLORE_SEEDS", kDefaultSeeds);
	ASSERT_TRUE(first && *first > 0) << "QE_EXPLORE_SEED: want a positive decimal";
	ASSERT_TRUE(count && *count > 0) << "QE_EXPLORE_SEEDS: want a positive decimal";

	stress::Counts total;
	std::uint64_t steps = 0;
	for (std::uint64_t seed = *first; seed < *first + *count; seed++) {
		const RoundResult round = run_round(seed);
		total += round.verdict.counts;
		steps += round.steps;
		ASSERT_TRUE(round.problems.empty()) << round.problems << "\n" << replay_command(seed);
		ASSERT_EQ(round.verdict.fault_count, 0u)
			<< ::testing::PrintToString(round.verdict.faults) << "\n"
			<< round.verdict.counts.describe() << "\n"
			<< (*count == 1 ? "the round's log (task, line):\n" + round.log : "") << replay_command(seed);
	}
	std::printf("explore: %lu seeds from %lu, %llu scheduling points: %s\n", *count, *first,
		    static_cast<unsigned long long>(steps), total.describe().c_str());
	// The rounds reached what they claim to check.
	EXPECT_GT(total.accepted, 0u);
	EXPECT_GT(total.unsubscribed, 0u) << "calls before the load subscribed";
	EXPECT_GT(total.idle_checked, 0u);
	EXPECT_GT(total.records, 0u);
	EXPECT_GT(total.resets, 2 * *count) << "unplugs beside the load's own";
	EXPECT_GT(total.online_judged, 0u) << "idle points whose charger state the stores decide";
	EXPECT_GT(total.gated_after_unplug, 0u) << "admissions needing a charger, after an unplug";
}

// A seed is an interleaving: the same seed writes the same log, line for
// line and task for task; other seeds write others.
TEST(Explore, ASeedReplaysItsScheduleExactly)
{
	const RoundResult a = run_round(77);
	const RoundResult b = run_round(77);
	EXPECT_EQ(a.log, b.log);
	EXPECT_EQ(a.steps, b.steps);
	int differ = 0;
	for (std::uint64_t seed = 78; seed < 88; seed++)
		differ += run_round(seed).log != a.log;
	EXPECT_GE(differ, 9);
}

} // namespace
} // namespace qe::test
