/* SPDX-License-Identifier: GPL-2.0-only */
// The rows of a run of many captures (program/batch.h): what each child
// process reports of its run to the parent, one line through a pipe, and
// the row the parent makes of it, for the table on standard output and the
// index of the reports (report.h).
#pragma once

#include <sim/output/summary.h>
#include <sim/replay/diagnostics.h>
#include <sim/replay/step.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// What one run did: its exit status and the numbers of its table row.
struct RunReport {
	int status = 0;
	ReadCounts counts;
	bool any_step = false;
	TimeNs first_ns = 0, last_ns = 0;
	std::uint64_t boots = 0; // the boots it replayed
	Summary::Totals totals;
	// Not empty: the file held nothing to replay (a README beside the
	// captures), and why in a few words; it ran nothing, wrote nothing.
	std::string skipped;
	// False: the run stopped before it began (an input it could not read,
	// an output or its folder it could not make); it wrote nothing, and
	// its message said why.
	bool started = true;

	// One line of text ending in '\n', shorter than PIPE_BUF (one write
	// that no other writer splits).
	std::string encode() const;
	static std::optional<RunReport> decode(std::string_view line);
};

// One capture's row: `report` nullopt when it did not run (interrupted
// first) or its child ended without a report (then `status` says how it
// ended).
struct BatchRow {
	std::string capture;
	std::string shown; // its name in the table
	bool ran = false;
	int status = 0;
	int signal = 0; // the signal that killed its child, if one did
	std::optional<RunReport> report;
};

// Whether the row is a capture's: not a file skipped as holding nothing to
// replay.
inline bool is_capture_row(const BatchRow &row)
{
	return !row.report || row.report->skipped.empty();
}
// The numbers of the rows' reports added up, the captures' only.
RunReport total_of(const std::vector<BatchRow> &rows);

} // namespace qe::sim
