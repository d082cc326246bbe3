// SPDX-License-Identifier: GPL-2.0-only
// Host kernel threads: creation (not started, as kthread_create()), the
// first wake-up that starts one, the stop request a thread polls, and
// kthread_stop() waiting for its end and yielding its result.
#include <platform/kernel.h>

#include "internal.h"
#include "sched_call.h"
#include "sched_thread.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

namespace qe::host::sched {

int stop_locked(Ctx &ctx, Task *t, Task **join)
{
	if (t->kind == Kind::kKthread)
		t->should_stop = true;
	t->stopper = ctx.self();
	std::vector<Task *> woken;
	try_wake(t, TASK_NORMAL, woken);
	ctx.run_woken(woken);
	ctx.block_until(Wait::kStop, [t]() QE_REQUIRES(g_lock) { return t->exited; });
	*join = nullptr;
	if (t->kind == Kind::kKthread) {
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
		*join = t;
	}
	return t->result;
}

} // namespace qe::host::sched

using namespace qe::host::sched;

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char *namefmt, ...) noexcept
{
	(void)node;
	va_list args;
	va_start(args, namefmt);
	std::string name = namefmt ? qe::host::internal::vformat(namefmt, args).value_or(namefmt) : std::string();
	va_end(args);

	Ctx ctx;
	if (qe::host::internal::fault_hit(qe::host::FaultPoint::kKthreadCreate))
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	if (!threadfn || !namefmt) {
		ctx.misuse("kthread_create_on_node() without a thread function or a name");
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	}
	Task *t = new Task(Kind::kKthread, std::move(name));
	t->fn = threadfn;
	t->data = data;
	t->state = TASK_UNINTERRUPTIBLE;
	t->run = Run::kBlocked;
	t->wait = Wait::kStart;
	if (!start_task(t)) {
		delete t;
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	}
	g_threads.push_back(t);
	return reinterpret_cast<struct task_struct *>(t);
}

extern "C" int wake_up_process(struct task_struct *p) noexcept
{
	Ctx ctx;
	Task *t = find_thread(p);
	if (!t) {
		ctx.misuse("wake_up_process() of %p, not a live thread", static_cast<void *>(p));
		return 0;
	}
	std::vector<Task *> woken;
	bool changed = try_wake(t, TASK_NORMAL, woken);
	ctx.run_woken(woken);
	return changed ? 1 : 0;
}

extern "C" bool kthread_should_stop(void) noexcept
{
	qe::host::internal::sched_point();
	qe::host::internal::MutexLock guard(g_lock);
	return self_locked()->should_stop;
}

// Marks the stop, wakes the thread, waits for its return, reaps it; yields
// the thread function's result (-EINTR if it never ran).
extern "C" int kthread_stop(struct task_struct *k) noexcept
{
	Task *join = nullptr;
	int result;
	{
		Ctx ctx;
		Task *t = find_thread(k);
		if (!t || t->kind != Kind::kKthread) {
			ctx.misuse("kthread_stop() of %p, not a live kernel thread", static_cast<void *>(k));
			return -EINVAL;
		}
		if (t == ctx.self() || t->stopper) {
			ctx.misuse("kthread_stop() of \"%s\" %s", t->name.c_str(),
				   t == ctx.self() ? "by itself" : "while another stop of it is in progress");
			return -EINVAL;
		}
		result = stop_locked(ctx, t, &join);
	}
	reap(join);
	return result;
}
