// SPDX-License-Identifier: GPL-2.0-only
// The qe-smart-chg-sim command line (see cli.h).  The program's rooms:
// options.h reads the arguments, run.h makes one run of its inputs
// (inputs.h), outputs (outputs.h), observers (observers.h) and the replay
// (replay_steps.h), or several in child processes (batch.h); outcome.h turns
// what happened into the exit status.  Failures are thrown, as
// replay/failure.h tells.
#include <sim/program/cli.h>

#include <sim/program/against.h>
#include <sim/replay/interrupt.h>
#include <sim/program/options.h>
#include <sim/program/outcome.h>
#include <sim/program/outputs.h>
#include <sim/program/run.h>

#include <qe_host/loader.h>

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

// What --version prints: the program's version, the platform fingerprint
// it was built with, the module object it loads and that object's
// fingerprint ("none" when it carries none).  An object a run would refuse
// is told as the run would tell it, after those lines.
static std::string version_text(std::string &refusal)
{
	const std::string module = host::default_module_path();
	std::string text = std::string(kProgram) + " " + QE_SIM_VERSION + "\n" +
			   "platform fingerprint: " + host::platform_fingerprint() + "\n" + "module: " + module + "\n";
	try {
		const std::string theirs = host::module_fingerprint(module);
		text += "module fingerprint: " + (theirs.empty() ? std::string("none") : theirs) + "\n";
	} catch (const std::runtime_error &) {
		// check_module() tells why the file cannot be read.
	}
	try {
		host::check_module(module);
	} catch (const std::runtime_error &e) {
		refusal = message_of(e);
	}
	return text;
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
			// --version also checks the module object: a refused one
			// makes it fail as a run would (exit status 1).
			std::string refusal;
			std::fputs(o.help ? usage_text().c_str() : version_text(refusal).c_str(), stdout);
			if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
				if (errno == EPIPE)
					return kExitClosedPipe; // its reader has all it wanted
				tell(std::string(kProgram) +
				     ": writing to standard output failed: " + std::strerror(errno));
				return kExitFailed;
			}
			if (!refusal.empty()) {
				tell(refusal);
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
