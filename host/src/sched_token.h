/* SPDX-License-Identifier: GPL-2.0-only */
// The CPU token of the modes that run one task at a time
// (sched_deterministic.cpp, sched_explore.cpp): only the task holding it may
// run platform code, and a task that is not running waits in one of the two
// ready queues.  Each mode keeps a token of its own; every member and call
// needs g_lock.
#pragma once

#include "sched_task.h"
#include "sched_thread.h"

#include <deque>
#include <vector>

namespace qe::host::sched {

struct CpuToken {
	Task *current QE_GUARDED_BY(g_lock) = nullptr;		// the token holder
	std::vector<Task *> ready QE_GUARDED_BY(g_lock);	// ready platform tasks
	std::deque<Task *> ready_outside QE_GUARDED_BY(g_lock); // ready outside tasks, in turn

	// Hands the token to `next` (nullptr: to nobody) and lets it run.
	void give(Task *next) QE_REQUIRES(g_lock)
	{
		current = next;
		if (next) {
			next->run = Run::kOnCpu;
			unpark(next);
		}
	}

	// Returns once `self` holds the token.
	void wait(Task *self) QE_REQUIRES(g_lock)
	{
		while (current != self)
			park(self);
	}

	// An outside task starting a platform call: it takes the token when
	// nobody holds it, else waits its turn after the outside tasks ready
	// before it.
	void enter(Task *self) QE_REQUIRES(g_lock)
	{
		if (!current) {
			give(self);
			return;
		}
		self->run = Run::kReady;
		self->wait = Wait::kEnter;
		ready_outside.push_back(self);
		wait(self);
		self->wait = Wait::kNone;
	}

	// The first ready outside task, taken off its queue; nullptr when none.
	Task *take_outside() QE_REQUIRES(g_lock)
	{
		if (ready_outside.empty())
			return nullptr;
		Task *t = ready_outside.front();
		ready_outside.pop_front();
		return t;
	}

	void clear() QE_REQUIRES(g_lock)
	{
		ready.clear();
		ready_outside.clear();
		current = nullptr;
	}
};

// An outside caller is blocked: with nothing ready to run, nothing can ever
// wake it.
inline bool outside_caller_blocked() QE_REQUIRES(g_lock)
{
	for (const Task *t : g_outside)
		if (t->run == Run::kBlocked)
			return true;
	return false;
}

} // namespace qe::host::sched
