// SPDX-License-Identifier: GPL-2.0-only
// Host kernel threads: creation (not started, as kthread_create()), the
// first wake-up that starts one, the stop request a thread polls, and
// kthread_stop() waiting for its end and yielding its result.  The list of
// threads is under g_lock in every mode; in free-running mode a thread's
// state is under its own lock (sched_free.h).
#include <platform/kernel.h>

#include "internal.h"
#include "sched_call.h"
#include "sched_free.h"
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

namespace {

// The free-running paths of the calls below: the list under g_lock, a
// thread's state under its own lock.

QE_FREE_PATH struct task_struct *free_create(int (*threadfn)(void *data), void *data, std::string name, bool named)
{
	Misuse report;
	qe::host::internal::MutexLock guard(g_lock);
	if (qe::host::internal::fault_hit(qe::host::FaultPoint::kKthreadCreate))
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	if (!threadfn || !named) {
		report.misuse("kthread_create_on_node() without a thread function or a name");
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	}
	Task *t = new Task(Kind::kKthread, std::move(name));
	t->fn = threadfn;
	t->data = data;
	{
		qe::host::internal::MutexLock own(t->own.lock);
		t->own.state = TASK_UNINTERRUPTIBLE;
	}
	if (!start_task(t)) {
		delete t;
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	}
	g_threads.push_back(t);
	return reinterpret_cast<struct task_struct *>(t);
}

QE_FREE_PATH int free_wake_up_process(struct task_struct *p)
{
	Misuse report;
	qe::host::internal::MutexLock guard(g_lock); // keeps it from being reaped meanwhile
	Task *t = find_thread(p);
	if (!t) {
		report.misuse("wake_up_process() of %p, not a live thread", static_cast<void *>(p));
		return 0;
	}
	return free_wake(t, TASK_NORMAL) ? 1 : 0;
}

QE_FREE_PATH bool free_should_stop()
{
	Task *self = free_self();
	qe::host::internal::MutexLock own(self->own.lock);
	return self->own.should_stop;
}

QE_FREE_PATH int free_kthread_stop(struct task_struct *k)
{
	Task *self = free_self();
	Task *t;
	{
		Misuse report;
		qe::host::internal::MutexLock guard(g_lock);
		t = find_thread(k);
		if (!t || t->kind != Kind::kKthread) {
			report.misuse("kthread_stop() of %p, not a live kernel thread", static_cast<void *>(k));
			return -EINVAL;
		}
		if (t == self || t->stopper) {
			report.misuse("kthread_stop() of \"%s\" %s", t->name.c_str(),
				      t == self ? "by itself" : "while another stop of it is in progress");
			return -EINVAL;
		}
		t->stopper = self;
	}
	return free_stop(t);
}

} // namespace

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char *namefmt, ...) noexcept
{
	(void)node;
	va_list args;
	va_start(args, namefmt);
	std::string name = namefmt ? qe::host::internal::vformat(namefmt, args).value_or(namefmt) : std::string();
	va_end(args);

	if (free_running())
		return free_create(threadfn, data, std::move(name), namefmt != nullptr);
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
	if (free_running())
		return free_wake_up_process(p);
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
	if (free_running())
		return free_should_stop();
	qe::host::internal::sched_point();
	qe::host::internal::MutexLock guard(g_lock);
	return self_locked()->should_stop;
}

// Marks the stop, wakes the thread, waits for its return, reaps it; yields
// the thread function's result (-EINTR if it never ran).
extern "C" int kthread_stop(struct task_struct *k) noexcept
{
	if (free_running())
		return free_kthread_stop(k);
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
