/* SPDX-License-Identifier: GPL-2.0-only */
// The qe-smart-chg-sim command line.
#pragma once

namespace qe::sim {

// Runs the tool; yields the exit status (0 done, 2 bad input or options,
// 3 two builds compared differ, 1 any other failure, 130 interrupted).
// Never throws.
int run_cli(int argc, char **argv);

// The built-in demo scenario (tools/sim/scenarios/demo.scn).
extern const char *const kDemoScenario;

} // namespace qe::sim
