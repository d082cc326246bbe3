// SPDX-License-Identifier: GPL-2.0-only
// The rows of a run of many captures (see batch_rows.h).
#include <sim/output/batch_rows.h>

#include <sim/replay/text.h>

#include <cstdio>

namespace qe::sim {

std::string RunReport::encode() const
{
	// The longest numbers fit: 11 characters for status, 20 for each of the ten 64-bit fields and
	// one for each flag make, with "report " and 12 spaces, 232 characters and the NUL.
	char line[360];
	std::snprintf(line, sizeof line, "report %d %d %llu %llu %llu %d %lld %lld %llu %llu %llu %llu %llu", status,
		      started ? 1 : 0, static_cast<unsigned long long>(counts.lines_read),
		      static_cast<unsigned long long>(counts.lines_replayed),
		      static_cast<unsigned long long>(counts.lines_skipped), any_step ? 1 : 0,
		      static_cast<long long>(first_ns), static_cast<long long>(last_ns),
		      static_cast<unsigned long long>(boots), static_cast<unsigned long long>(totals.raised),
		      static_cast<unsigned long long>(totals.admitted),
		      static_cast<unsigned long long>(totals.uploaded),
		      static_cast<unsigned long long>(totals.records));
	std::string out = line;
	if (!skipped.empty())
		out += " skipped " + skipped.substr(0, 200);
	// The newline marks a complete report: decode() refuses a line without it, so a record count
	// of 123 cut to 12 is not believed.
	return out + "\n";
}

std::optional<RunReport> RunReport::decode(std::string_view line)
{
	// sscanf needs a NUL-terminated string, which a view does not promise.
	const std::string text(line);
	RunReport r;
	unsigned long long read = 0, replayed = 0, skipped = 0, boots = 0, raised = 0, admitted = 0, uploaded = 0,
			   records = 0;
	long long first = 0, last = 0;
	int started = 0, any = 0, end = 0;
	// %n is not counted in the result, so 13 means that every field was read and that end was set.
	// The fields must stay in encode()'s order.
	if (std::sscanf(text.c_str(), "report %d %d %llu %llu %llu %d %lld %lld %llu %llu %llu %llu %llu%n", &r.status,
			&started, &read, &replayed, &skipped, &any, &first, &last, &boots, &raised, &admitted,
			&uploaded, &records, &end) != 13 ||
	    !text.ends_with('\n'))
		return std::nullopt;
	std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(end));
	// The last number stops before the newline, so rest holds at least that one character here.
	rest.remove_suffix(1);
	if (take_prefix(&rest, " skipped ") && !rest.empty())
		r.skipped = std::string(rest);
	else if (!rest.empty())
		return std::nullopt;
	r.started = started != 0;
	r.counts = ReadCounts{.lines_read = read, .lines_replayed = replayed, .lines_skipped = skipped};
	r.any_step = any != 0;
	r.first_ns = first;
	r.last_ns = last;
	r.boots = boots;
	r.totals = Summary::Totals{.raised = raised, .admitted = admitted, .uploaded = uploaded, .records = records};
	return r;
}

// Sums only counters, so the status, flags, times and skipped text keep their defaults. Rows
// without a report add nothing: captures of 100 and 50 lines and one with no report give 150.
RunReport total_of(const std::vector<BatchRow> &rows)
{
	RunReport total;
	for (const BatchRow &row : rows) {
		if (!row.report || !is_capture_row(row))
			continue;
		const RunReport &r = *row.report;
		total.counts.lines_read += r.counts.lines_read;
		total.counts.lines_replayed += r.counts.lines_replayed;
		total.counts.lines_skipped += r.counts.lines_skipped;
		total.boots += r.boots;
		total.totals.raised += r.totals.raised;
		total.totals.admitted += r.totals.admitted;
		total.totals.uploaded += r.totals.uploaded;
		total.totals.records += r.totals.records;
	}
	return total;
}

} // namespace qe::sim
