/* SPDX-License-Identifier: GPL-2.0-only */
// The summary for programs (--summary-json): one run as a JSON object, and
// for several captures the total of theirs.  Its form is
// docs/summary.schema.json; a field gets added there and here together.
#pragma once

#include <sim/output/summary.h>
#include <sim/program/options.h>
#include <sim/replay/step.h>

#include <optional>
#include <string>
#include <vector>

namespace qe::sim {

struct WallAnchor;

// A rule of --fail-on that held: "event=TbatHot", and what it saw ("2
// records of event 16 TbatHot uploaded").
struct TrippedRule {
	std::string rule;
	std::string why;
};

// The rules of `rules` that hold for the run `summary` counted; `map` is
// the capture's (null for a scenario).
std::vector<TrippedRule> tripped_rules(const FailRules &rules, const Summary &summary, const SupplyMap *map);

// What the object tells beside the summary's counts.
struct SummaryContext {
	std::string input;		  // the input as named ("demo", "stdin" for -)
	std::string kind;		  // "scenario", "demo", "udev" or "healthd"
	std::string world;		  // the --world file; empty: none
	std::string shown;		  // with several captures, its name in the table; else empty
	const WallAnchor *wall = nullptr; // the capture's wall clock, null without one
	int exit_status = 0;
	std::vector<TrippedRule> tripped;
};

// One run's object, on one line without its line end.
std::string summary_json(const Summary &summary, const SummaryContext &context);

// The total of several captures' objects (each as summary_json wrote it),
// on one line: their counts added up, the status the run exits with.
// Throws std::runtime_error for an object that does not read.
std::string summary_json_total(const std::vector<std::string> &runs, std::size_t captures, int exit_status);

} // namespace qe::sim
