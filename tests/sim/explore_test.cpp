// SPDX-License-Identifier: GPL-2.0-only
// The golden scenarios and the kernel test's scenarios under many explored
// schedules, each step with a caller beside it that raises charger events
// the gate never reports (so the records cannot change): whatever the
// interleaving of the steps, the callers and the module's worker, a run
// uploads the records of the fixed order (the same ones, in any order
// within a step), misuses nothing and leaves nothing behind.
//
// QE_EXPLORE_SEEDS sets the number of seeds per scenario (default
// kDefaultSeeds), QE_EXPLORE_SEED the first.
#include <qe_host/chain.h>
#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/platform.h>
#include <qe_host/sched.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/replay/step.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_env.h"

namespace qe::test {
namespace {

constexpr unsigned long kDefaultSeeds = 40;

// No condition row, or out of range: switched off or refused, never a record.
constexpr unsigned long kUnreported[] = {0, 1, 3, 4, 5, 6, 9, 10, 12, 13, 18, 4096};

struct Outcome {
	std::vector<std::string> records; // JSON, sorted
	std::string problems;
};

Outcome run(const std::filesystem::path &scenario, std::uint64_t seed)
{
	Outcome out;
	host::Options options{.mode = host::SchedMode::kDeterministic, .start_ns = 1};
	if (seed)
		options.explore = {.seed = seed,
				   .cpus = 1 + static_cast<unsigned>(seed % 3),
				   .depth = 1 + static_cast<unsigned>(seed / 3 % 3),
				   .steps = 3000};
	host::Session session(options);
	host::TeventCapture records;
	{
		std::ifstream in(scenario);
		// Seeded runs load the exploring build of the module, whose atomics
		// are scheduling points too; the fixed order loads the module proper.
		sim::Runner runner(seed ? QE_EXPLORE_MODULE_PATH : host::default_module_path());
		sim::ScenarioSource source(in, scenario.filename().string());
		try {
			sim::Step step;
			for (unsigned n = 0; source.next(step); n++) {
				if (seed)
					host::sched_spawn("caller",
							  [event = kUnreported[(seed + n) % std::size(kUnreported)]] {
								  dfs_chain_msg msg{};
								  msg.sender = "explorer";
								  host::chain_notify(event, &msg);
							  });
				runner.execute(step, source.name());
			}
		} catch (const sim::InputError &) {
			// The golden bad-input scenarios end so; what ran stands.
		}
		runner.finish();
		host::sched_settle();
	}
	for (const host::TeventRecord &r : records.records())
		out.records.push_back(host::tevent_to_json(r));
	std::sort(out.records.begin(), out.records.end());
	if (const host::Leaks held = host::leaks(); !held.clean())
		out.problems = held.describe();
	return out;
}

std::vector<std::filesystem::path> scenarios()
{
	std::vector<std::filesystem::path> found;
	for (const char *dir : {QE_SIM_GOLDEN_DIR, QE_KERNEL_SCENARIO_DIR})
		for (const auto &entry : std::filesystem::directory_iterator(dir))
			if (entry.path().extension() == ".scn")
				found.push_back(entry.path());
	found.push_back(QE_SIM_DEMO_FILE);
	std::sort(found.begin(), found.end());
	return found;
}

TEST(ExploreScenarios, EveryScheduleUploadsTheRecordsOfTheFixedOrder)
{
	const std::optional<unsigned long> first = env_number("QE_EXPLORE_SEED", 1);
	const std::optional<unsigned long> count = env_number("QE_EXPLORE_SEEDS", kDefaultSeeds);
	ASSERT_TRUE(first && *first > 0) << "QE_EXPLORE_SEED: want a positive decimal";
	ASSERT_TRUE(count && *count > 0) << "QE_EXPLORE_SEEDS: want a positive decimal";
	const std::vector<std::filesystem::path> files = scenarios();
	ASSERT_GE(files.size(), 7u); // four golden, two kernel, the demo
	std::size_t compared = 0;
	for (const std::filesystem::path &file : files) {
		SCOPED_TRACE(file.filename().string());
		const Outcome fixed = run(file, 0);
		ASSERT_TRUE(fixed.problems.empty()) << fixed.problems;
		for (std::uint64_t seed = *first; seed < *first + *count; seed++) {
			const Outcome explored = run(file, seed);
			ASSERT_TRUE(explored.problems.empty()) << explored.problems;
			ASSERT_EQ(explored.records, fixed.records)
				<< "replay: QE_EXPLORE_SEED=" << seed << " QE_EXPLORE_SEEDS=1 "
				<< ::testing::internal::GetArgvs().front() << " --gtest_filter=ExploreScenarios.*";
			compared += fixed.records.size();
		}
	}
	EXPECT_GT(compared, 0u);
}

} // namespace
} // namespace qe::test
