// SPDX-License-Identifier: GPL-2.0-only
// The report of a comparison a person reads, and its table of events (see
// compare.h).
#include <sim/compare/compare.h>
#include <sim/compare/record_text.h>

#include <sim/output/run_marks.h>
#include <sim/output/summary.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <cstdio>

namespace qe::sim::compare {

namespace {

// How much of a long report is shown: record differences, and log lines
// (differences and their context).
constexpr std::size_t kMaxRecordsShown = 100;
constexpr std::size_t kMaxLogRowsShown = 400;

// The log as diff -u shows it.
class LogHunks {
public:
	// Lays the whole log diff out as numbered rows, one per line of every edit, equal lines
	// included, and notes which rows hold a difference that is not expected; render() then works
	// on row numbers alone. Only references are kept, so the comparison, the names and the flags
	// must outlive this object.
	LogHunks(const Comparison &c, const Names &names, const std::vector<bool> &expected)
	    : c_(c), names_(names), expected_(expected)
	{
		// The log's differences follow the records'.
		std::size_t d = 0;
		while (d < c.differences().size() && c.differences()[d].what != Difference::What::kLog)
			++d;
		// Equal lines take rows but no difference number. With edits of 5 same, 2 removed and 3
		// same lines, and d at 4, starts_ becomes 0, 5, 7, first_difference_ becomes 4, 4, 6, and
		// rows_ ends at 10.
		for (const Edit &e : c.log_edits()) {
			starts_.push_back(rows_);
			first_difference_.push_back(d);
			rows_ += e.count;
			if (e.kind != Edit::Kind::kSame)
				d += e.count;
		}
		// Back to the log's first difference: the walk below must number the differences just as
		// the one above did.
		d = first_difference_.empty() ? 0 : first_difference_.front();
		// Where each region's rows start: a stretch never runs from one
		// into the next, whose lines are not the ones after it.
		for (const std::size_t first_edit : c.log_edit_regions())
			region_rows_.push_back(first_edit < starts_.size() ? starts_[first_edit] : rows_);
		// The rows of the differences to show, in order.
		for (std::size_t i = 0; i < c.log_edits().size(); ++i) {
			const Edit &e = c.log_edits()[i];
			if (e.kind == Edit::Kind::kSame)
				continue;
			// The flags cover records and log in one numbering, so d moves on past the expected
			// differences too.
			for (std::size_t k = 0; k < e.count; ++k, ++d)
				if (!expected_[d])
					shown_.push_back(starts_[i] + k);
		}
	}

	// Each turn takes the next run of shown rows, i to j, that fit in one hunk, and prints it with
	// its context.
	void render(std::string &out) const
	{
		std::size_t printed = 0, i = 0;
		while (i < shown_.size()) {
			const std::size_t region = region_of(shown_[i]);
			const std::size_t region_from = region_rows_[region];
			const std::size_t region_to = region + 1 < region_rows_.size() ? region_rows_[region + 1]
										       : rows_;
			std::size_t j = i;
			// Rows join when their contexts overlap or touch. Were kContext 3, rows 10 and 17
			// would share a hunk (11 to 13 and 14 to 16 leave no gap), while 10 and 18 would not.
			// So no row is printed twice.
			while (j + 1 < shown_.size() && shown_[j + 1] < region_to &&
			       shown_[j + 1] - shown_[j] <= 2 * kContext + 1)
				++j;
			// The test keeps the unsigned subtraction from wrapping near the first row, and the
			// clamp keeps context out of the region before.
			const std::size_t from =
				std::max(region_from, shown_[i] >= kContext ? shown_[i] - kContext : 0);
			const std::size_t to = std::min(region_to, shown_[j] + kContext + 1);
			// The limit counts context rows too, and a hunk is never cut: the first is printed
			// whole at any length, and a later one that would pass the limit ends the listing. The
			// count given is of the unexpected rows left, without context.
			if (printed > 0 && printed + (to - from) > kMaxLogRowsShown) {
				out += "  ... " + count_of(shown_.size() - i, "more line") +
				       " that differ; the JSON output (--diff-json) lists every difference\n";
				return;
			}
			hunk(out, from, to, shown_[i]);
			printed += to - from;
			i = j + 1;
		}
	}

private:
	// The last region that starts at or before the row: with starts 0, 40 and 90, rows 40 to 89
	// give 1. The row must not lie before the first start, or the subtraction wraps.
	std::size_t region_of(std::size_t row) const
	{
		return static_cast<std::size_t>(std::upper_bound(region_rows_.begin(), region_rows_.end(), row) -
						region_rows_.begin()) -
		       1;
	}
	// The number of the line at index `at` of a side's log, or of the one
	// that would follow its last.
	static std::uint64_t number_at(const Side &side, std::size_t at)
	{
		if (at < side.log.size())
			return side.log[at].number;
		// A log whose last line has number 8 gives 9 here.
		return side.log.empty() ? 0 : side.log.back().number + 1;
	}

