/* SPDX-License-Identifier: GPL-2.0-only */
// How a simulated thread runs (sched_thread.cpp): starting a task's body,
// parking a task until another lets it go on, knowing which task is
// calling, and reaping a task that ended.  The rest of the scheduler uses
// only these, so a change of how tasks run touches that one file.
#pragma once

#include "sched_task.h"

namespace qe::host::sched {

// The calling thread's task, if it was given one in `generation`.
// Thread-local: no lock.
Task *current_task(u64 generation);
// Makes `t` the calling thread's task (an outside caller's new record, a
// free-running kernel thread as it starts).
void set_current_task(Task *t);

// The one-CPU modes: makes the platform task `t` (a kernel thread or a
// helper) a user-space context, run by whichever thread hands it the CPU,
// which first waits for the mode to let it run its body; false when it
// cannot be made.
bool start_context(Task *t) QE_REQUIRES(g_lock);
// Free-running mode: runs `main(t)` on a thread of its own, joined when `t`
// is reaped; false when the thread cannot be started.
bool start_os_thread(Task *t, void (*main)(Task *)) QE_REQUIRES(g_lock);

// One-CPU modes: `self` sleeps with g_lock let go until unpark(self), or
// spuriously: the caller tests what it waits for in a loop.  A task unparked as a context
// runs at the unparking thread's next park(), which switches to it; so in
// deterministic mode whoever hands the CPU to a context parks next.
void park(Task *self) QE_REQUIRES(g_lock);
void unpark(Task *t) QE_REQUIRES(g_lock);

// Waits until the ended (or never started) task `t` is gone and frees it;
// null is nothing.  An outside record is just freed.
void reap(Task *t) QE_EXCLUDES(g_lock);

} // namespace qe::host::sched
