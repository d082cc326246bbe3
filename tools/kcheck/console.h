/* SPDX-License-Identifier: GPL-2.0-only */
// The console reader: what the VM's console shows of each scenario and step.
#pragma once

#include <kcheck/log_line.h>

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::kcheck {

// What the console shows of one step.
struct ConsoleStep {
	std::size_t index = 0;
	std::vector<LogLine> log;	  // decoded, every kernel record of the step
	std::vector<std::string> records; // in the order received
	std::vector<std::string> errors;  // @@error texts
	std::vector<std::string> bad;	  // @@ lines that do not read
};

struct ConsoleScenario {
	std::string name;
	unsigned sections = 0; // @@scenario lines with this name
	ConsoleStep before;    // between @@scenario and the first @@step
	std::vector<ConsoleStep> steps;
	bool ended = false; // @@end NAME seen
};

// Every scenario section of a console, by name.  Lines not starting with
// "@@", and @@ lines of other kinds, are ignored.
std::map<std::string, ConsoleScenario> parse_console(std::istream &in);

// Undoes /dev/kmsg's \xNN escapes; false when `text` holds a backslash not
// starting one (the kernel escapes every backslash).
bool decode_kmsg(std::string_view text, std::string &out);

// Kernel log lines that are not the module's (the module loader's taint
// warnings).
bool foreign_log_line(std::string_view text);

// The module's lines of a log: `log` without the foreign ones.
std::vector<LogLine> module_lines(const std::vector<LogLine> &log);

} // namespace qe::sim::kcheck
