/* SPDX-License-Identifier: GPL-2.0-only */
// Many captures at once: each replayed on a fresh load of its own in a child
// process (the host platform is one per process), at most N at a time; each
// child sends the parent one short report line through a pipe, and the
// parent makes the table of them.
#pragma once

#include <sim/replay/diagnostics.h>
#include <sim/replay/step.h>
#include <sim/output/summary.h>

#include <cstddef>
#include <functional>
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
	Summary::Totals totals;
	// Not empty: the file held nothing to replay (a README beside the
	// captures), and why in a few words; it ran nothing, wrote nothing.
	std::string skipped;

	// One line of text ending in '\n', shorter than PIPE_BUF (one write
	// that no other writer splits).
	std::string encode() const;
	static std::optional<RunReport> decode(std::string_view line);
};

// The captures named by `args`: a file as it is, a directory as its regular
// files sorted by name (not recursive, hidden ones skipped).  Throws a
// Failure (bad input) for a directory that cannot be read or holds none.
// With `shown`, each capture's name for the table: a file of a directory
// by its name in it (its path as given when two would be alike), a file
// named by itself as given; printable.  With `in_directory`, whether each
// came from a directory (only those may be skipped as holding nothing).
std::vector<std::string> expand_captures(const std::vector<std::string> &args,
					 std::vector<std::string> *shown = nullptr,
					 std::vector<bool> *in_directory = nullptr);
// The capture's {name}: its file name without the directory and the last
// extension ("logs/a.b.txt": "a.b").
std::string capture_name(const std::string &path);
// `pattern` with every "{name}" replaced by `name`.
std::string expand_name(const std::string &pattern, const std::string &name);

// One capture's row: nullopt when it did not run (interrupted first) or its
// child ended without a report (then `status` says how it ended).
struct BatchRow {
	std::string capture;
	std::string shown; // its name in the table
	bool ran = false;
	int status = 0;
	std::optional<RunReport> report;
};

// Runs run_one(i) for every capture i, each in a child process, at most
// `jobs` at once, and collects the rows.  run_one runs in the child and
// never returns there.  What a child says on standard error is held back
// and told after what the children before it in the table said, so two
// runs tell the same in the same order.  An interrupt (SIGINT, SIGTERM) is passed on to the
// running children, which stop and report; no more are started.
std::vector<BatchRow> run_batch(const std::vector<std::string> &captures, unsigned jobs,
				const std::function<RunReport(std::size_t)> &run_one);

// The table: a row per capture and a total row, with the run's `status`.
std::string render_batch_table(const std::vector<BatchRow> &rows, int status);
// The worst status of the rows (128 + N when a signal N stopped the run, so
// that some did not run).
int batch_status(const std::vector<BatchRow> &rows, bool interrupted);

} // namespace qe::sim
