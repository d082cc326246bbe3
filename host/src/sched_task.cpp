// SPDX-License-Identifier: GPL-2.0-only
// Host scheduler's bookkeeping of tasks: the lists, the record of an outside
// caller, and the state changes of waking, readying and ending a task in the
// kernel's terms.  What a change means for who runs next is the policy's.
#include "sched_call.h"
#include "sched_policy.h"
#include "sched_task.h"
#include "sched_thread.h"

#include <algorithm>

namespace qe::host::sched {

internal::Mutex g_lock;
u64 g_generation = 1;
std::atomic<u64> g_generation_now{1};
u64 g_task_seq = 0;
bool g_exploring = false;
std::vector<Task *> g_threads;
std::vector<Task *> g_outside;
std::vector<Task *> g_zombies;

// An outside record is valid only in the generation it was made in (a
// reset frees it).
Task *self_locked()
{
	if (Task *t = current_task(g_generation))
		return t;
	Task *t = new Task(Kind::kOutside, "outside");
	g_outside.push_back(t);
	set_current_task(t);
	return t;
}

Task *find_thread(const void *handle)
{
	for (Task *t : g_threads)
		if (t == handle)
			return t;
	return nullptr;
}

void make_ready(Task *t)
{
	policy().make_ready(t);
}

bool try_wake(Task *t, unsigned mode, std::vector<Task *> &woken)
{
	if (!(t->state & static_cast<long>(mode)))
		return false;
	t->state = kTaskRunning;
	if (t->kind == Kind::kKthread)
		t->started = true;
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
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
		g_zombies.push_back(t);
	}
	policy().finished(t);
}

} // namespace qe::host::sched
