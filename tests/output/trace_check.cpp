// SPDX-License-Identifier: GPL-2.0-only
// The Trace Event Format check (see trace_check.h).
#include "trace_check.h"

#include <map>
#include <set>
#include <utility>

namespace qe::test {

// Parses a trace's JSON text, checks its events in file order in one pass, and gives back both the
// parsed tree and a list of faults in words. Text that does not parse, or has no traceEvents
// array, ends the check at once; a bad event adds its fault and the pass goes on. What needs the
// whole trace, spans left open and processes without a name, is judged after the loop. The
// functions after it pick events, track ids and spans out of a parsed trace, and index its fields
// without checking them, so they suit one that passed here.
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
	std::map<std::pair<int, int>, std::vector<double>> open; // (pid, tid): the begins not ended
	std::set<int> pids, named;
	double last = 0;
	const nlohmann::json &all = c.trace["traceEvents"];
	for (std::size_t i = 0; i < all.size(); ++i) {
		const nlohmann::json &e = all[i];
		if (!e.is_object() || !e.contains("ph") || !e["ph"].is_string()) {
			fault(i, "no phase");
			continue;
		}
		const std::string ph = e["ph"];
		// Looks for the field before indexing it: `e` is const, and operator[] on a const json
		// must not be given a missing key.
		const auto need = [&](const char *field, bool (nlohmann::json::*is)() const) {
			if (!e.contains(field) || !(e[field].*is)()) {
				fault(i, ph + " without " + field);
				return false;
			}
			return true;
		};
		if (!need("pid", &nlohmann::json::is_number_integer))
			continue;
		const int pid = e["pid"];
		pids.insert(pid);
		// Metadata leaves the loop here, so it needs no time and takes no part in the order check.
		if (ph == "M") {
			if (need("name", &nlohmann::json::is_string) &&
			    need("tid", &nlohmann::json::is_number_integer) &&
			    need("args", &nlohmann::json::is_object) && e["name"] == "process_name")
				named.insert(pid);
			continue;
		}
		if (!need("ts", &nlohmann::json::is_number))
			continue;
		const double ts = e["ts"];
		if (ts < 0)
			fault(i, "a negative time");
		// `last` is the highest time so far, not the previous one: of 5, 3, 4 both 3 and 4 are
		// faults. As it starts at 0, a negative time gives two.
		if (ts < last)
			fault(i, "goes back in time, to " + std::to_string(ts) + " after " + std::to_string(last));
		last = std::max(last, ts);
		if (ph == "C") {
			if (!need("name", &nlohmann::json::is_string) || !need("args", &nlohmann::json::is_object) ||
			    e["args"].empty())
				continue;
			for (const auto &[key, value] : e["args"].items())
				if (!value.is_number())
					fault(i, "counter value " + key + " is not a number");
			continue;
		}
		if (!need("tid", &nlohmann::json::is_number_integer))
			continue;
		const auto key = std::pair{pid, e["tid"].get<int>()};
		if (ph == "B") {
			need("name", &nlohmann::json::is_string);
			if (!open[key].empty())
				fault(i, "a span begun inside another on track " + std::to_string(key.second));
			// Pushed even when nested or nameless, so that its own end still finds a begin and one
			// mistake is not reported twice.
			open[key].push_back(ts);
		} else if (ph == "E") {
			if (open[key].empty()) {
				fault(i, "an end without a begin on track " + std::to_string(key.second));
				continue;
			}
			if (ts <= open[key].back())
				fault(i, "a span of no time");
			open[key].pop_back();
		} else if (ph == "i") {
			if (!need("name", &nlohmann::json::is_string) || !need("args", &nlohmann::json::is_object))
				continue;
			const std::string scope = e.value("s", "t");
			if (scope != "t" && scope != "p" && scope != "g")
				fault(i, "instant scope " + scope);
		} else {
			fault(i, "unexpected phase " + ph);
		}
	}
	for (const auto &[key, begins] : open)
		if (!begins.empty())
			c.faults.push_back("a span on track " + std::to_string(key.second) + " never ends");
	for (const int pid : pids)
		if (!named.contains(pid))
			c.faults.push_back("process " + std::to_string(pid) + " has no name");
	return c;
}

// A negative `tid` takes events of every track, those without a tid too.
std::vector<nlohmann::json> events(const nlohmann::json &trace, const std::string &ph, int tid)
{
	std::vector<nlohmann::json> out;
	for (const nlohmann::json &e : trace["traceEvents"])
		if (e["ph"] == ph && (tid < 0 || (e.contains("tid") && e["tid"] == tid)))
			out.push_back(e);
	return out;
}

// The first match wins; -1 if no track has the name, which events() would take as every track.
int track(const nlohmann::json &trace, const std::string &name)
{
	for (const nlohmann::json &e : trace["traceEvents"])
		if (e["ph"] == "M" && e["name"] == "thread_name" && e["args"]["name"] == name)
			return e["tid"];
	return -1;
}

// Remembers one begin at a time, so it relies on spans that do not nest; one that never ends is
// left out.
SpanList spans(const nlohmann::json &trace, int tid)
{
	SpanList out;
	std::string name;
	double start = 0;
	for (const nlohmann::json &e : trace["traceEvents"]) {
		if (!e.contains("tid") || e["tid"] != tid)
			continue;
		if (e["ph"] == "B") {
			name = e["name"];
			start = e["ts"];
		} else if (e["ph"] == "E") {
			out.emplace_back(name, start, e["ts"].get<double>());
		}
	}
	return out;
}

} // namespace qe::test