	struct Row {
		Edit::Kind kind;
		std::size_t a, b;	// the line in each side's log (a for ' ' and '-', b for ' ' and '+')
		std::size_t difference; // for '-' and '+'
	};
	// Finds the edit that holds row r by the same search as region_of(), then steps k lines into
	// it. The result is worked out on demand, so the rows of a long log are not stored.
	Row row(std::size_t r) const
	{
		const std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), r) -
							       starts_.begin()) -
				      1;
		const Edit &e = c_.log_edits()[i];
		const std::size_t k = r - starts_[i];
		return Row{e.kind, e.a_at + k, e.b_at + k, first_difference_[i] + k};
	}

	void hunk(std::string &out, std::size_t from, std::size_t to, std::size_t first_shown) const
	{
		std::vector<Row> rows;
		std::size_t a_count = 0, b_count = 0;
		// An equal row counts for both sides, a removed one for the base alone, an added one for
		// the other alone.
		for (std::size_t r = from; r < to; ++r) {
			rows.push_back(row(r));
			a_count += rows.back().kind != Edit::Kind::kAdded;
			b_count += rows.back().kind != Edit::Kind::kRemoved;
		}
		// The heading names the place of the first unexpected row, not of the context before it,
		// which may belong to an earlier step. An added row is only in the other side's log, so
		// its place is looked up there.
		const Row first = row(first_shown);
		const Side &side = first.kind == Edit::Kind::kRemoved ? c_.base() : c_.other();
		const Side::Line &line = side.log[first.kind == Edit::Kind::kRemoved ? first.a : first.b];
		const std::uint64_t base_from = number_at(c_.base(), rows.front().a);
		const std::uint64_t other_from = number_at(c_.other(), rows.front().b);
		char head[96];
		// As in a unified diff, a side without lines in the hunk gets a start one lower: a number
		// of 7 is written as 8 when the side has lines here, and as 7 with a count of 0 when it
		// has none.
		std::snprintf(head, sizeof head, "  @@ -%llu,%zu +%llu,%zu @@ ",
			      static_cast<unsigned long long>(base_from + (a_count ? 1 : 0)), a_count,
			      static_cast<unsigned long long>(other_from + (b_count ? 1 : 0)), b_count);
		out += head;
		out += printable(place_text(side.places[line.place], names_));
		out += '\n';
		for (const Row &r : rows) {
			const bool removed = r.kind == Edit::Kind::kRemoved, added = r.kind == Edit::Kind::kAdded;
			out += "  ";
			out += removed ? '-' : added ? '+' : ' ';
			const std::string_view text = added ? c_.other().log[r.b].text : c_.base().log[r.a].text;
			out += printable(unescape_log_line(text));
			// An expected difference gets here only as a neighbour of an unexpected one; the mark
			// tells the two apart.
			if ((removed || added) && expected_[r.difference])
				out += "   (expected)";
			out += '\n';
		}
	}

	const Comparison &c_;
	const Names &names_;
	const std::vector<bool> &expected_;
	std::vector<std::size_t> starts_;	    // each edit's first row
	std::vector<std::size_t> first_difference_; // each edit's first difference
	std::size_t rows_ = 0;
	std::vector<std::size_t> region_rows_; // each region's first row
	std::vector<std::size_t> shown_;
};

