// SPDX-License-Identifier: GPL-2.0-only
// One checked replay for the fuzzers (replay_run.h), and the set-up of the
// fuzzers that replay.
#include "replay_run.h"

#include <qe_host/chain.h>
#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/sched.h>
#include <qe_host/log.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/replay/step.h>
#include <sim/output/summary.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "replay_oracle.h"

namespace qe::fuzz {

Replay replay(std::string_view scenario, const host::Explore &explore, int max_steps, bool callers)
{
	std::istringstream in{std::string(scenario)};
	Replay out;
	host::Session session(
		host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1, .explore = explore});
	Oracle oracle;
	sim::Summary summary;
	const int sink = host::add_log_sink([&](const host::LogRecord &record) {
		out.log += host::format_log_line(record, true);
		summary.on_log(record.text);
	});
	const int subscriber = host::tevent_subscribe([&](const host::TeventRecord &record) {
		out.records += host::tevent_to_json(record) + "\n";
		summary.on_record(record);
		oracle.record(record);
	});
	{
		SupplyWatch watch(oracle);
		sim::Runner runner(QE_FUZZ_MODULE_PATH);
		sim::ScenarioSource source(in, "input");
		try {
			sim::Step step;
			for (int n = 0; n < max_steps && source.next(step); n++) {
				if (callers)
					host::sched_spawn("caller", [event = (explore.seed + 7 * n) % 18] {
						host::chain_notify(event, nullptr);
					});
				const bool was_loaded = runner.loaded();
				runner.execute(step, source.name());
				if (step.kind == sim::StepKind::kLoad && !was_loaded && runner.loaded())
					oracle.loaded();
			}
		} catch (const sim::InputError &) {
			// Bad input, reported as the tool reports it; what ran stands.
		}
		runner.finish();
		host::sched_settle(); // callers of steps that made no platform call
	}
	(void)summary.render();

	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	out.fault = oracle.fault();
	if (!leaks.clean())
		out.fault += "platform not clean after the run: " + leaks.describe();
	return out;
}

void replay_checked(std::string_view scenario, const host::Explore &explore, int max_steps, bool callers,
		    const char *who)
{
	const Replay first = replay(scenario, explore, max_steps, callers);
	if (!first.fault.empty()) {
		std::fprintf(stderr, "%s: %s\n", who, first.fault.c_str());
		std::abort();
	}
	const Replay second = replay(scenario, explore, max_steps, callers);
	if (first.log != second.log || first.records != second.records) {
		std::fprintf(stderr, "%s: the same input wrote other bytes the second time (%s differs)\n", who,
			     first.log != second.log ? "the log" : "the records");
		std::abort();
	}
}

} // namespace qe::fuzz

// The module is built with the fuzzer's coverage counters, so its branches
// guide the fuzzer; it stays mapped for the life of the process (libFuzzer
// reads its counters after every input) and every load starts it from its
// initial data all the same (Mapping::kKeptMapped, loader.h).
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	qe::host::set_module_mapping(qe::host::Mapping::kKeptMapped);
	return 0;
}
