/* SPDX-License-Identifier: GPL-2.0-only */
// How the simulator's functions report failure (the one way, in every room):
// they throw.  A Failure holds the whole message the user reads and the exit
// status it stands for; InputError (step.h) is the bad-input Failure of one
// line of a file.  Any other exception that escapes is a failure of the tool
// (exit status 1, the message after the program's name).  The program turns
// what was thrown into its exit status in one place (program/outcome.h).
//
// Not failures, and so not thrown: a value that is absent (text.h's number
// readers give nullopt, and the reader that asked words its own error), a
// damaged capture line skipped with a warning (diagnostics.h), and an
// output whose write failed mid-run (it keeps the error, the run stops at
// the next step and tells it at the end, output.h).
#pragma once

#include <stdexcept>
#include <string>

namespace qe::sim {

// The program's name, which every message it writes starts with.
inline constexpr const char *kProgram = "qe-smart-chg-sim";

// The exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;	// anything else that went wrong
inline constexpr int kExitBadInput = 2; // a bad scenario, capture, --world file or option
inline constexpr int kExitDiffer = 3;	// two builds compared did not agree (--against)
// The same status: the run went well, and a rule that the user set for it
// (--fail-on) held, what a CI job stops on.
inline constexpr int kExitRuleTripped = kExitDiffer;
// 128 + N: a signal N stopped the run after its clean-up (130 SIGINT, 129
// SIGHUP, 143 SIGTERM), or 141: standard output closed by its reader.
inline constexpr int kExitSignalBase = 128;
inline constexpr int kExitClosedPipe = kExitSignalBase + 13; // SIGPIPE
inline constexpr bool is_signal_status(int status)
{
	return status > kExitSignalBase && status <= kExitSignalBase + 64;
}

class Failure : public std::runtime_error {
public:
	Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
	int status() const { return status_; }

private:
	int status_;
};

} // namespace qe::sim