// Zero counts are left out: 2, 0 and 1 give "2 removed, 1 changed", and three zeros give "alike".
std::string change_counts(std::size_t removed, std::size_t added, std::size_t changed)
{
	std::string out;
	const auto put = [&](std::size_t n, const char *what) {
		if (n == 0)
			return;
		if (!out.empty())
			out += ", ";
		out += std::to_string(n) + " " + what;
	};
	put(removed, "removed");
	put(added, "added");
	put(changed, "changed");
	return out.empty() ? "alike" : out;
}

} // namespace

// Puts the report together in a fixed order: the headline, the records, the log, what was expected
// but missing, and the table of events. The verdict's flags must run parallel to the comparison's
// differences. Throws damaged() when a record to be listed does not read.
std::string render_report(const Comparison &c, const Names &names, const Verdict &verdict, bool with_expect)
{
	const std::vector<Difference> &diffs = c.differences();
	// Both arrays are indexed by the value of Change, and the calls below rely on the order
	// removed, added, changed. A log difference is only ever removed or added, hence its two
	// slots.
	std::size_t rec[3] = {}, log[2] = {};
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		if (verdict.expected[i])
			continue;
		if (diffs[i].what == Difference::What::kRecord)
			++rec[static_cast<int>(diffs[i].change)];
		else
			++log[static_cast<int>(diffs[i].change)];
	}
	const std::size_t records_shown = rec[0] + rec[1] + rec[2], log_shown = log[0] + log[1];
	std::string out = printable(names.capture) + ": ";
	if (diffs.empty())
		out += "no difference";
	else
		out += count_of(diffs.size(), "difference");
	if (with_expect) {
		// Of 5 differences, 0 unexpected gives "all as expected", 2 gives "2 not expected", and 5
		// gives "none expected".
		if (verdict.unexpected == 0 && !diffs.empty())
			out += diffs.size() == 1 ? ", as expected" : ", all as expected";
		else if (verdict.unexpected > 0 && verdict.unexpected < diffs.size())
			out += ", " + std::to_string(verdict.unexpected) + " not expected";
		else if (verdict.unexpected > 0)
			out += ", none expected";
		if (!verdict.missing.empty())
			out += "; " + std::to_string(verdict.missing.size()) + " expected did not occur";
	}
	out += "\n";

	char line[160];
	std::snprintf(line, sizeof line, "records: %s (%llu and %llu)\n", change_counts(rec[0], rec[1], rec[2]).c_str(),
		      static_cast<unsigned long long>(c.base_run().records()),
		      static_cast<unsigned long long>(c.other_run().records()));
	// With expectations in force, a count of zero may mean that the differences were all expected,
	// so "alike" would mislead. The same wording serves the log below.
	out += records_shown == 0 && !diffs.empty() && with_expect ? std::string("records: none unexpected\n")
								   : std::string(line);
	std::size_t listed = 0;
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		const Difference &d = diffs[i];
		if (d.what != Difference::What::kRecord || verdict.expected[i])
			continue;
		// The test comes before the increment, so 100 records are listed and the next one brings
		// the notice: of 103 unexpected records, 3 are counted as left.
		if (listed++ == kMaxRecordsShown) {
			out += "  ... " + count_of(records_shown - kMaxRecordsShown, "more record") +
			       " that differ; the JSON output (--diff-json) lists every difference\n";
			break;
		}
		// SIZE_MAX marks the side that has no such record. A changed record is on both sides and
		// is shown by its base version, with the fields that differ below it.
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const Side::Line &rl = side.records[in_base ? d.base : d.other];
		const host::TeventRecord record = read_transcript_record(rl.text);
		const char mark = d.change == Difference::Change::kRemoved ? '-'
				  : d.change == Difference::Change::kAdded ? '+'
									   : '~';
		out += "  ";
		out += mark;
		out += ' ' + format_device_time(record.time_ns) + "  " + printable(record_label(record)) + " " +
		       std::to_string(record.code) + "  " + printable(place_text(side.places[rl.place], names)) + "\n";
		// A record on one side only has nothing to be compared with, so its whole text is shown.
		if (d.change != Difference::Change::kChanged) {
			out += "      " + printable(std::string(rl.text)) + "\n";
			continue;
		}
		// The strings returned are independent of the other side's record, a temporary that may be
		// gone before the loop runs.
		for (const std::string &change :
		     changed_fields(record, read_transcript_record(c.other().records[d.other].text)))
			out += "      " + printable(change) + "\n";
	}

	std::snprintf(line, sizeof line, "log: %s (%llu and %llu lines)\n", change_counts(log[0], log[1], 0).c_str(),
		      static_cast<unsigned long long>(c.base_run().log_lines()),
		      static_cast<unsigned long long>(c.other_run().log_lines()));
	out += log_shown == 0 && !diffs.empty() && with_expect ? std::string("log: none unexpected\n")
							       : std::string(line);
	LogHunks(c, names, verdict.expected).render(out);

	if (!verdict.missing.empty()) {
		out += "expected, did not occur:\n";
		for (const Expected *e : verdict.missing)
			out += "  " + std::to_string(e->line) + ": " + printable(e->text) + "\n";
	}
	// The table covers both runs in full, expected differences included.
	out += render_events(c.base_run(), c.other_run());
	return out;
}

