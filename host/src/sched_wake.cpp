// SPDX-License-Identifier: GPL-2.0-only
// Host scheduler's state changes of a task (see sched_wake.h).
#include "sched_wake.h"

#include "sched_policy.h"

#include <algorithm>

namespace qe::host::sched {

void make_ready(Task *t)
{
	policy().make_ready(t);
}

bool try_wake(Task *t, unsigned mode, std::vector<Task *> &woken)
{
	// The mode is a bit mask: TASK_NORMAL (3) matches state 1 or 2.
	if (!(t->state & static_cast<long>(mode)))
		return false;
	t->state = kTaskRunning;
	if (t->kind == Kind::kKthread)
		t->started = true;
	// A task still between prepare_to_wait_event() and schedule() needs only the state change,
	// since schedule() waits for kTaskRunning, already set here.
	if (t->wait == Wait::kSleep || t->wait == Wait::kStart)
		policy().wake(t, woken);
	return true;
}

void finish_task(Task *t, int result)
{
	t->exited = true;
	t->result = result;
	t->state = kTaskDead;
	if (t->stopper)
		make_ready(t->stopper);
	if (t->kind == Kind::kHelper) {
		// The helper must still be in g_threads: erasing end() is undefined.
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
		g_zombies.push_back(t);
	}
	policy().finished(t);
}

} // namespace qe::host::sched
