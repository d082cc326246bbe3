// SPDX-License-Identifier: GPL-2.0-only
// Host scheduler controls and reset: the mode in use, the preemption points
// of deterministic mode, the counts of live threads, and the session reset
// that stops leftover threads and forgets every task.
//
// The scheduler's other files: sched_task (the task record and its
// bookkeeping), sched_call (one platform call of the one-CPU modes),
// sched_thread (how a task runs) on sched_context (the user-space context
// primitive), sched_free (free-running mode's own locks),
// sched_deterministic (the one-CPU mode) and sched_explore (its seeded
// schedules), the interfaces the module calls: mutex,
// waitqueue and kthread, and rwsem (the sleeping lock of the host's own
// services).
#include <qe_host/sched.h>

#include "internal.h"
#include "sched_call.h"
#include "sched_free.h"
#include "sched_policy.h"
#include "sched_thread.h"

#include <atomic>
#include <utility>

namespace qe::host {
namespace sched {

std::atomic<SchedMode> g_mode{SchedMode::kDeterministic};

namespace {

unsigned g_spawn_seq QE_GUARDED_BY(g_lock) = 0;
std::function<void()> g_preempt[2] QE_GUARDED_BY(g_lock); // armed callbacks, by PreemptPoint
// sched_preempt_at_call()'s callback and the calls still to pass before it.
std::function<void()> g_preempt_call QE_GUARDED_BY(g_lock);
unsigned g_preempt_calls_left QE_GUARDED_BY(g_lock) = 0;
unsigned g_helper_seq QE_GUARDED_BY(g_lock) = 0;
// sched_on_mutex_wait()'s hook; the flag, read without g_lock, says one is
// set, so a mutex wait without a hook costs one load.
std::function<void(MutexStep)> g_mutex_hook QE_GUARDED_BY(g_lock);
std::atomic<bool> g_mutex_hook_set{false};

bool deterministic() QE_REQUIRES(g_lock)
{
	return g_mode.load(std::memory_order_relaxed) == SchedMode::kDeterministic;
}

} // namespace

Policy &policy()
{
	return g_exploring ? explore_policy() : deterministic_policy();
}

void free_mutex_step(MutexStep step)
{
	if (!g_mutex_hook_set.load(std::memory_order_acquire))
		return;
	std::function<void(MutexStep)> hook;
	{
		internal::MutexLock guard(g_lock);
		hook = g_mutex_hook;
	}
	if (hook)
		hook(step);
}

} // namespace sched

using sched::g_lock;

SchedMode sched_mode()
{
	return sched::g_mode.load(std::memory_order_relaxed);
}

void sched_preempt_at(PreemptPoint point, std::function<void()> fn)
{
	{
		internal::MutexLock guard(g_lock);
		if (sched::deterministic()) {
			std::function<void()> &slot = sched::g_preempt[static_cast<size_t>(point)];
			if (!slot && fn)
				internal::g_points.fetch_add(internal::kPointsArmedOne, std::memory_order_relaxed);
			else if (slot && !fn)
				internal::g_points.fetch_sub(internal::kPointsArmedOne, std::memory_order_relaxed);
			slot = std::move(fn);
			return;
		}
	}
	report_misuse("sched_preempt_at() in free-running mode: preemption points exist in deterministic mode only");
}

namespace sched {
namespace {

// Suspends the caller and runs `fn` on a fresh helper until it ends or
// blocks (sched_preempt_at()).
void preempt_with(Ctx &ctx, std::function<void()> fn) QE_REQUIRES(g_lock)
{
	Task *h = new Task(Kind::kHelper, "preempt/" + std::to_string(++g_helper_seq));
	h->helper_fn = std::move(fn);
	h->started = true;
	h->run = Run::kBlocked;
	h->wait = Wait::kStart;
	if (!start_task(h)) {
		delete h;
		ctx.misuse("preemption point: cannot start the callback's thread");
		return;
	}
	g_threads.push_back(h);
	ctx.run_helper(h);
}

} // namespace
} // namespace sched

void sched_preemption_point(PreemptPoint point)
{
	using namespace sched;
	if (internal::g_points.load(std::memory_order_relaxed) < internal::kPointsArmedOne) {
		internal::sched_point();
		return;
	}
	Ctx ctx;
	std::function<void()> &slot = g_preempt[static_cast<size_t>(point)];
	if (!deterministic() || !slot)
		return;
	internal::g_points.fetch_sub(internal::kPointsArmedOne, std::memory_order_relaxed);
	std::function<void()> fn = std::move(slot);
	slot = nullptr;
	preempt_with(ctx, std::move(fn));
}

void sched_preempt_at_call(unsigned n, std::function<void()> fn)
{
	{
		internal::MutexLock guard(g_lock);
		if (sched::deterministic() && n > 0) {
			if (!sched::g_preempt_call && fn)
				internal::g_points.fetch_or(internal::kPointsCounting, std::memory_order_relaxed);
			else if (sched::g_preempt_call && !fn)
				internal::g_points.fetch_and(~internal::kPointsCounting, std::memory_order_relaxed);
			sched::g_preempt_call = std::move(fn);
			sched::g_preempt_calls_left = n;
			return;
		}
	}
	report_misuse("sched_preempt_at_call(%u): counted preemption exists in deterministic mode only, from the "
		      "first call on",
		      n);
}

// Made ready without running it: the caller's next platform call (or
// sched_settle()) hands the CPU on, so callers spawned one after the other
// all start from the same point.
void sched_spawn(std::string name, std::function<void()> fn)
{
	using namespace sched;
	const char *problem = nullptr;
	{
		internal::MutexLock guard(g_lock);
		if (!deterministic()) {
			problem = "sched_spawn() in free-running mode: callers are threads of their own there";
		} else {
			Task *h = new Task(Kind::kHelper, name + "/" + std::to_string(++g_spawn_seq));
			h->helper_fn = std::move(fn);
			h->started = true;
			h->run = Run::kBlocked;
			h->wait = Wait::kStart;
			if (start_task(h)) {
				g_threads.push_back(h);
				make_ready(h);
			} else {
				delete h;
				problem = "sched_spawn(): cannot start the caller's context";
			}
		}
	}
	if (problem)
		report_misuse("%s", problem);
}

void sched_settle()
{
	if (sched::free_running())
		return;
	sched::Ctx ctx;
}

u64 sched_task_id()
{
	if (sched::free_running())
		return sched::free_self()->id;
	internal::MutexLock guard(g_lock);
	return sched::self_locked()->id;
}

void sched_on_mutex_wait(std::function<void(MutexStep)> fn)
{
	internal::MutexLock guard(g_lock);
	sched::g_mutex_hook_set.store(fn != nullptr, std::memory_order_release);
	sched::g_mutex_hook = std::move(fn);
}

u64 sched_explore_steps()
{
	internal::MutexLock guard(g_lock);
	return sched::explore_steps_taken();
}

bool sched_wait_idle()
{
	if (!sched::free_running())
		return false;
	sched::free_wait_idle();
	return true;
}

namespace internal {

size_t sched_kernel_threads()
{
	MutexLock guard(g_lock);
	size_t n = 0;
	for (const sched::Task *t : sched::g_threads)
		n += t->kind == sched::Kind::kKthread;
	return n;
}

// g_exploring and the number of g_preempt's slots armed (internal.h), for
// the scheduling points outside a platform call's Ctx.
std::atomic<unsigned> g_points{0};

void sched_point_exploring()
{
	sched::Ctx ctx;
}

void sched_point_slow()
{
	if (g_points.load(std::memory_order_relaxed) & kPointsCounting)
		sched_call_counted();
	if (g_points.load(std::memory_order_relaxed) & kPointsExploring)
		sched_point_exploring();
}

void sched_call_counted()
{
	using namespace sched;
	Ctx ctx;
	if (!g_preempt_call || --g_preempt_calls_left > 0)
		return;
	g_points.fetch_and(~kPointsCounting, std::memory_order_relaxed);
	std::function<void()> fn = std::move(g_preempt_call);
	g_preempt_call = nullptr;
	preempt_with(ctx, std::move(fn));
}

} // namespace internal

} // namespace qe::host

