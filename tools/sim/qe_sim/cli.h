// The qe-smart-chg-sim command line.
#pragma once

namespace qe::sim {

// Runs the tool; yields the exit status (0 done, 2 bad input or options,
// 1 any other failure).  Never throws.
int run_cli(int argc, char **argv);

// The built-in demo scenario and the world used before a capture when no
// --world is given.
extern const char *const kDemoScenario;
extern const char *const kDefaultWorld;

} // namespace qe::sim
