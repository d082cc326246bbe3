// SPDX-License-Identifier: GPL-2.0-only
// The Trace Event Format check (see trace_check.h).
#include "trace_check.h"

#include <map>
#include <utility>

namespace qe::test {

// Parses the text and walks the events once in file order, collecting faults as strings so that
// one run reports many. Only unparsable text or a missing traceEvents array ends the check early.
// Two maps carry the last time seen on each track from one event to the next. The lookups after it
// read the parsed trace and expect traceEvents to be there, with a phase in each event.
TraceCheck check_trace(const std::string &text)
{
	TraceCheck c;
	try {
		c.trace = nlohmann::json::parse(text);
	} catch (const std::exception &e) {
		c.faults.push_back(std::string("not JSON: ") + e.what());
		return c;
	}
	const auto fault = [&](std::size_t i, const std::string &what) {
		c.faults.push_back("event " + std::to_string(i) + ": " + what);
	};
	if (!c.trace.is_object() || !c.trace.contains("traceEvents") || !c.trace["traceEvents"].is_array()) {
		c.faults.push_back("no traceEvents array");
		return c;
	}
	// A span at 10 lasting 5 stores 15, so an event at 12 on that thread is a fault and one at 15
	// is not. Nested spans count as overlapping too.
	std::map<std::pair<int, int>, double> thread_last;	    // (pid, tid): last ts, or span end
	std::map<std::pair<int, std::string>, double> counter_last; // (pid, name): last ts
	const nlohmann::json &all = c.trace["traceEvents"];
	for (std::size_t i = 0; i < all.size(); ++i) {
		const nlohmann::json &e = all[i];
		if (!e.is_object() || !e.contains("ph") || !e["ph"].is_string()) {
			fault(i, "no phase");
			continue;
		}
		const std::string ph = e["ph"];
		// Takes the type test as a member pointer, records a fault when it fails and returns
		// false, so a chain of && stops at the first bad field.
		const auto need = [&](const char *field, bool (nlohmann::json::*is)() const) {
			if (!e.contains(field) || !(e[field].*is)()) {
				fault(i, ph + " without " + field);
				return false;
			}
			return true;
		};
		bool ok = need("name", &nlohmann::json::is_string) && need("pid", &nlohmann::json::is_number_integer);
		// Metadata events need no time, so they leave before ts is required.
		if (ph == "M") {
			ok = ok && need("tid", &nlohmann::json::is_number_integer) &&
			     need("args", &nlohmann::json::is_object);
			continue;
		}
		ok = ok && need("ts", &nlohmann::json::is_number);
		if (!ok)
			continue;
		const int pid = e["pid"];
		const double ts = e["ts"];
		if (ts < 0)
			fault(i, "a negative time");
		if (ph == "C") {
			if (!need("args", &nlohmann::json::is_object) || e["args"].empty())
				continue;
			for (const auto &[key, value] : e["args"].items())
				if (!value.is_number())
					fault(i, "counter value " + key + " is not a number");
			const auto key = std::pair{pid, e["name"].get<std::string>()};
			// The comparison is strict, so two values at the same time pass.
			if (counter_last.contains(key) && ts < counter_last[key])
				fault(i, "counter " + key.second + " goes back in time");
			counter_last[key] = ts;
			continue;
		}
		if (ph != "X" && ph != "i") {
			fault(i, "unexpected phase " + ph);
			continue;
		}
		if (!need("tid", &nlohmann::json::is_number_integer))
			continue;
		const auto key = std::pair{pid, e["tid"].get<int>()};
		// An instant keeps its own time as its end; only a span moves it on.
		double end = ts;
		if (ph == "X") {
			if (!need("dur", &nlohmann::json::is_number))
				continue;
			if (e["dur"].get<double>() <= 0)
				fault(i, "a span of no time");
			end = ts + e["dur"].get<double>();
		} else {
			if (!need("s", &nlohmann::json::is_string) || !need("args", &nlohmann::json::is_object))
				continue;
			const std::string scope = e["s"];
			if (scope != "t" && scope != "p" && scope != "g")
				fault(i, "instant scope " + scope);
		}
		if (thread_last.contains(key) && ts < thread_last[key])
			fault(i, "track " + std::to_string(key.second) + " goes back in time, or its spans overlap");
		// Stored even after a fault, so later events are compared with this one: times 20, 10, 15
		// give one fault, not two.
		thread_last[key] = end;
	}
	return c;
}

// A negative tid matches events of any thread, including counters that carry no tid.
std::vector<nlohmann::json> events(const nlohmann::json &trace, const std::string &ph, int tid)
{
	std::vector<nlohmann::json> out;
	for (const nlohmann::json &e : trace["traceEvents"])
		if (e["ph"] == ph && (tid < 0 || (e.contains("tid") && e["tid"] == tid)))
			out.push_back(e);
	return out;
}

// The first match in file order wins, whatever its pid.
int track(const nlohmann::json &trace, const std::string &name)
{
	for (const nlohmann::json &e : trace["traceEvents"])
		if (e["ph"] == "M" && e["name"] == "thread_name" && e["args"]["name"] == name)
			return e["tid"];
	return -1;
}

} // namespace qe::test
