// SPDX-License-Identifier: GPL-2.0-only
// Host scheduler's bookkeeping of tasks: the scheduler's lock, the lists,
// and the live task behind a handle.
#include "sched_task.h"

namespace qe::host::sched {

internal::Mutex g_lock;
u64 g_generation = 1;
std::atomic<u64> g_generation_now{1};
u64 g_task_seq = 0;
bool g_exploring = false;
std::vector<Task *> g_threads;
std::vector<Task *> g_outside;
std::vector<Task *> g_zombies;

Task *find_thread(const void *handle)
{
	for (Task *t : g_threads)
		if (t == handle)
			return t;
	return nullptr;
}

} // namespace qe::host::sched
