// SPDX-License-Identifier: GPL-2.0-only
// The host run of a scenario: the simulator's own reader and runner carry out
// each step in its kernel form, collecting what the module logs and records.
#include <kcheck/host_run.h>
#include <kcheck/plan.h>

#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>

#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>

#include <utility>

namespace qe::sim::kcheck {

namespace {

std::string without_line_end(std::string_view text)
{
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	return std::string(text);
}

// The log and records the module produced while one step ran.
struct Collected {
	std::vector<LogLine> log;
	std::vector<std::string> records;
};

} // namespace

HostRun run_host(std::istream &in, const std::string &file, const std::string &name, const std::string &module_path,
		 bool as_written)
{
	HostRun run;
	run.name = name;
	bool read_failed = false;

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	// Deterministic mode: everything a step causes is logged and written
	// before execute() returns, so what arrives belongs to the current step.
	Collected current;
	const int sink = host::add_log_sink([&current](const host::LogRecord &record) {
		current.log.push_back(LogLine{record.level, without_line_end(record.text)});
	});
	const int subscriber = host::tevent_subscribe([&current](const host::TeventRecord &record) {
		current.records.push_back(host::tevent_to_json(record));
	});
	auto close_step = [&](TimeNs time_ns, std::size_t line, std::string from, std::vector<std::string> commands) {
		HostStep step;
		step.index = run.steps.size();
		step.time_ns = time_ns;
		step.line = line;
		step.from = std::move(from);
		step.commands = std::move(commands);
		step.log = std::move(current.log);
		step.records = std::move(current.records);
		current = Collected{};
		run.steps.push_back(std::move(step));
	};
	{
		Runner runner(module_path);
		try {
			ScenarioSource source(in, file);
			Step step;
			while (source.next(step)) {
				const Step kernel =
					as_written ? step
						   : kernel_form(step, host::psy_exists(step.supply), runner.loaded());
				runner.execute(kernel, file);
				close_step(kernel.time_ns, kernel.line, std::string(provenance_of(source.line_text())),
					   plan_commands(kernel));
			}
		} catch (const InputError &e) {
			// A refused step did nothing but move the clock.
			current = Collected{};
			if (in.bad())
				read_failed = true;
			run.stopped = e.what();
		} catch (const std::exception &e) {
			run.failure = e.what();
		}
		try {
			if (runner.loaded()) {
				const TimeNs now = host::clock_now_ns();
				runner.finish();
				close_step(now, 0, run.steps.empty() ? std::string() : run.steps.back().from,
					   {"rmmod"});
			}
		} catch (const std::exception &e) {
			if (run.failure.empty())
				run.failure = std::string("unloading the module: ") + e.what();
		}
	}
	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean() && run.failure.empty())
		run.failure = "the module misused the platform or left resources behind: " + leaks.describe();
	if (read_failed)
		throw ReadError(run.stopped);
	return run;
}

} // namespace qe::sim::kcheck
