/* SPDX-License-Identifier: GPL-2.0-only */
// The qe-smart-chg-sim command line: what it asks for, read from its
// arguments.
#pragma once

#include <sim/import/supply_map.h>
#include <sim/replay/step.h>

#include <optional>
#include <string>
#include <vector>

namespace qe::sim {

enum class Importer { kNone, kUdev, kHealthd };

constexpr TimeNs kDefaultProgressPeriod = kSecond / 4;

// The --fail-on rules a run is checked against once it is done: any that
// holds makes its exit status 3 (kExitRuleTripped).
struct FailRules {
	bool warnings = false;	 // a warning of the input
	bool unmatched = false;	 // a --map that matched no supply, or a supply the module does not watch
	std::vector<int> events; // an uploaded record of one of these, in the order given
	bool any() const { return warnings || unmatched || !events.empty(); }
};

struct Options {
	std::string scenario; // empty: the demo
	Importer importer = Importer::kNone;
	std::vector<std::string> captures; // as given: files, directories, -
	std::string world;
	SupplyMap map;
	bool any_map = false;
	std::string log;
	std::string records;
	std::string plot;
	std::string report;
	std::string trace;
	std::string emit_scenario; // the run written as a scenario
	std::string summary_json;  // the summary as JSON; "-": standard output
	FailRules fail_on;
	// --events: the events whose records the records file and the report
	// hold, indexed by number; empty: all of them.
	std::vector<bool> events;
	bool raw = false;
	bool summary = false;
	bool strict = false;
	unsigned jobs = 0; // 0: the online CPUs
	TimeNs progress_period = kDefaultProgressPeriod;
	std::optional<TimeNs> max_gap;	// a capture's wall-clock steps bounded to it
	std::optional<TimeNs> from, to; // the device time the outputs show
	std::string tz;			// the zone of local times without an offset; empty: TZ's
	std::string against;		// the module object to compare with (--against); empty: none
	std::string diff_json;		// the comparison's differences as JSON Lines
	std::string expect;		// the differences the comparison expects
	std::string table;		// the comparison's table, to merge (--table)
	bool merge_tables = false;	// --merge-tables: `tables` merged into one, nothing replayed
	std::vector<std::string> tables;
	bool help = false;
	bool version = false;

	bool capture() const { return importer != Importer::kNone; }
	// More than one capture, or a directory of them: a run of many, each
	// output named with {name}.
	bool several_captures() const;
};

// The options of argv; throws a usage Failure (outcome.h) for a bad one.
Options parse_options(int argc, char **argv);

// The --help text.
std::string usage_text();
// The entries of the man page's OPTIONS section, in roff (the page keeps
// them in step with scripts/man-options.sh).
std::string man_options_text();

} // namespace qe::sim
