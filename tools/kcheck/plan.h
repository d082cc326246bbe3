/* SPDX-License-Identifier: GPL-2.0-only */
// The plan of a run: the lines qe-vm-run carries out in the test VM for each
// step, in the step's kernel form, and the plan of the shipped module.
#pragma once

#include <kcheck/host_run.h>

#include <sim/replay/step.h>

#include <string>
#include <vector>

namespace qe::sim::kcheck {

// "dir/hot_battery.scn" -> "hot_battery".
std::string scenario_name(const std::string &path);

// The step the kernel carries out for `step`, given whether its supply
// exists before it and whether the module is loaded.
Step kernel_form(const Step &step, bool supply_exists, bool loaded);

// The plan lines of a step (kernel form), without its "write clock" line.
std::vector<std::string> plan_commands(const Step &step);
// "scenario NAME", the steps, "end": the plan of one scenario.
std::string plan_text(const HostRun &run);

// Why the run cannot be carried out by the shipped module (the build
// without test hooks, on the kernel's own clock): the first step that needs
// the virtual clock to move or a fault point; empty when it can.
std::string shipped_unfit(const HostRun &run);

// The plan of a run carried out by the shipped module: plan_text() with
// "insmod shipped" for every load.  The run must be shipped_unfit()-free.
std::string shipped_plan_text(const HostRun &run);

// What the console shows of one step.

} // namespace qe::sim::kcheck
