/* SPDX-License-Identifier: GPL-2.0-only */
// One run of the program: a scenario, the demo, or one capture, from its
// inputs through the replay to its outputs and exit status; and several
// captures, each such a run in a child process of its own.
#pragma once

#include <sim/program/batch.h>
#include <sim/program/options.h>

#include <optional>
#include <string>

namespace qe::sim {

class RunObserver;

// How one run is set up beyond its options.
struct RunSetup {
	// One of several captures: an output not given is not written, and
	// neither the summary nor the progress line is shown.
	bool batch_child = false;
	// The --world file's text, read once by the parent of several runs.
	const std::string *world_text = nullptr;
	// Filled with what the run did, at its end.
	RunReport *report = nullptr;
	// The pid of the run's process in its trace; 0: from the input's name.
	int trace_pid = 0;
	// One more observer of the run, which sees each step begin too (a
	// comparison's transcript of it).
	RunObserver *watch = nullptr;
	// One of several captures: its name in their table, for its JSON summary.
	const std::string *shown = nullptr;
};

// One run (o.captures holds at most one), its outputs already named.
// Yields the exit status; what went wrong is told on standard error.
int run_one(const Options &o, const RunSetup &setup);

// Several captures: the outputs named and checked, the world read once, the
// runs in child processes, and their table on standard output.  Yields the
// exit status; throws a Failure for bad options or inputs, before any run.
int run_many(const Options &o);

// The --world file at `path` read and checked once, for several runs that
// replay it; false when an interrupt came while it was read.  Throws the
// Failure of a bad line.
bool read_world(const std::string &path, std::string *text);
// Why the capture at `path`, found in a directory, holds nothing to replay
// (a README beside the captures), in a few words; nullopt when it holds
// something, or cannot be read twice.
std::optional<std::string> nothing_to_replay(const Options &o, const std::string &path);

} // namespace qe::sim
