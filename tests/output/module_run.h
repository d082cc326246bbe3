/* SPDX-License-Identifier: GPL-2.0-only */
// A scenario run on the module in-process, its trace and report written as
// the tool writes them, with the summary and the records beside them to
// check against; with the reboots a capture's importer would make, if asked.
#pragma once

#include "sim_process.h"

#include <sim/output/output.h>
#include <sim/output/report.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/output/summary.h>
#include <sim/output/trace.h>

#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qe::test {

// Hot, charged, unplugged and cold within two hours: TbatHot at 600 s
// (line 7), a non-standard charger, TbatCold at 3600 s.
inline constexpr const char *kHotScenario = "set primary_chg online=0 status=Discharging\n"
					    "set usb online=0\n"
					    "set bms temp=250\n"
					    "set battery status=Discharging capacity=50 voltage_now=3900000 temp=300 "
					    "cycle_count=10\n"
					    "load\n"
					    "+2 change battery\n"
					    "@10m change battery temp=575\n"
					    "@20m set primary_chg online=1 status=Charging\n"
					    "change usb online=1\n"
					    "+1 event 2 sender=chg_type_det\n"
					    "@30m change battery temp=470 status=Charging\n"
					    "@1h change battery temp=-5\n"
					    "@90m set primary_chg online=0 status=Discharging\n"
					    "change usb online=0\n"
					    "@2h change battery temp=320 status=Discharging\n";

// Replays a scenario text through the module and returns the written trace and report together
// with what was observed on the way, so that a test can compare the two. Log and record callbacks
// feed both writers and the summary while steps execute, and the step loop feeds the same three
// after each step. The output files live in a scratch directory and are read into strings once
// closed.
struct ModuleRun {
	std::string trace, report;
	sim::Summary summary;
	std::vector<host::TeventRecord> records;
	std::vector<sim::Step> steps;
};

// A reboot's unload and load, at the new boot's first line and its time.
inline std::vector<sim::Step> reboot_steps(sim::TimeNs t, std::size_t line)
{
	std::vector<sim::Step> steps(2);
	steps[0].kind = sim::StepKind::kUnload;
	steps[1].kind = sim::StepKind::kLoad;
	for (sim::Step &s : steps) {
		s.time_ns = t;
		s.line = line;
		s.reboot = true;
	}
	return steps;
}

// `reboot_lines`: the scenario's lines before whose first step the module
// reboots, as a capture's does where its kernel time goes back.
inline ModuleRun replay(const std::string &scenario, const std::string &name,
			const std::vector<std::size_t> &reboot_lines = {})
{
	ModuleRun run;
	Scratch dir;
	sim::Output trace_out, report_out;
	trace_out.open((dir / "run.json").string(), -1, "trace", "");
	report_out.open((dir / "run.html").string(), -1, "report", "");
	{
		host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
		sim::TraceWriter trace(trace_out, name);
		sim::ReportWriter report(report_out, name, name, "");
		const int sink = host::add_log_sink([&](const host::LogRecord &r) {
			trace.on_log(r.time_ns, r.text);
			report.on_log(r.time_ns, r.text);
			run.summary.on_log(r.text);
		});
		const int subscriber = host::tevent_subscribe([&](const host::TeventRecord &r) {
			trace.on_record(r);
			report.on_record(r);
			run.summary.on_record(r);
			run.records.push_back(r);
		});
		{
			sim::Runner runner(host::default_module_path());
			std::istringstream in(scenario);
			sim::ScenarioSource source(in, name);
			sim::Step step;
			std::size_t rebooted = 0; // of reboot_lines
			const auto execute = [&](const sim::Step &s) {
				runner.execute(s, name);
				trace.on_step(s);
				report.on_step(s);
				run.summary.on_step(s);
				run.steps.push_back(s);
			};
			while (source.next(step)) {
				if (rebooted < reboot_lines.size() && step.line == reboot_lines[rebooted]) {
					++rebooted;
					for (const sim::Step &s : reboot_steps(step.time_ns, step.line))
						execute(s);
				}
				execute(step);
			}
			EXPECT_EQ(rebooted, reboot_lines.size()) << "a reboot line with no step";
			runner.finish();
		}
		host::remove_log_sink(sink);
		host::tevent_unsubscribe(subscriber);
		trace.finish();
		report.finish(run.summary, 0);
	}
	trace_out.close();
	report_out.close();
	run.trace = slurp(dir / "run.json");
	run.report = slurp(dir / "run.html");
	return run;
}

} // namespace qe::test
