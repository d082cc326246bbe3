// SPDX-License-Identifier: GPL-2.0-only
// Exit statuses and messages (see outcome.h).
#include <sim/program/outcome.h>

#include <sim/output/output.h>

#include <unistd.h>

namespace qe::sim {

// Ranks exit statuses by severity and turns exceptions into a status and a line for the user. Both
// conversions test for Failure, which brings its own status and finished text; anything else gets
// kExitFailed and the program's name.
int worse_status(int a, int b)
{
	const auto rank = [](int s) {
		return s == kExitDone ? 0 : s == kExitDiffer ? 1 : s == kExitBadInput ? 2 : is_signal_status(s) ? 3 : 4;
	};
	// On a tie `a` stays, so of two signal statuses Outcome keeps the first.
	return rank(a) >= rank(b) ? a : b;
}

Failure usage_error(const std::string &what, const char *program)
{
	return Failure(kExitBadInput, std::string(program) + ": " + what + " (see --help)");
}

int exit_status_of(const std::exception &e)
{
	const auto *failure = dynamic_cast<const Failure *>(&e);
	return failure ? failure->status() : kExitFailed;
}

std::string message_of(const std::exception &e)
{
	if (dynamic_cast<const Failure *>(&e))
		return e.what();
	return std::string(kProgram) + ": " + e.what();
}

void tell(const std::string &what)
{
	write_all(STDERR_FILENO, what + "\n");
}

} // namespace qe::sim
