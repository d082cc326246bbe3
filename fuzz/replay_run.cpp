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
#include <exception>
#include <optional>
#include <sstream>
#include <vector>

#include "replay_oracle.h"

namespace qe::fuzz {

namespace {

// A load step with the changes that follow it carried out during it
// (DuringLoad): each armed as a counted preemption once the one before ran.
class LoadWithChanges {
public:
	LoadWithChanges(sim::Runner &runner, const std::string &file, std::vector<sim::Step> &changes,
			const std::vector<unsigned> &calls)
	    : runner_(runner), file_(file), changes_(changes), calls_(calls)
	{
	}

	void execute(const sim::Step &load)
	{
		arm();
		runner_.execute(load, file_);
		host::sched_preempt_at_call(1, nullptr);
		// Those the load did not reach, in order.
		for (; next_ < changes_.size(); next_++)
			runner_.execute(changes_[next_], file_);
	}

private:
	void arm()
	{
		if (next_ < changes_.size())
			host::sched_preempt_at_call(calls_[next_], [this] {
				const sim::Step &change = changes_[next_++];
				arm();
				runner_.execute(change, file_); // a change step throws nothing
			});
	}

	sim::Runner &runner_;
	const std::string &file_;
	std::vector<sim::Step> &changes_;
	const std::vector<unsigned> &calls_;
	std::size_t next_ = 0;
};

} // namespace

Replay replay(std::string_view scenario, const host::Explore &explore, int max_steps, bool callers,
	      const DuringLoad &during_load)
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
			std::optional<sim::Step> held; // a step read ahead, carried out next
			int taken = 0;
			const auto take = [&](sim::Step &into) {
				if (held) {
					into.swap(*held);
					held.reset();
					return true;
				}
				if (taken >= max_steps || !source.next(into))
					return false;
				taken++;
				return true;
			};
			sim::Step step;
			std::vector<sim::Step> changes; // carried out during the load they follow
			for (int n = 0; take(step); n++) {
				if (callers)
					host::sched_spawn("caller", [event = (explore.seed + 7 * n) % 18] {
						host::chain_notify(event, nullptr);
					});
				if (step.kind != sim::StepKind::kLoad || runner.loaded()) {
					runner.execute(step, source.name());
					continue;
				}
				// A bad line read ahead ends the run after the load, as
				// it would have.
				changes.clear();
				std::exception_ptr bad;
				try {
					sim::Step after;
					while (changes.size() < during_load.calls.size() && take(after)) {
						if (after.kind != sim::StepKind::kChange) {
							held.emplace();
							held->swap(after);
							break;
						}
						changes.emplace_back();
						changes.back().swap(after);
					}
				} catch (const sim::InputError &) {
					bad = std::current_exception();
				}
				oracle.loading();
				LoadWithChanges(runner, source.name(), changes, during_load.calls).execute(step);
				if (runner.loaded())
					oracle.loaded();
				if (bad)
					std::rethrow_exception(bad);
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
		    const char *who, const DuringLoad &during_load)
{
	const Replay first = replay(scenario, explore, max_steps, callers, during_load);
	if (!first.fault.empty()) {
		std::fprintf(stderr, "%s: %s\n", who, first.fault.c_str());
		std::abort();
	}
	const Replay second = replay(scenario, explore, max_steps, callers, during_load);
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
