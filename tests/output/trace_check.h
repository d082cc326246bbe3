/* SPDX-License-Identifier: GPL-2.0-only */
// Checks a file against the Trace Event Format as the viewers read it: a
// JSON object whose "traceEvents" is an array of events, each with the
// fields its phase needs, and on every track (a thread's spans and
// instants, a counter's values) times that never go back and spans that do
// not overlap.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qe::test {

struct TraceCheck {
	nlohmann::json trace;		 // the parsed file
	std::vector<std::string> faults; // what breaks the format; empty: none
};

TraceCheck check_trace(const std::string &text);

// The events of `trace` with phase `ph` (and, when given, on thread `tid`).
std::vector<nlohmann::json> events(const nlohmann::json &trace, const std::string &ph, int tid = -1);
// The thread id of the track named `name` (thread_name metadata), or -1.
int track(const nlohmann::json &trace, const std::string &name);

} // namespace qe::test
