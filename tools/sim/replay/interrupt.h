/* SPDX-License-Identifier: GPL-2.0-only */
// Stopping a run from outside: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the
// terminal or the ssh session gone) only set a flag, which the run looks at
// between steps, and end a wait for input, without the race of a signal
// arriving just before the wait begins.  A signal ignored when the program
// started (nohup, a background job of a non-interactive shell) stays
// ignored.
#pragma once

#include <sim/replay/step.h>

#include <functional>
#include <signal.h>

namespace qe::sim {

// Installs the handlers (without SA_RESTART, so a blocked read, write,
// open or wait returns).  Idempotent.
void install_interrupt_handlers();
// Puts the signals back as the program found them and clears the flag (a
// child process that must not take its parent's handlers).
void reset_interrupt_handlers();
// The signals handled (those not ignored at the start), for a mask.
void add_interrupt_signals(sigset_t *set);

// The signal that asked the run to stop, or 0.
int interrupt_signal();
inline bool interrupted()
{
	return interrupt_signal() != 0;
}
// "SIGINT", "SIGTERM" or "SIGHUP": which one asked, for messages.
const char *interrupt_signal_name();
// The exit status of a run a signal stopped: 128 + its number.
int interrupted_status();

// Waits until `fd` can be read (data, its end, or an error for read() to
// tell).  False when an interrupt came first, or had come before the call.
// With `tick`, wakes every `tick_ns` of wall time to run it (a progress line
// drawn while the input is silent).
bool wait_readable(int fd, TimeNs tick_ns = 0, const std::function<void()> &tick = {});

} // namespace qe::sim
