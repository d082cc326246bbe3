// Ctrl-C: SIGINT and SIGTERM only set a flag, which the run looks at between
// steps, and a wait for input that such a signal ends, without the race of a
// signal arriving just before the wait begins.
#pragma once

namespace qe::sim {

// Installs the handlers (without SA_RESTART, so a blocked read or wait
// returns).  Idempotent.
void install_interrupt_handlers();
// Puts SIGINT and SIGTERM back to their defaults and clears the flag (a
// child process that must not take its parent's handlers).
void reset_interrupt_handlers();

// The signal that asked the run to stop, or 0.
int interrupt_signal();
inline bool interrupted()
{
	return interrupt_signal() != 0;
}
// "SIGTERM" or "SIGINT": which one asked, for messages.
const char *interrupt_signal_name();

// Waits until `fd` can be read (data, its end, or an error for read() to
// tell).  False when an interrupt came first, or had come before the call.
bool wait_readable(int fd);

} // namespace qe::sim
