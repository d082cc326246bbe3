/* SPDX-License-Identifier: GPL-2.0-only */
// The replay itself: a scenario's steps, or a capture's world (the default
// one without --world) and then the capture with the module loaded at its
// first time, each step carried out on the module and shown to the
// observers.
#pragma once

#include <sim/output/scenario_writer.h>
#include <sim/program/inputs.h>
#include <sim/program/observers.h>
#include <sim/program/options.h>
#include <sim/replay/diagnostics.h>
#include <sim/replay/runner.h>
#include <sim/replay/step.h>

#include <memory>

namespace qe::sim {

// Leaves the source of the run's steps in `source` as soon as there is one
// (its counts are the lines read).  Throws RunStopped at an interrupt or
// when an output failed, InputError for a bad line, and whatever the runner
// throws.  With `scenario`, every step carried out is written there too,
// the default world's included (--emit-scenario); a step it cannot write
// stops the run before it.
void replay_steps(const Options &o, RunInputs &inputs, Diagnostics &diag, Runner &runner, RunObservers &observers,
		  std::unique_ptr<StepSource> &source, ScenarioWriter *scenario = nullptr);

// The comment lines that head the scenario of a run of `input`.
std::string scenario_heading(const Options &o, const std::string &input);

} // namespace qe::sim
