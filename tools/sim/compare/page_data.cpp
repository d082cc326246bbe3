// SPDX-License-Identifier: GPL-2.0-only
// The data a comparison adds to the base run's report page (see compare.h).
#include <sim/compare/compare.h>
#include <sim/compare/record_text.h>

#include <sim/output/json_text.h>
#include <sim/output/run_marks.h>
#include <sim/output/summary.h>
#include <sim/replay/text.h>

#include <algorithm>

namespace qe::sim::compare {

namespace {

// The time of a log line as --raw shows it ("<6>[  403.000000] ..."), in
// microseconds; -1 when it has none.
long long log_line_us(std::string_view line)
{
	const std::size_t open = line.find('[');
	if (open == std::string_view::npos)
		return -1;
	std::string_view s = line.substr(open + 1);
	// The seconds are padded with spaces on the left, and the number must start at its first
	// digit.
	while (s.starts_with(' '))
		s.remove_prefix(1);
	unsigned long long sec = 0, usec = 0;
	if (!take_number(&s, &sec) || !take_prefix(&s, ".") || !take_number(&s, &usec) || !s.starts_with(']'))
		return -1;
	// The fraction is added as whole microseconds, which relies on its six digits: "12.500000"
	// gives 12500000.
	return static_cast<long long>(sec * 1000000 + usec);
}

} // namespace

// Writes the object in one pass, in the order marks, uploads, rows, diffs. Most entries are arrays
// without keys, so the page knows a value by its position: adding or moving one here changes what
// the page reads. `verdict` must come from judge() on this same comparison, as its flags are
// looked up by difference index.
std::string report_data(const Comparison &c, const Names &names, const Verdict &verdict, std::string_view base,
			std::string_view other, std::string_view other_marks)
{
	std::string out = "<script>QE.cmp={base:";
	json::append_string(out, base);
	out += ",against:";
	json::append_string(out, other);
	out += ",marks:[";
	bool first = true;
	for (std::string_view rest = other_marks; !rest.empty();) {
		const std::size_t end = rest.find('\n');
		std::string_view line = rest.substr(0, end);
		// Without a newline `end` is npos, and adding 1 would wrap to 0: nothing would be removed
		// and the loop would never end.
		rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
		int kind = 0, event = 0;
		long long us = 0;
		// A line that doesn't parse is left out. `first` is cleared only after one is written, so
		// a skipped line leaves no stray comma. The marks run on flat, three numbers each: "2 1500
		// 7" becomes 2,1500,7.
		if (!take_number(&line, &kind) || !take_prefix(&line, " ") || !take_number(&line, &us) ||
		    !take_prefix(&line, " ") || !take_number(&line, &event))
			continue;
		out += first ? "" : ",";
		out += std::to_string(kind) + ',' + std::to_string(us) + ',' + std::to_string(event);
		first = false;
	}
	// The other run's records, from its whole transcript.
	out += "],uploads:[";
	first = true;
	const std::string_view body = c.other_run().body();
	Passed passed(c.other_run());
	for (std::size_t at = 0; at < body.size();) {
		passed.at(at);
		std::size_t end = body.find('\n', at);
		if (end == std::string_view::npos)
			end = body.size();
		// The first byte of a transcript line is its tag. Only records are wanted here, and the
		// tag is cut off before parsing.
		if (body[at] == 'R') {
			const host::TeventRecord record = read_transcript_record(body.substr(at + 1, end - at - 1));
			const std::string label = record_label(record);
			out += first ? "[" : ",[";
			first = false;
			// Whole microseconds, the rest dropped: 1999 ns gives 1.
			out += std::to_string(record.time_ns / 1000) + ',';
			json::append_string(out, label);
			out += ',' + std::to_string(record_event(label)) + ',' + std::to_string(record.code) + ",[";
			bool first_field = true;
			// Names and values alternate in one flat array, so a record of two fields gives four
			// elements.
			for (const host::TeventField &field : record.fields) {
				out += first_field ? "" : ",";
				first_field = false;
				json::append_string(out, field.name);
				out += ',';
				// Escaped for the page, not as in the JSON Lines output, since this text stands
				// inside a script element.
				host::json::append_value(out, field, host::json::Escape::kPage);
			}
			out += "]]";
		}
		at = end + 1;
	}
	out += "],rows:[";
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &row = c.other_run().rows()[static_cast<std::size_t>(n)];
		out += n ? ",[" : "[";
		out += std::to_string(n) + ',';
		json::append_string(out, event_label(n));
		out += ',' + std::to_string(row.raised) + ',' + std::to_string(row.accepted) + ',' +
		       std::to_string(row.admitted) + ',' + std::to_string(row.uploaded) + ',' +
		       (row.off ? "true" : "false") + ']';
	}
	// The differences in time order: a record's at its time, a log line's
	// at its own.
	struct Item {
		// A log line without a readable time has -1 here and so sorts before those with a time.
		long long us;
		// The place in differences() before sorting, kept because the verdict's flags follow that
		// order.
		std::size_t index;
	};
	std::vector<Item> items;
	const std::vector<Difference> &diffs = c.differences();
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		const Difference &d = diffs[i];
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const std::size_t index = in_base ? d.base : d.other;
		items.push_back({d.what == Difference::What::kRecord
					 ? side.record_times[index] / 1000
					 : log_line_us(unescape_log_line(side.log[index].text)),
				 i});
	}
	// Stable, so differences of the same microsecond keep the order of differences(), records
	// ahead of log lines.
	std::stable_sort(items.begin(), items.end(), [](const Item &p, const Item &q) { return p.us < q.us; });
	out += "],diffs:[";
	first = true;
	for (const Item &item : items) {
		const Difference &d = diffs[item.index];
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const std::size_t index = in_base ? d.base : d.other;
		out += first ? "[" : ",[";
		first = false;
		// The change is written as its enum value, so the order of Difference::Change is part of
		// the page's format.
		out += std::to_string(item.us) + ',' + (d.what == Difference::What::kRecord ? "0," : "1,") +
		       std::to_string(static_cast<int>(d.change)) + ',';
		if (d.what == Difference::What::kLog) {
			// A log line has no label; the empty text keeps the later elements in their positions.
			json::append_string(out, "");
			out += ',';
			json::append_string(out, place_text(place_of(side, side.log[index]), names));
			out += ',';
			json::append_string(out, unescape_log_line(side.log[index].text));
		} else {
			const Side::Line &line = side.records[index];
			const host::TeventRecord record = read_transcript_record(line.text);
			json::append_string(out, record_label(record));
			out += ',';
			json::append_string(out, place_text(place_of(side, line), names));
			out += ',';
			std::string text;
			// A changed record shows its changes joined by "; ", one of a single side its
			// transcript text as it stands.
			if (d.change == Difference::Change::kChanged)
				for (const std::string &change :
				     changed_fields(record, read_transcript_record(c.other().records[d.other].text)))
					text += (text.empty() ? "" : "; ") + change;
			else
				text = std::string(line.text);
			json::append_string(out, text);
		}
		out += verdict.expected[item.index] ? ",1]" : ",0]";
	}
	out += "]};</script>";
	return out;
}

} // namespace qe::sim::compare
