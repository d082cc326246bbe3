/* SPDX-License-Identifier: GPL-2.0-only */
// Checks a file against the Trace Event Format as the viewers read it: a
// JSON object whose "traceEvents" is an array of events, each with the
// fields its phase needs, every process named, the timed events in time
// order through the whole file, and each track's spans begun and ended in
// pairs that hold for some time.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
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
// The spans of thread `tid`, a begin and its end each, as (name, start,
// end) in microseconds.
using SpanList = std::vector<std::tuple<std::string, double, double>>;
SpanList spans(const nlohmann::json &trace, int tid);

} // namespace qe::test
