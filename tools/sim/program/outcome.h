/* SPDX-License-Identifier: GPL-2.0-only */
// The one place where what happened becomes the program's exit status and
// the message the user reads (how failures travel: replay/failure.h).
#pragma once

#include <sim/replay/failure.h>

#include <exception>
#include <functional>
#include <string>

namespace qe::sim {

// The worse of two exit statuses: 1 (a failure) over 128 + N (a signal N
// stopped the run, or 141: its standard output was closed) over 2 (bad
// input) over 3 (two builds compared differ, or a --fail-on rule held) over 0.
int worse_status(int a, int b);

// A bad option: "PROGRAM: WHAT (see --help)", exit status 2.
Failure usage_error(const std::string &what, const char *program = kProgram);

// What was thrown as an exit status: a Failure's own, 1 for any other.
int exit_status_of(const std::exception &e);
// What was thrown as the user reads it: a Failure's message, any other
// exception's after the program's name.
std::string message_of(const std::exception &e);

// A message on standard error: one write of the whole line, so no other
// process writing there (a child of a run of many captures) splits it.
void tell(const std::string &what);

// A run's outcome so far: the worst status of what happened in it.
class Outcome {
public:
	void add(int status) { status_ = worse_status(status_, status); }
	// A caught exception: told with `say`, its status added.
	void fail(const std::exception &e, const std::function<void(const std::string &)> &say)
	{
		say(message_of(e));
		add(exit_status_of(e));
	}
	int status() const { return status_; }

private:
	int status_ = kExitDone;
};

} // namespace qe::sim