// The scheduling point the exploring build of the module calls before each
// of its bit operations, atomics and once-accesses (qe_backend/atomic.h);
// the module proper never calls it.  Module code only: the module's own
// locks may be held, the host's internal ones never are, as at a log line.
extern "C" void qe_explore_point(void) noexcept
{
	qe::host::internal::sched_point();
}

namespace qe::host {

size_t kthread_live_count()
{
	internal::MutexLock guard(g_lock);
	return sched::g_threads.size();
}

std::vector<std::string> kthread_names()
{
	internal::MutexLock guard(g_lock);
	std::vector<std::string> names;
	for (const sched::Task *t : sched::g_threads)
		names.push_back(t->name);
	return names;
}

namespace internal {

namespace {

// Free-running: each leftover thread is stopped as kthread_stop() does.
void stop_leftovers_free()
{
	using namespace sched;
	for (;;) {
		Task *t;
		{
			Misuse report;
			MutexLock guard(g_lock);
			if (g_threads.empty())
				return;
			t = g_threads.front();
			report.misuse("thread \"%s\" still alive at teardown; stopping it", t->name.c_str());
			t->stopper = t; // a stop is in progress
		}
		free_stop(t);
	}
}

// One-CPU modes: stopped through a platform call, so each runs to its end
// in the mode's order.
void stop_leftovers()
{
	using namespace sched;
	for (;;) {
		Task *join = nullptr;
		{
			Ctx ctx;
			if (g_threads.empty())
				return;
			Task *t = g_threads.front();
			ctx.misuse("thread \"%s\" still alive at teardown; stopping it", t->name.c_str());
			stop_locked(ctx, t, &join);
		}
		reap(join);
	}
}

} // namespace

// Leftover threads are a leak: reported, stopped in the mode they were
// started in, and reaped; then the scheduler forgets everything and takes
// up the mode of the next session.
void sched_reset(const Options &options)
{
	using namespace sched;
	if (free_running())
		stop_leftovers_free();
	else
		stop_leftovers();
	std::vector<Task *> zombies;
	std::vector<Task *> outside;
	{
		MutexLock guard(g_lock);
		zombies.swap(g_zombies);
		outside.swap(g_outside);
		policy().reset(); // only the policy in use holds any state
		g_mode.store(options.mode, std::memory_order_relaxed);
		g_exploring = options.mode == SchedMode::kDeterministic && options.explore.seed != 0;
		explore_reset(options);
		g_spawn_seq = 0;
		++g_generation;
		g_generation_now.store(g_generation, std::memory_order_relaxed);
		g_mutex_hook = nullptr;
		g_mutex_hook_set.store(false, std::memory_order_relaxed);
		for (std::function<void()> &slot : g_preempt)
			slot = nullptr;
		g_preempt_call = nullptr;
		g_preempt_calls_left = 0;
		g_points.store(g_exploring ? kPointsExploring : 0, std::memory_order_relaxed); // none armed
		g_helper_seq = 0;
	}
	mutex_reset();
	for (Task *t : zombies)
		reap(t);
	for (Task *t : outside)
		reap(t);
}

} // namespace internal
} // namespace qe::host
