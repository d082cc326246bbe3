// SPDX-License-Identifier: GPL-2.0-only
// The stress verdict: a concurrent run's @@stress- lines read into the host
// stress test's trace and judged by its checker.
#include <kcheck/console.h>
#include <kcheck/stress.h>

#include <qe_host/record_json.h>

#include <charconv>
#include <sstream>

namespace qe::sim::kcheck {

namespace {

// The whole text must be the number: an empty text, "12x", a leading space or plus sign, or a
// value too large for T all fail. With an unsigned T a minus sign fails too. After a failure `out`
// may still have been written, as with "12x", so use it only on success.
template <typename T> bool read_int(std::string_view text, T &out)
{
	const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
	return ec == std::errc() && end == text.data() + text.size();
}

// The next space-separated word of `rest`; the rest after it.
std::string_view next_word(std::string_view &rest)
{
	// Exactly one space is taken as the separator, so a second one stays in `rest` and makes the
	// next word empty. Without a space the whole text is the word and `rest` ends up empty.
	const std::size_t space = rest.find(' ');
	const std::string_view word = rest.substr(0, space);
	rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
	return word;
}

bool read_set(std::string_view list, std::set<int> &out)
{
	// An empty list succeeds and adds nothing. Values read before a bad one stay in `out`, and
	// repeated values collapse in the set.
	while (!list.empty()) {
		const std::size_t comma = list.find(',');
		int value = 0;
		if (!read_int(list.substr(0, comma), value))
			return false;
		out.insert(value);
		list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
	}
	return true;
}

} // namespace

bool parse_record_json(std::string_view json, host::TeventRecord &out)
{
	// The library reads the record; the kernel's writer and the host's must
	// agree byte for byte, so a line the host would write otherwise is not
	// one the kernel should have printed.
	if (!host::json::read_record(json, false, out))
		return false;
	std::string written;
	host::json::append_record(written, out, false, host::json::Escape::kRecord);
	return written == json;
}

// Reads to the end of the stream. A line that does not read is described in `bad` and reading goes
// on; stress_verdict() turns the first of these into the verdict.
StressConsole parse_stress(std::istream &in)
{
	namespace stress = test::stress;
	StressConsole c;
	std::string line;
	std::size_t lineno = 0;
	while (std::getline(in, line)) {
		lineno++;
		// getline() removes only the newline. A carriage return left from a CRLF ending would
		// stick to the last word, and "@@stress-end" would no longer match.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		std::string_view rest = line;
		if (!rest.starts_with("@@stress-"))
			continue;
		c.seen = true;
		const std::string_view kind = next_word(rest);
		const auto bad = [&](const std::string &why) {
			c.bad.push_back("console line " + std::to_string(lineno) + ": " + why + ": " + line);
		};
		// The kinds without a thread number are tested first. The read_int() condition further
		// down then takes the number off `rest` for every kind below it, so a new kind belongs
		// above or below that test according to its form.
		std::uint32_t thread = 0;
		if (kind == "@@stress-end") {
			c.ended = true;
		} else if (kind == "@@stress-idle") {
			c.run.entries.push_back(stress::Entry{0, stress::Kind::kIdle, 0});
		} else if (kind == "@@stress-json") {
			host::TeventRecord record;
			if (!parse_record_json(rest, record))
				bad("a record that does not read");
			else
				c.run.records.push_back(std::move(record));
		} else if (kind == "@@stress-expect") {
			while (!rest.empty()) {
				const std::string_view word = next_word(rest);
				const std::size_t eq = word.find('=');
				const std::string_view key = word.substr(0, eq);
				std::set<int> *set = key == "temps"	   ? &c.expect.temps
						     : key == "tboards"	   ? &c.expect.tboards
						     : key == "cycles"	   ? &c.expect.cycles
						     : key == "voltages"   ? &c.expect.voltages
						     : key == "capacities" ? &c.expect.capacities
						     : key == "raw_socs"   ? &c.expect.raw_socs
									   : nullptr;
				// The test for a missing '=' must come before the substr(): npos + 1 wraps to 0,
				// and the whole word would be read as the list.
				if (!set || eq == std::string_view::npos || !read_set(word.substr(eq + 1), *set))
					bad("a value list that does not read");
			}
		} else if (!read_int(next_word(rest), thread)) {
			bad("no thread number");
		} else if (kind == "@@stress-log") {
			std::string text;
			if (!decode_kmsg(rest, text))
				bad("a log text with a stray backslash");
			else
				// The kernel keeps a line's end apart from its
				// text; the checker reads lines as written.
				c.run.entries.push_back(stress::Trace::parse(thread, text + "\n"));
		} else if (kind == "@@stress-call") {
			// The sender is all that follows the number, spaces included. This branch adds no
			// entry to the run itself; it hands the call to the trace under its thread.
			unsigned long event = 0;
			const std::string_view number = next_word(rest);
			if (!read_int(number, event) || rest.empty())
				bad("a call without its event and sender");
			else
				stress::Trace::announce_call_of(thread, event, std::string(rest).c_str());
		} else if (kind == "@@stress-done") {
			int result = 0;
			if (!read_int(rest, result))
				bad("a result that is not a number");
			else
				c.run.entries.push_back(stress::Entry{thread, stress::Kind::kCallDone, 0, result});
		} else if (kind == "@@stress-mark") {
			c.run.entries.push_back(stress::Entry{thread, stress::Kind::kMark, 0});
		} else if (kind == "@@stress-record") {
			// The entry carries the count before the increment, so the first mark gets 0 and the
			// second 1: the positions of their records in `run.records`.
			c.run.entries.push_back(stress::Entry{thread, stress::Kind::kRecord, 0,
							      static_cast<std::int32_t>(c.record_marks++)});
		} else {
			bad("an unknown kind of line");
		}
	}
	return c;
}

std::string stress_verdict(const StressConsole &console, std::string *summary)
{
	// These checks come before the checker runs, so a missing, garbled or cut-off console is named
	// as such. `summary` stays untouched when one of them returns.
	if (!console.seen)
		return "the VM printed nothing of the concurrent run";
	if (!console.bad.empty())
		return console.bad.front();
	if (!console.ended)
		return "the concurrent run did not complete";
	// Marks and records arrive on separate lines, so one kind can be lost without the other. Three
	// marks with two records give "3 records written but 2 received".
	if (console.record_marks != console.run.records.size())
		return std::to_string(console.record_marks) + " records written but " +
		       std::to_string(console.run.records.size()) + " received";
	const test::stress::Verdict verdict = test::stress::check(console.run, console.expect, "the kernel's run");
	if (summary)
		*summary = verdict.counts.describe();
	// A run without calls could show no fault and would pass without having tested anything.
	if (verdict.counts.calls == 0)
		return "the concurrent run made no call";
	if (verdict.fault_count == 0)
		return "";
	std::ostringstream why;
	why << verdict.fault_count << " faults";
	for (const std::string &f : verdict.faults)
		why << "; " << f;
	return why.str();
}

} // namespace qe::sim::kcheck
