// SPDX-License-Identifier: GPL-2.0-only
// The replay itself (see replay_steps.h).
#include <sim/program/replay_steps.h>

#include <sim/import/healthd.h>
#include <sim/import/udev.h>
#include <sim/program/interrupt.h>
#include <sim/replay/scenario.h>

#include <qe_host/platform.h>
#include <qe_host/world.h>

namespace qe::sim {

namespace {

// What a capture does not show, when no --world is given: every supply the
// module looks up by name, the charger unplugged, the board at 25.0 degC.
constexpr host::World kDefaultWorld{.primary_chg =
					    host::ChargerSupply{.online = 0, .status = POWER_SUPPLY_STATUS_DISCHARGING},
				    .usb_online = std::nullopt,
				    .bms_temp = 250,
				    .battery = std::nullopt,
				    .raw_soc = 0};

} // namespace

void replay_steps(const Options &o, RunInputs &inputs, Diagnostics &diag, Runner &runner, RunObservers &observers,
		  std::unique_ptr<StepSource> &source)
{
	// One step; an output that failed or an interrupt stops the run there.
	// The world's steps set up, they cover no device time.
	const auto execute = [&](const Step &step, const std::string &file, bool timed) {
		if (interrupted())
			throw RunStopped{};
		observers.step_begin(step, timed);
		runner.execute(step, file);
		observers.step(step, timed);
	};
	Step step;
	if (!o.capture()) {
		source = std::make_unique<ScenarioSource>(inputs.main(), inputs.main_name());
		while (source->next(step))
			execute(step, source->name(), true);
		return;
	}
	if (StepSource *world = inputs.world())
		while (world->next(step))
			execute(step, world->name(), false);
	else
		host::world_set_up(kDefaultWorld);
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
}

} // namespace qe::sim
