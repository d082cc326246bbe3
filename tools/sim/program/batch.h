/* SPDX-License-Identifier: GPL-2.0-only */
// Many captures at once: each replayed on a fresh load of its own in a child
// process (the host platform is one per process), at most N at a time; each
// child sends the parent one short report line through a pipe, and the
// parent makes the table of them.
#pragma once

#include <sim/output/batch_rows.h>
#include <sim/replay/step.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// What the placeholders of an output's file name stand for.
struct Placeholders {
	std::string name; // {name}
	std::string path; // {path}
};
inline constexpr std::string_view kPlaceholders[] = {"{name}", "{path}"};
// Whether `pattern` holds a placeholder.
bool has_placeholder(const std::string &pattern);
// `pattern` with every placeholder replaced by its value (a value holding
// a placeholder's text is not replaced again).
std::string expand_placeholders(const std::string &pattern, const Placeholders &values);

// The {name} of an input: its file name without the directory and the last
// extension ("logs/a.b.txt": "a.b").
std::string capture_name(const std::string &path);
// The {path} of an input named on the command line: its path as given, as
// one file name; its parts joined by '_', without the empty and "." ones
// ("./phones/a/bugreport.txt": "phones_a_bugreport.txt").  Each part is a
// file name already, so the result never leaves the folder it is put in.
std::string path_as_file_name(const std::string &path);

// One capture of a run of many.
struct Capture {
	std::string path;	   // the file to read
	std::string shown;	   // its name in the table, printable
	Placeholders names;	   // what {name} and {path} stand for in its outputs
	bool in_directory = false; // found in a directory (only such may be skipped)
};

// The captures named by `args`: a file as it is, a directory as the regular
// files in it and in its folders, to any depth (hidden files and folders
// skipped, links to folders not followed), sorted by their paths in it,
// part by part.  Throws a Failure (bad input) for a directory or folder
// that cannot be read, or a directory that holds none.  A file of a
// directory is shown by its path in it (its path as given when two would
// be alike), and its {path} is that path; a file named by itself is shown
// as given, and its {path} is path_as_file_name().
std::vector<Capture> expand_captures(const std::vector<std::string> &args);

// Runs run_one(i) for every capture i, each in a child process, at most
// `jobs` at once, and collects the rows.  run_one runs in the child and
// never returns there.  What a child says on standard error is held back
// and told after what the children before it in the table said, so two
// runs tell the same in the same order.  An interrupt (SIGINT, SIGTERM,
// SIGHUP) is passed on to the running children, which stop and report; no
// more are started.
std::vector<BatchRow> run_batch(const std::vector<Capture> &captures, unsigned jobs,
				const std::function<RunReport(std::size_t)> &run_one);

// The table: a row per capture and per file skipped, and a total row of the
// captures, with the run's `status`.
std::string render_batch_table(const std::vector<BatchRow> &rows, int status);
// The worst status of the rows (128 + N when a signal N stopped the run, so
// that some did not run).
int batch_status(const std::vector<BatchRow> &rows, bool interrupted);

} // namespace qe::sim
