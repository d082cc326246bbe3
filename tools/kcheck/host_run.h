/* SPDX-License-Identifier: GPL-2.0-only */
// The host run of a scenario: every step as the host carried it out, with
// what the module logged and recorded in it and the plan lines that make the
// kernel do the same.
#pragma once

#include <kcheck/log_line.h>

#include <sim/replay/step.h>

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qe::sim::kcheck {

// One step as the host carried it out, with the plan lines that make the
// kernel do the same.
struct HostStep {
	std::size_t index = 0;
	TimeNs time_ns = 0;
	std::size_t line = 0; // scenario line; 0 for the final unload
	// The input line the scenario's line came from, as a scenario written
	// by --emit-scenario names it ("# from dmesg.txt:5203"); empty when it
	// names none.  The final unload's is the last step's.
	std::string from;
	std::vector<std::string> commands; // after "write clock TIME_NS"
	std::vector<LogLine> log;	   // in the order logged
	std::vector<std::string> records;  // tevent_to_json lines, in the order written
};

struct HostRun {
	std::string name;
	std::vector<HostStep> steps;
	std::string stopped; // "FILE:LINE: what" of the bad line the run stopped at; empty: it all ran
	std::string failure; // why the host run itself is not sound (module not mapped, platform misuse)
};

// The scenario's input failed while being read (not a bad line).
class ReadError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// Runs the scenario read from `in` (named `file` in messages) on the host
// platform in deterministic mode, as qe-smart-chg-sim does, with every step
// in its kernel form; a module still loaded at the end is unloaded in one
// more step.  Sets up and tears down its own platform session.  Throws
// ReadError when the input cannot be read.
// `as_written`: every step as the scenario says, as qe-smart-chg-sim runs
// it (what the golden files hold), not in its kernel form.
HostRun run_host(std::istream &in, const std::string &file, const std::string &name, const std::string &module_path,
		 bool as_written = false);

} // namespace qe::sim::kcheck
