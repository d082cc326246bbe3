/* SPDX-License-Identifier: GPL-2.0-only */
// One run's outputs: the log, the records, the picture, the report and the
// trace, every one checked against the files in use and the others before
// any is opened, and for several runs the check of every output each run
// would write, the reports' index among them.
#pragma once

#include <sim/output/output.h>
#include <sim/program/batch.h>
#include <sim/program/inputs.h>
#include <sim/program/options.h>
#include <sim/program/outcome.h>

#include <string>
#include <utility>
#include <vector>

namespace qe::sim {

class RunOutputs {
public:
	// Opens the outputs `o` names.  With `defaults`, the log and the records
	// not named go to standard output and error; without, nowhere (one of
	// several runs).  Throws a Failure for one that cannot be opened.
	RunOutputs(const Options &o, bool defaults, FilesInUse &in_use);

	Output log, records, plot, report, trace, scenario;
	// The summary for programs: written last, with the run's exit status,
	// so not among all() (run_one tells its failure itself).
	Output summary_json;
	// Every output, for what holds for all of them alike: checked before
	// any is opened, a failed write told at the end, a pipe's reader gone
	// (exit status 141) told by none.  A new output joins this list.
	std::vector<Output *> all() { return {&log, &records, &plot, &report, &trace, &scenario}; }
	std::vector<const Output *> all() const { return {&log, &records, &plot, &report, &trace, &scenario}; }

	// Writes what the log, the records and the scenario hold so far.
	void flush()
	{
		log.flush();
		records.flush();
		scenario.flush();
	}
	// A write of an output written as the run goes failed: the run stops.
	bool failed() const
	{
		return log.failed() || records.failed() || report.failed() || trace.failed() || scenario.failed();
	}
	// At the end: each output whose write failed is told, exit status 1;
	// one whose pipe's reader went away is not, exit status 141.
	void tell_failures(Outcome &outcome) const;
};

// Several captures: each output needs {name} or {path}, and no run's
// output may be an input or another run's output, nor the reports' index.
// Throws a usage Failure.
void check_batch_outputs(const Options &o, const std::vector<Capture> &captures);

// The outputs `o` names, as (option, file name) pairs.
std::vector<std::pair<const char *, const std::string *>> named_outputs(const Options &o);

// Makes the folders above `path` that are missing, as mkdir -p does;
// `whose` names the output in the message ("--log 'out/a/x.log'").  Throws
// a Failure (exit status 1) naming the folder that cannot be made.
void make_parent_folders(const std::string &path, const std::string &whose);
// Replaces the placeholders in the file names of o's outputs, and makes the
// folders missing above each that held one, as mkdir -p does (an output
// whose name has no placeholder gets none: a misspelt folder is an error).
void name_outputs(Options &o, const Placeholders &names);

// With --report and several captures, the index beside the reports: in
// their folder, or the deepest one that holds them all when a placeholder
// names a folder.
struct ReportIndex {
	std::string path;		// empty: no --report
	std::vector<std::string> links; // each capture's report, relative to the index
};
ReportIndex report_index(const Options &o, const std::vector<Capture> &captures);

} // namespace qe::sim
