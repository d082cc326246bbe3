// SPDX-License-Identifier: GPL-2.0-only
// The summary for programs (see json_summary.h).
#include <sim/program/json_summary.h>

#include <sim/import/capture_clock.h>
#include <sim/import/supply_map.h>
#include <sim/program/outcome.h>
#include <sim/replay/text.h>

#include <qe_host/loader.h>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

#ifndef QE_SIM_VERSION
#define QE_SIM_VERSION "0"
#endif

namespace qe::sim {

namespace {

using Json = nlohmann::ordered_json;

// The program, the module object a run loads and the fingerprints: the
// head of every object.
Json head(const char *type)
{
	// An ordered_json keeps its keys in the order they are added, so "type" comes first in the
	// printed object.
	Json j;
	j["type"] = type;
	j["program"] = {{"name", kProgram}, {"version", QE_SIM_VERSION}};
	const std::string module = host::default_module_path();
	// Stays null both for an object without a fingerprint and for one that cannot be read; the key
	// is present either way.
	Json fingerprint = nullptr;
	try {
		if (std::string theirs = host::module_fingerprint(module); !theirs.empty())
			fingerprint = theirs;
	} catch (const std::runtime_error &) {
		// An object that cannot be read carries none; the run said why.
	}
	j["module"] = {{"path", module}, {"fingerprint", fingerprint}};
	j["platform_fingerprint"] = host::platform_fingerprint();
	return j;
}

Json lines(const ReadCounts &c)
{
	// Shared by the run and the total. summary_json_total() reads these four key names back from
	// each run, so a renamed key must change there too.
	return {{"read", c.lines_read},
		{"replayed", c.lines_replayed},
		{"skipped", c.lines_skipped},
		{"warned", c.lines_warned}};
}

// Invalid UTF-8 of an input (a quoted value in a warning) becomes U+FFFD:
// the text stays valid JSON.
std::string dump(const Json &j)
{
	return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json rules_json(const std::vector<TrippedRule> &tripped)
{
	Json out = Json::array();
	for (const TrippedRule &t : tripped)
		out.push_back({{"rule", t.rule}, {"why", t.why}});
	return out;
}

} // namespace

std::vector<TrippedRule> tripped_rules(const FailRules &rules, const Summary &summary, const SupplyMap *map)
{
	// Filled in a fixed order: warnings, then events as the rules list them, then unmatched. It
	// stays empty when no rule held.
	std::vector<TrippedRule> out;
	if (rules.warnings) {
		std::uint64_t count = 0;
		for (const WarningKind &k : summary.warnings())
			count += k.count;
		if (count != 0)
			out.push_back({"warnings", count_of(count, "warning") + " of the input"});
	}
	for (const int n : rules.events) {
		// Only uploaded records trip an event rule; an event that was raised or admitted but not
		// uploaded does not.
		const std::uint64_t uploaded = summary.row(n).uploaded;
		if (uploaded != 0)
			out.push_back({std::string("event=") + event_label(n),
				       count_of(uploaded, "record") + " of event " + std::to_string(n) + " " +
					       event_label(n) + " uploaded"});
	}
	// Without a map there is nothing to match, so the rule cannot hold. Unused renames and
	// unwatched supplies share one entry, their reasons joined by "; ".
	if (rules.unmatched && map) {
		std::string why;
		for (const std::string &rename : map->unused())
			why += (why.empty() ? "" : "; ") + ("--map " + quote(rename) + " matched no supply");
		if (const std::vector<std::string> names = map->unwatched(); !names.empty()) {
			std::string list;
			for (const std::string &name : names)
				list += (list.empty() ? "" : ", ") + quote(name);
			why += (why.empty() ? "" : "; ") + ("supplies the module does not watch: " + list);
		}
		if (!why.empty())
			out.push_back({"unmatched", why});
	}
	return out;
}

std::string summary_json(const Summary &summary, const SummaryContext &context)
{
	Json j = head("run");
	j["input"] = {{"name", context.input},
		      {"kind", context.kind},
		      {"world", context.world.empty() ? Json(nullptr) : Json(context.world)}};
	// Left out altogether when empty, unlike "world", which is then written as null.
	if (!context.shown.empty())
		j["input"]["shown"] = context.shown;
	if (summary.any_step())
		j["device_time"] = {{"first_ns", summary.first_ns()},
				    {"last_ns", summary.last_ns()},
				    {"duration_ns", summary.last_ns() - summary.first_ns()}};
	else
		j["device_time"] = nullptr;
	// Wall time only where the capture gave it; an end it cannot place (a
	// time before the start of a year the capture does not give) is null.
	if (context.wall && summary.any_step()) {
		// Set through the first call alone; the look-up of the last time does not ask for it.
		bool utc = false;
		const auto first = wall_clock_text(*context.wall, summary.first_ns(), &utc);
		const auto last = wall_clock_text(*context.wall, summary.last_ns());
		j["wall_time"] = {{"first", first ? Json(*first) : Json(nullptr)},
				  {"last", last ? Json(*last) : Json(nullptr)},
				  {"has_year", context.wall->has_year},
				  {"utc", utc}};
	} else {
		j["wall_time"] = nullptr;
	}
	j["boots"] = summary.boots();
	j["lines"] = lines(summary.counts());
	Json warnings = Json::array();
	// A first_line of 0 means that no line is known, and is written as null.
	for (const WarningKind &k : summary.warnings())
		warnings.push_back({{"file", k.file},
				    {"kind", k.kind},
				    {"first", k.first},
				    {"first_line", k.first_line ? Json(k.first_line) : Json(nullptr)},
				    {"count", k.count}});
	j["warnings"] = std::move(warnings);
	Json events = Json::array();
	// Events that never happened get a row too, so the array has kEventCount entries and entry n
	// is event n. The code is null until a record of the event was uploaded.
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &r = summary.row(n);
		events.push_back({{"number", n},
				  {"label", event_label(n)},
				  {"code", r.uploaded ? Json(r.code) : Json(nullptr)},
				  {"raised", r.raised},
				  {"accepted", r.accepted},
				  {"admitted", r.admitted},
				  {"uploaded", r.uploaded},
				  {"off", r.off}});
	}
	j["events"] = std::move(events);
	j["out_of_range_raised"] = summary.out_of_range_raised();
	j["records"] = summary.records();
	j["records_of_no_event"] = summary.unattributed_uploads();
	// The exit status and the tripped rules are taken from the context as they are, so the caller
	// must have settled both before this call.
	j["exit_status"] = context.exit_status;
	j["fail_on"] = rules_json(context.tripped);
	return dump(j);
}

std::string summary_json_total(const std::vector<std::string> &runs, std::size_t captures, int exit_status)
{
	// Each text must be an object made by summary_json(). It is parsed again here, and malformed
	// text or a key missing from an at() look-up throws a JSON exception to the caller.
	Json t = head("total");
	// The number of captures comes from the caller and the number of runs from the texts, so the
	// two differ when a capture left no summary.
	t["captures"] = captures;
	t["runs"] = runs.size();
	// Tells a total in which no run had a step (null) from one whose durations add up to 0.
	bool any_time = false;
	std::int64_t duration = 0;
	std::uint64_t boots = 0, out_of_range = 0, records = 0, no_event = 0;
	ReadCounts counts;
	// Warnings of one kind added up over the captures, the first capture's
	// first line kept.
	Json warnings = Json::array();
	// Maps a kind to its index in the warnings array. An index stays right while the array grows,
	// where a reference to an element might not.
	std::map<std::string, std::size_t> kind_at;
	Json events = Json::array();
	// Zeroed rows are laid out first, so a total of no runs still lists every event, and the loop
	// below can use an event's number as its index.
	for (int n = 0; n < kEventCount; ++n)
		events.push_back({{"number", n},
				  {"label", event_label(n)},
				  {"code", nullptr},
				  {"raised", 0},
				  {"accepted", 0},
				  {"admitted", 0},
				  {"uploaded", 0}});
	std::map<std::string, std::size_t> tripped; // rule: captures it held in
	for (const std::string &text : runs) {
		const Json r = Json::parse(text);
		if (!r.at("device_time").is_null()) {
			any_time = true;
			// r is const, so operator[] must name a key that exists; the at() in the test above
			// has made sure of it.
			duration += r["device_time"].at("duration_ns").get<std::int64_t>();
		}
		boots += r.at("boots").get<std::uint64_t>();
		const Json &l = r.at("lines");
		counts.lines_read += l.at("read").get<std::uint64_t>();
		counts.lines_replayed += l.at("replayed").get<std::uint64_t>();
		counts.lines_skipped += l.at("skipped").get<std::uint64_t>();
		counts.lines_warned += l.at("warned").get<std::uint64_t>();
		for (const Json &w : r.at("warnings")) {
			const std::string kind = w.at("kind").get<std::string>();
			// warnings.size() is the index the new entry is about to get. With kinds A (2) and B
			// (1) in one run and B (4) in the next, A gets index 0 and B index 1, and B's count
			// becomes 1 + 4 = 5.
			const auto [it, fresh] = kind_at.try_emplace(kind, warnings.size());
			if (fresh) {
				warnings.push_back(w);
				// The key is the kind alone, so one entry may cover several files, and a single
				// file name would not fit it.
				warnings.back().erase("file");
			} else {
				Json &sum = warnings[it->second];
				sum["count"] = sum["count"].get<std::uint64_t>() + w.at("count").get<std::uint64_t>();
			}
		}
		for (const Json &e : r.at("events")) {
			Json &sum = events.at(e.at("number").get<std::size_t>());
			// The first code found is kept; runs that did not upload the event have null and leave
			// it alone.
			if (sum["code"].is_null() && !e.at("code").is_null())
				sum["code"] = e["code"];
			for (const char *key : {"raised", "accepted", "admitted", "uploaded"})
				sum[key] = sum[key].get<std::uint64_t>() + e.at(key).get<std::uint64_t>();
		}
		out_of_range += r.at("out_of_range_raised").get<std::uint64_t>();
		records += r.at("records").get<std::uint64_t>();
		no_event += r.at("records_of_no_event").get<std::uint64_t>();
		// A std::map sorts by rule name, so the total lists its rules alphabetically and not in
		// the order of the runs.
		for (const Json &rule : r.at("fail_on"))
			++tripped[rule.at("rule").get<std::string>()];
	}
	// A sum of the runs' durations, not a span: runs of 60 s and 30 s give 90 s, with no first or
	// last time.
	t["device_time"] = any_time ? Json{{"duration_ns", duration}} : Json(nullptr);
	t["boots"] = boots;
	t["lines"] = lines(counts);
	t["warnings"] = std::move(warnings);
	t["events"] = std::move(events);
	t["out_of_range_raised"] = out_of_range;
	t["records"] = records;
	t["records_of_no_event"] = no_event;
	t["exit_status"] = exit_status;
	std::vector<TrippedRule> rules;
	for (const auto &[rule, n] : tripped)
		rules.push_back({rule, "held in " + count_of(n, "capture")});
	t["fail_on"] = rules_json(rules);
	return dump(t);
}

} // namespace qe::sim
