/* SPDX-License-Identifier: GPL-2.0-only */
// One replay of a scenario for the fuzzers: the module object loaded
// through the loader, every step carried out on the host platform, in the
// fixed order or under an explored schedule, with the tool's own readers of
// the output fed as it feeds them and the records held to the catalogue and
// the gate (replay_oracle.h).
#pragma once

#include <qe_host/platform.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qe::fuzz {

struct Replay {
	std::string log;     // every line as the tool prints it
	std::string records; // every record as JSON, one a line
	std::string fault;   // a broken rule or a platform left unclean; empty: none
};

// Supply changes made while the module loads.  A load step takes the
// change steps that directly follow it in the scenario, up to one for each
// number in `calls`, and carries them out during the load on a task of
// their own: the first when the load reaches its calls[0]-th platform call
// (host::sched_preempt_at_call()), each next one calls[i] platform calls
// after the one before (the calls the changes make count too).  A change
// the load does not reach is carried out after it, in order.  For the fixed
// order (no explored schedule).
struct DuringLoad {
	std::vector<unsigned> calls; // each at least 1; empty: none
};

// At most `max_steps` steps of `scenario`; a bad line ends it as the tool
// ends it, what ran stands.  With `callers` (an explored schedule only),
// each step has a caller of its own beside it, raising a charger event
// while the step runs.
Replay replay(std::string_view scenario, const host::Explore &explore, int max_steps, bool callers,
	      const DuringLoad &during_load = {});

// Runs the scenario twice and aborts, naming what differs or what broke,
// unless both runs wrote the same bytes and broke no rule.
void replay_checked(std::string_view scenario, const host::Explore &explore, int max_steps, bool callers,
		    const char *who, const DuringLoad &during_load = {});

} // namespace qe::fuzz
