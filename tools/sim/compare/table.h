/* SPDX-License-Identifier: GPL-2.0-only */
// The table of a comparison of many captures: a row per capture, numbers
// first and the capture's name last (as wc and du put it), so that the name
// may hold anything printable and the table still reads back; and the
// tables of several runs (shards of one directory, run on other machines)
// merged into one.
//
//   records-  records+     log-     log+  records~    lines~  unexpected  missing  status  capture
//          2         1       55       34         3        63          66        0       3  a.txt
//
// records- and log- are the base's records and log lines, records+ and log+
// the other build's; records~ and lines~ those that differ; unexpected the
// differences --expect does not list (all of them without it), missing those
// it lists that did not occur; the status is the capture's exit status.  A
// row with no numbers ("-") is a capture not compared: not run, a build that
// failed, or a file skipped (its status "skipped", the reason after its name);
// a capture not started has the status "not-run".
// The last row, "total", adds up the captures and holds the run's status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::compare {

struct TableRow {
	enum Column {
		kBaseRecords,
		kOtherRecords,
		kBaseLog,
		kOtherLog,
		kRecordsDiffer,
		kLinesDiffer,
		kUnexpected,
		kMissing,
		kColumns
	};
	std::optional<std::array<std::uint64_t, kColumns>> numbers; // nullopt: not compared
	std::string status;					    // an exit status, "not-run" or "skipped"
	std::string capture; // its name (for a skipped file, the reason after it)
};

// The table: its heading, the rows, and a total of the rows with numbers
// whose status is `run_status`.
std::string render_table(const std::vector<TableRow> &rows, int run_status);

// The rows of the tables in `text` as render_table() wrote them, without
// their totals, the lines around them passed over (a run's report before
// its table); throws std::invalid_argument "LINE: why" for text that holds
// no table, or a table cut short.
std::vector<TableRow> read_table(std::string_view text);

} // namespace qe::sim::compare
