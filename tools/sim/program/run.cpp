// SPDX-License-Identifier: GPL-2.0-only
// One run of the program (see run.h): its inputs, its outputs, the
// observers that turn what the module does into them, the replay, and the
// outcome.
#include <sim/program/run.h>

#include <sim/program/inputs.h>
#include <sim/replay/interrupt.h>
#include <sim/program/json_summary.h>
#include <sim/program/observers.h>
#include <sim/program/outcome.h>
#include <sim/program/outputs.h>
#include <sim/program/replay_steps.h>
#include <sim/replay/fd_input.h>

#include <qe_host/loader.h>
#include <qe_host/platform.h>

#include <memory>
#include <unistd.h>

namespace qe::sim {

int run_one(const Options &o, const RunSetup &setup)
{
	// Inputs first: an unreadable one stops the run before anything
	// happens; then the outputs, each checked against what is in use.
	FilesInUse in_use;
	std::unique_ptr<RunInputs> inputs;
	std::unique_ptr<RunOutputs> outputs;
	try {
		inputs = std::make_unique<RunInputs>(o, setup.world_text, in_use);
		outputs = std::make_unique<RunOutputs>(o, !setup.batch_child, in_use);
	} catch (const Failure &e) {
		tell(e.what());
		return e.status();
	}

	Progress progress(STDERR_FILENO,
			  !setup.batch_child && isatty(STDERR_FILENO) == 1 && !outputs->log.on_terminal() &&
				  !outputs->records.on_terminal(),
			  o.progress_period);
	// Messages go to standard error: what the outputs hold goes out first,
	// and the progress line makes room.
	const auto say = [&](const std::string &what) {
		progress.clear();
		outputs->flush();
		tell(what);
	};

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	// The input's warnings go to standard error and into the report, the
	// first few of each kind; the others are counted, and told as one
	// line once the input is read.
	std::unique_ptr<ReportObserver> report;
	Diagnostics diag(
		o.strict ? Strictness::kStrict : Strictness::kLenient,
		[&](const std::string &what) {
			say(what);
			if (report)
				report->on_warning(what);
		},
		kToldPerKind);
	std::unique_ptr<StepSource> source;
	Outcome outcome;

	// The observers, in the order each step reaches them: the summary, the
	// picture, the report and the trace first, then the outputs' check, then
	// the progress line.
	// Log and records both on the terminal: a person is reading, so the
	// summary closes the output as if asked for.
	SummaryObserver summary(!setup.batch_child && (o.summary || (o.log.empty() && o.records.empty())));
	std::unique_ptr<PlotObserver> plot;
	if (!o.plot.empty())
		plot = std::make_unique<PlotObserver>(outputs->plot, inputs->main_name());
	if (!o.report.empty())
		report = std::make_unique<ReportObserver>(
			outputs->report, inputs->main_name(), o.world.empty() ? "" : input_name(o.world),
			summary.summary, [&] { return outcome.status(); },
			[&] { return source ? source->wall_anchor() : nullptr; });
	std::unique_ptr<TraceObserver> trace;
	if (!o.trace.empty())
		trace = std::make_unique<TraceObserver>(
			outputs->trace, inputs->main_name(),
			TraceSettings{.pid = setup.trace_pid ? setup.trace_pid : trace_pid(inputs->main_name()),
				      .gzip = trace_gzipped(o.trace),
				      .file = o.trace,
				      .wall_anchor = [&] { return source ? source->wall_anchor() : nullptr; },
				      .on_stop = say});
	// The run as a scenario: written step by step by the replay itself,
	// which knows where each step came from.
	std::unique_ptr<ScenarioWriter> scenario;
	if (!o.emit_scenario.empty())
		scenario =
			std::make_unique<ScenarioWriter>(outputs->scenario, scenario_heading(o, inputs->main_name()));
	OutputObserver output(*outputs, o.raw);
	ProgressObserver progress_line(progress, summary.summary,
				       [&] { return source ? source->counts().lines_read : 0; });
	// The outputs show the --from/--to window of the run; the summary and
	// the progress line all of it.
	RunObservers observers;
	observers.set_window(OutputWindow{o.from, o.to});
	// --events: the records file and the report hold those events' records.
	observers.set_events(o.events);
	observers.add(summary);
	if (plot)
		observers.add_windowed(*plot);
	if (report)
		observers.add_windowed(*report, true);
	if (trace)
		observers.add_windowed(*trace);
	if (setup.watch)
		observers.add(*setup.watch, true);
	observers.add_windowed(output, true);
	observers.add(progress_line);
	observers.attach();
	// Before the input waits for more, its readers get what it gave so far,
	// and the progress line is drawn when due, also while the input is
	// silent: it goes by wall time, not by lines.
	inputs->set_before_wait([&] {
		outputs->flush();
		progress_line.tick();
	});
	inputs->set_wait_tick(o.progress_period, [&] { progress_line.tick(); });

	{
		Runner runner(host::default_module_path());
		try {
			replay_steps(o, *inputs, diag, runner, observers, source, scenario.get());
		} catch (const RunStopped &) {
			// An interrupt or a failed output: told below.
		} catch (const std::exception &e) {
			// The warnings held back come before the error that ended
			// the input.  A line cut short by the interrupt is no bad
			// line.
			diag.tell_repeats();
			if (!(interrupted() && dynamic_cast<const InputError *>(&e)))
				outcome.fail(e, say);
		}
		diag.tell_repeats();
		try {
			runner.finish();
		} catch (const std::exception &e) {
			say(std::string(kProgram) + ": unloading the module: " + e.what());
			outcome.add(kExitFailed);
		}
	}
	if (interrupted()) {
		// One of several captures: the parent says it once.
		if (!setup.batch_child)
			say(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
			    ": the module was unloaded");
		outcome.add(interrupted_status());
	}

	const host::Leaks leaks = host::leaks();
	observers.detach();
	if (!leaks.clean()) {
		say(std::string(kProgram) +
		    ": the module misused the platform or left resources behind: " + leaks.describe());
		outcome.add(kExitFailed);
	}
	if (source) {
		summary.summary.set_counts(source->counts());
		summary.summary.set_sources(source->sources());
	}
	summary.summary.set_warnings(diag.kinds());
	if ((o.from || o.to) && !observers.window_reached() && summary.summary.any_step()) {
		std::string window;
		if (o.from)
			window = "--from " + format_seconds(*o.from);
		if (o.to)
			window += (window.empty() ? "--to " : " --to ") + format_seconds(*o.to);
		say(std::string(kProgram) + ": the run covers device time " +
		    format_seconds(summary.summary.first_ns()) + " to " + format_seconds(summary.summary.last_ns()) +
		    ", outside the outputs' window (" + window + "): they hold none of it");
	}
	// The rules a CI job set: each that held is named, and the run, done
	// otherwise, exits with a status of its own once every output is written.
	const std::vector<TrippedRule> tripped =
		tripped_rules(o.fail_on, summary.summary, source ? source->supply_map() : nullptr);
	for (const TrippedRule &t : tripped) {
		say(std::string(kProgram) + ": --fail-on " + t.rule + ": " + t.why);
		outcome.add(kExitRuleTripped);
	}
	if (outcome.status() != kExitDone && outcome.status() != kExitRuleTripped &&
	    !is_signal_status(outcome.status()))
		summary.hide_if_silent();
	observers.end();
	outputs->scenario.close();
	outputs->tell_failures(outcome);
	if (!o.summary_json.empty()) {
		SummaryContext context{.input = inputs->main_name(),
				       .kind = o.importer == Importer::kUdev	  ? "udev"
					       : o.importer == Importer::kHealthd ? "healthd"
					       : o.scenario.empty()		  ? "demo"
										  : "scenario",
				       .world = o.world.empty() ? "" : input_name(o.world),
				       .shown = setup.shown ? *setup.shown : "",
				       .wall = source ? source->wall_anchor() : nullptr,
				       .exit_status = outcome.status(),
				       .tripped = tripped};
		outputs->summary_json.write(summary_json(summary.summary, context));
		if (!outputs->summary_json.close()) {
			if (outputs->summary_json.reader_gone()) {
				outcome.add(kExitClosedPipe);
			} else {
				tell(std::string(kProgram) + ": " + outputs->summary_json.failure());
				outcome.add(kExitFailed);
			}
		}
	}
	if (setup.report) {
		const Summary &s = summary.summary;
		*setup.report = RunReport{.status = outcome.status(),
					  .counts = s.counts(),
					  .any_step = s.any_step(),
					  .first_ns = s.first_ns(),
					  .last_ns = s.last_ns(),
					  .boots = s.boots(),
					  .totals = s.totals()};
	}
	return outcome.status();
}

} // namespace qe::sim
