/* SPDX-License-Identifier: GPL-2.0-only */
// Host scheduler's state changes of a task in the kernel's terms, in the
// one-CPU modes: readying a blocked task, waking one, ending one.  What a
// change means for who runs next is the policy's (sched_policy.h).
#pragma once

#include "sched_task.h"

#include <vector>

namespace qe::host::sched {

// Makes a blocked task able to go on, without giving it the CPU now.
void make_ready(Task *t) QE_REQUIRES(g_lock);
// The kernel's try_to_wake_up(): a task whose state matches `mode` becomes
// TASK_RUNNING; one asleep (or not started) is collected into `woken` for
// the caller to run (Ctx::run_woken).  Yields whether the state changed.
bool try_wake(Task *t, unsigned mode, std::vector<Task *> &woken) QE_REQUIRES(g_lock);
// Last steps of a platform task, its body returned: publish the result, let
// the stopper go on, give up the CPU.  An ended helper waits to be reaped.
void finish_task(Task *t, int result) QE_REQUIRES(g_lock);

} // namespace qe::host::sched