// Reads only the counts from the two trailers, so it needs no comparison, just the transcripts.
std::string render_events(const Transcript &base, const Transcript &other)
{
	std::string out = "events, base / against:\n";
	char line[200];
	std::snprintf(line, sizeof line, "  %5s  %-20s %15s %15s %15s %11s\n", "event", "label", "raised", "admitted",
		      "uploaded", "off");
	out += line;
	const auto pair = [](std::uint64_t a, std::uint64_t b) {
		return std::to_string(a) + " / " + std::to_string(b);
	};
	bool any = false;
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &a = base.rows()[static_cast<std::size_t>(n)];
		const Summary::Row &b = other.rows()[static_cast<std::size_t>(n)];
		// An event that neither run touched gets no row.
		if (!a.raised && !b.raised && !a.admitted && !b.admitted && !a.uploaded && !b.uploaded && !a.off &&
		    !b.off)
			continue;
		any = true;
		// The accepted counts have no column, yet they set the star too: 4 against 3 accepted
		// marks a row whose shown pairs are all alike.
		const bool differs = a.raised != b.raised || a.accepted != b.accepted || a.admitted != b.admitted ||
				     a.uploaded != b.uploaded || a.off != b.off;
		// The strings built in the arguments live until the call returns, which is as long as
		// their c_str() is used.
		std::snprintf(line, sizeof line, "  %5d  %-20s %15s %15s %15s %11s%s\n", n, event_label(n),
			      pair(a.raised, b.raised).c_str(), pair(a.admitted, b.admitted).c_str(),
			      pair(a.uploaded, b.uploaded).c_str(),
			      (std::string(a.off ? "yes" : "no") + " / " + (b.off ? "yes" : "no")).c_str(),
			      differs ? "  *" : "");
		out += line;
	}
	// These have no event number to be listed under, so they share one row, and only their raised
	// count is known.
	if (base.out_of_range() || other.out_of_range()) {
		any = true;
		std::snprintf(line, sizeof line, "  %5s  %-20s %15s%s\n", "-", "out of range",
			      pair(base.out_of_range(), other.out_of_range()).c_str(),
			      base.out_of_range() != other.out_of_range() ? "  *" : "");
		out += line;
	}
	if (!any)
		out += "  (no event raised in either run)\n";
	return out;
}

} // namespace qe::sim::compare
