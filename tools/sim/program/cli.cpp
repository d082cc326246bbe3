// SPDX-License-Identifier: GPL-2.0-only
// The qe-smart-chg-sim command line (see cli.h).  The program's rooms:
// options.h reads the arguments, run.h makes one run of its inputs
// (inputs.h), outputs (outputs.h), observers (observers.h) and the replay
// (replay_steps.h), or several in child processes (batch.h); outcome.h turns
// what happened into the exit status.  Failures are thrown, as
// replay/failure.h tells.
#include <sim/program/cli.h>

#include <sim/program/against.h>
#include <sim/program/interrupt.h>
#include <sim/program/options.h>
#include <sim/program/outcome.h>
#include <sim/program/outputs.h>
#include <sim/program/run.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef QE_SIM_VERSION
#define QE_SIM_VERSION "0"
#endif

namespace qe::sim {

// What {name} and {path} stand for in a single run's outputs.
static Placeholders single_run_names(const Options &o)
{
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	if (!o.capture() && input.empty())
		return {.name = "demo", .path = "demo"};
	if (input == "-")
		return {.name = "stdin", .path = "stdin"};
	return {.name = capture_name(input), .path = path_as_file_name(input)};
}

int run_cli(int argc, char **argv)
{
	// A closed pipe or a file past its size limit is a failed write, not a
	// signal that kills the run before its clean-up: a pipe's reader gone
	// ends the run quietly (exit status 141), a file's failed write is told
	// (exit status 1).
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	// Ctrl-C stops the run between steps, cleanly.
	install_interrupt_handlers();
	try {
		Options o = parse_options(argc, argv);
		if (o.help || o.version) {
			if (o.help)
				std::fputs(usage_text().c_str(), stdout);
			else
				std::printf("%s %s\n", kProgram, QE_SIM_VERSION);
			if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
				if (errno == EPIPE)
					return kExitClosedPipe; // its reader has all it wanted
				tell(std::string(kProgram) +
				     ": writing to standard output failed: " + std::strerror(errno));
				return kExitFailed;
			}
			return kExitDone;
		}
		if (o.merge_tables)
			return merge_tables(o);
		if (!o.against.empty())
			return o.several_captures() ? run_against_many(o) : run_against(o, single_run_names(o));
		if (o.several_captures())
			return run_many(o);
		name_outputs(o, single_run_names(o));
		return run_one(o, RunSetup{});
	} catch (const std::exception &e) {
		tell(message_of(e));
		return exit_status_of(e);
	} catch (...) {
		tell(std::string(kProgram) + ": unexpected failure");
		return kExitFailed;
	}
}

} // namespace qe::sim
