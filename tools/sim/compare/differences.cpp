// SPDX-License-Identifier: GPL-2.0-only
// A comparison's differences as JSON Lines, the expected ones read, and the
// verdict of the one against the other (see compare.h).
#include <sim/compare/compare.h>
#include <sim/compare/record_text.h>

#include <sim/replay/text.h>

#include <qe_host/record_json.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qe::sim::compare {

// Turns each difference into one JSON line and holds those lines against a list of expected ones.
// A difference is only a pair of indexes into the two sides, so the writer fetches its line from
// the base when there is a base index and from the other side if not. Log lines take a short path
// built by hand, while records are parsed again from their transcript text. The expected list is
// read into the same canonical form that judge() gives every difference, so matching the two is a
// plain string comparison.
void append_difference_json(std::string &out, const Comparison &c, const Difference &d, const Names &names)
{
	// A log line's, the most of them by far, written as the JSON library
	// would write it: texts of printable ASCII as they are, any other
	// through the library.
	if (d.what == Difference::What::kLog) {
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const Side::Line &line = side.log[in_base ? d.base : d.other];
		out += "{\"capture\":";
		append_text(out, names.capture);
		out += in_base ? ",\"what\":\"log\",\"change\":\"removed\",\"at\":"
			       : ",\"what\":\"log\",\"change\":\"added\",\"at\":";
		const Place &at = place_of(side, line);
		const std::string &file = at.from == Place::From::kWorld ? names.world : names.input;
		// The run's end and a place before the first line carry no line number, so place_text()
		// words them; the quick path below is for FILE:LINE alone.
		if (at.from == Place::From::kEnd || at.line == 0) {
			append_text(out, place_text(at, names));
		} else if (std::all_of(file.begin(), file.end(),
				       [](char ch) { return ch >= 0x20 && ch <= 0x7e && ch != '"' && ch != '\\'; })) {
			// Room for the 20 digits of the largest 64-bit number; to_chars writes no terminator,
			// hence the length taken from `end`.
			char number[24];
			char *end = std::to_chars(number, number + sizeof number, at.line).ptr;
			out += '"';
			out += file;
			out += ':';
			out.append(number, static_cast<std::size_t>(end - number));
			out += '"';
		} else {
			append_text(out, place_text(at, names));
		}
		out += ",\"line\":";
		// A line without a backslash has nothing to unescape and is written without a copy being
		// made.
		if (line.text.find('\\') == std::string_view::npos)
			append_text(out, line.text);
		else
			append_text(out, unescape_log_line(line.text));
		out += '}';
		return;
	}
	const bool in_base = d.base != SIZE_MAX;
	const Side &side = in_base ? c.base() : c.other();
	const Side::Line &line = side.records[in_base ? d.base : d.other];
	// Throws std::runtime_error when the text does not parse, by which time `out` may already hold
	// earlier output.
	const host::TeventRecord record = read_transcript_record(line.text);
	out += "{\"capture\":";
	append_text(out, names.capture);
	out += d.change == Difference::Change::kRemoved ? ",\"what\":\"record\",\"change\":\"removed\",\"time\":"
	       : d.change == Difference::Change::kAdded ? ",\"what\":\"record\",\"change\":\"added\",\"time\":"
							: ",\"what\":\"record\",\"change\":\"changed\",\"time\":";
	out += std::to_string(record.time_ns);
	out += ",\"code\":";
	out += std::to_string(record.code);
	out += ",\"at\":";
	append_text(out, place_text(place_of(side, line), names));
	// A changed record has both indexes set. Time, code and place above come from the base one,
	// and only the fields need the other.
	if (d.change == Difference::Change::kChanged) {
		const host::TeventRecord other = read_transcript_record(c.other().records[d.other].text);
		append_changes(out, record, other, record_changes(record, other));
	} else {
		out += ",\"record\":";
		host::json::append_record(out, record, true, host::json::Escape::kRecord);
	}
	out += '}';
}

