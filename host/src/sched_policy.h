/* SPDX-License-Identifier: GPL-2.0-only */
// What differs between the two one-CPU modes (sched.h): each is one Policy
// (sched_deterministic.cpp, sched_explore.cpp), and a platform call (Ctx)
// calls the policy of the mode in use instead of asking which mode runs.
// Every call is made with g_lock held.  Free-running mode has no policy: its
// calls take the locks of their own objects (sched_free.h).
#pragma once

#include "sched_task.h"

#include <vector>

namespace qe::host::sched {

class Policy {
public:
	virtual ~Policy() = default;

	// An outside task starts a platform call, and ends it.
	virtual void enter(Task *self) QE_REQUIRES(g_lock) = 0;
	virtual void leave(Task *self) QE_REQUIRES(g_lock) = 0;
	// `self` cannot go on yet: returns once another task may have changed
	// what it waits for.
	virtual void block(Task *self) QE_REQUIRES(g_lock) = 0;
	// The blocked task `t` may go on; it does not run now.
	virtual void make_ready(Task *t) QE_REQUIRES(g_lock) = 0;
	// `t`, asleep or not started, was woken: it goes on, or is collected into
	// `woken` to run before the waker goes on (run_woken).
	virtual void wake(Task *t, std::vector<Task *> &woken) QE_REQUIRES(g_lock) = 0;
	virtual void run_woken(Task *self, const std::vector<Task *> &woken) QE_REQUIRES(g_lock) = 0;
	// Starts the new helper task, `self` suspended meanwhile.
	virtual void run_helper(Task *self, Task *helper) QE_REQUIRES(g_lock) = 0;
	// Seeded exploration: the running platform task `self` reached a
	// platform call, where the schedule may hand the CPU to another task.
	virtual void step(Task *self) QE_REQUIRES(g_lock) { (void)self; }
	// A new platform task waits here before its body runs.
	virtual void first_run(Task *t) QE_REQUIRES(g_lock) = 0;
	// A platform task ended; it gives up the CPU for good.
	virtual void finished(Task *t) QE_REQUIRES(g_lock) = 0;
	// Forgets the session: no task is left to schedule.
	virtual void reset() QE_REQUIRES(g_lock) = 0;
};

Policy &deterministic_policy();
// Seeded exploration of deterministic mode (sched_explore.cpp), set up for
// a session by explore_reset().
Policy &explore_policy();
void explore_reset(const Options &options) QE_REQUIRES(g_lock);
// Scheduling points passed since the session began.
u64 explore_steps_taken() QE_REQUIRES(g_lock);

// The policy of the one-CPU mode in use (sched.cpp).
Policy &policy() QE_REQUIRES(g_lock);

} // namespace qe::host::sched
