// SPDX-License-Identifier: GPL-2.0-only
// The replay itself (see replay_steps.h).
#include <sim/program/replay_steps.h>

#include <sim/import/healthd.h>
#include <sim/import/udev.h>
#include <sim/program/default_world.h>
#include <sim/replay/interrupt.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <qe_host/clock.h>
#include <qe_host/platform.h>

#include <sstream>

namespace qe::sim {

namespace {

// The default world's lines are carried out as a --world file's are, so that
// a run written as a scenario holds them too; the observers do not see them,
// as they see no set-up the capture's views take for granted.
constexpr const char *kDefaultWorldName = "the default world";

} // namespace

std::string scenario_heading(const Options &o, const std::string &input)
{
	const char *what = o.importer == Importer::kUdev      ? ", a --udev capture,"
			   : o.importer == Importer::kHealthd ? ", a --healthd capture,"
							      : "";
	return printable(input) + what +
	       " replayed as a scenario by qe-smart-chg-sim --emit-scenario:\n"
	       "each step at the time it ran, and the input line it came from as \"# from FILE:LINE\".";
}

void replay_steps(const Options &o, RunInputs &inputs, Diagnostics &diag, Runner &runner, RunObservers &observers,
		  std::unique_ptr<StepSource> &source, ScenarioWriter *scenario)
{
	// One step carried out, and written into the scenario when there is
	// one: before it runs, a step it cannot hold stops the run; a step the
	// device refuses moved the clock all the same.
	const auto carry_out = [&](const Step &step, const std::string &file) {
		if (!scenario) {
			runner.execute(step, file);
			return;
		}
		scenario->prepare(step, file);
		try {
			runner.execute(step, file);
		} catch (const InputError &) {
			scenario->refused(host::clock_now_ns());
			throw;
		}
		scenario->ran(host::clock_now_ns());
	};
	// One step; an output that failed or an interrupt stops the run there.
	// The world's steps set up, they cover no device time.
	const auto execute = [&](const Step &step, const std::string &file, bool timed) {
		if (interrupted())
			throw RunStopped{};
		observers.step_begin(step, timed);
		carry_out(step, file);
		observers.step(step, timed);
	};
	Step step;
	try {
		if (!o.capture()) {
			source = std::make_unique<ScenarioSource>(inputs.main(), inputs.main_name());
			while (source->next(step))
				execute(step, source->name(), true);
			return;
		}
		if (StepSource *world = inputs.world()) {
			while (world->next(step))
				execute(step, world->name(), false);
		} else {
			std::istringstream text(default_world_lines());
			ScenarioSource lines(text, kDefaultWorldName, ScenarioParser::Mode::kWorld);
			while (lines.next(step)) {
				step.line = 0; // no file's line
				carry_out(step, lines.name());
			}
		}
		if (o.importer == Importer::kUdev) {
			auto udev = std::make_unique<UdevSource>(inputs.main(), inputs.main_name(), o.map, diag);
			udev->bound_gaps(o.max_gap);
			source = std::move(udev);
		} else {
			auto healthd = std::make_unique<HealthdSource>(inputs.main(), inputs.main_name(), o.map, diag);
			healthd->bound_gaps(o.max_gap);
			source = std::move(healthd);
		}
		// The module is loaded at the capture's first time.
		const bool any = source->next(step);
		if (interrupted())
			throw RunStopped{};
		Step load;
		load.kind = StepKind::kLoad;
		load.time_ns = any ? step.time_ns : kDefaultFirstTime;
		load.line = any ? step.line : 0;
		execute(load, source->name(), true);
		if (any) {
			do
				execute(step, source->name(), true);
			while (source->next(step));
		}
	} catch (const Failure &e) {
		// Where the run stopped, and why (a line cut short by an
		// interrupt is no bad line).
		if (scenario && !interrupted())
			scenario->note("the run stopped here: " + std::string(e.what()));
		throw;
	}
}

} // namespace qe::sim