std::string difference_json(const Comparison &c, const Difference &d, const Names &names)
{
	std::string out;
	append_difference_json(out, c, d, names);
	return out;
}

std::string canonical_json(std::string_view json)
{
	nlohmann::json value;
	try {
		value = nlohmann::json::parse(json);
	} catch (const nlohmann::json::exception &e) {
		throw std::invalid_argument(e.what());
	}
	if (!value.is_object())
		throw std::invalid_argument("not a JSON object");
	// Objects keep their keys sorted and the indent of -1 puts all on one line, so key order and
	// spacing in the input don't matter. Array order still does, and so does the kind of number: 1
	// and 1.0 stay different texts. Bytes that are not UTF-8 would be replaced, not thrown on.
	return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Expected> read_expected(std::string_view text)
{
	std::vector<Expected> out;
	std::size_t line_no = 0;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = text.find('\n', at);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(at, end - at);
		// After a last line without a newline this is one past the text's size, which ends the
		// loop as well.
		at = end + 1;
		// Counted before blank lines and comments are skipped, so that the number in an error is
		// the line's own in the file.
		++line_no;
		if (line.ends_with('\r'))
			line.remove_suffix(1);
		const std::size_t first = line.find_first_not_of(" \t");
		if (first == std::string_view::npos || line[first] == '#')
			continue;
		const auto bad = [&](const std::string &why) {
			return std::invalid_argument(std::to_string(line_no) + ": " + why);
		};
		nlohmann::json value;
		try {
			value = nlohmann::json::parse(line);
		} catch (const nlohmann::json::exception &) {
			throw bad("not a line of JSON: " + quote(line));
		}
		if (!value.is_object())
			throw bad("not a JSON object: " + quote(line));
		// contains() must be asked first: operator[] on a value that can be written to would
		// insert a null under a key it lacks.
		for (const char *key : {"capture", "what", "change"})
			if (!value.contains(key) || !value[key].is_string())
				throw bad(std::string("no \"") + key + "\" text in " + quote(line));
		const std::string what = value["what"], change = value["change"];
		// "changed" goes with records only; a log line that differs is one line removed and
		// another added.
		if ((what != "record" && what != "log") ||
		    (change != "added" && change != "removed" && (change != "changed" || what != "record")))
			throw bad("not a difference a comparison finds: \"what\":\"" + what + "\",\"change\":\"" +
				  change + "\"");
		// The dump's arguments must stay those of canonical_json(), or judge() would find no line
		// equal to a difference.
		out.push_back(
			Expected{.canonical = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
				 .text = std::string(line),
				 .capture = value["capture"],
				 .line = line_no});
	}
	return out;
}

// The caller picks the expected ones of this capture: one of another capture can't match, as the
// capture is part of the text, and would be reported missing. The verdict points into the caller's
// list, which must outlive it.
Verdict judge(const Comparison &c, const Names &names, const std::vector<const Expected *> &expected)
{
	Verdict v;
	v.expected.assign(c.differences().size(), false);
	// Each listed line answers for one difference: if the same log line was added twice and is
	// listed once, the second counts as unexpected.
	std::vector<bool> used(expected.size(), false);
	for (std::size_t i = 0; i < c.differences().size(); ++i) {
		// With nothing listed the answer is known, so the cost of writing and parsing JSON for
		// each difference is spared.
		if (expected.empty()) {
			++v.unexpected;
			continue;
		}
		const std::string canonical = canonical_json(difference_json(c, c.differences()[i], names));
		for (std::size_t e = 0; e < expected.size() && !v.expected[i]; ++e)
			if (!used[e] && expected[e]->canonical == canonical)
				used[e] = v.expected[i] = true;
		v.unexpected += !v.expected[i];
	}
	for (std::size_t e = 0; e < expected.size(); ++e)
		if (!used[e])
			v.missing.push_back(expected[e]);
	return v;
}

} // namespace qe::sim::compare
