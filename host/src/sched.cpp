// Host scheduler controls and reset: the mode in use, the preemption points
// of deterministic mode, the counts of live threads, and the session reset
// that stops leftover threads and forgets every task.
//
// The scheduler's other files: sched_task (the task record and its
// bookkeeping), sched_call (one platform call), sched_thread (how a task
// runs), sched_free and sched_deterministic (the two modes), and the
// interfaces the module calls: mutex, waitqueue and kthread.
#include <qe_host/sched.h>

#include "internal.h"
#include "sched_call.h"
#include "sched_policy.h"
#include "sched_thread.h"

#include <atomic>
#include <utility>

namespace qe::host {
namespace sched {
namespace {

// Written with g_lock held, at a reset only; read without it by
// sched_mode(), which the services ask on every call that differs by mode.
std::atomic<SchedMode> g_mode{SchedMode::kDeterministic};
std::function<void()> g_preempt[1] QE_GUARDED_BY(g_lock); // armed callbacks, by PreemptPoint
unsigned g_helper_seq QE_GUARDED_BY(g_lock) = 0;

bool deterministic() QE_REQUIRES(g_lock)
{
	return g_mode.load(std::memory_order_relaxed) == SchedMode::kDeterministic;
}

} // namespace

Policy &policy()
{
	return deterministic() ? deterministic_policy() : free_running_policy();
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
			sched::g_preempt[static_cast<size_t>(point)] = std::move(fn);
			return;
		}
	}
	report_misuse("sched_preempt_at() in free-running mode: preemption points exist in deterministic mode only");
}

void sched_preemption_point(PreemptPoint point)
{
	using namespace sched;
	Ctx ctx;
	std::function<void()> &slot = g_preempt[static_cast<size_t>(point)];
	if (!deterministic() || !slot)
		return;
	Task *h = new Task(Kind::kHelper, "preempt/" + std::to_string(++g_helper_seq));
	h->helper_fn = std::move(slot);
	slot = nullptr;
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

// Leftover threads are a leak: reported, stopped in the mode they were
// started in, and reaped; then the scheduler forgets everything and takes
// up the mode of the next session.
void sched_reset(const Options &options)
{
	using namespace sched;
	for (;;) {
		Task *join = nullptr;
		{
			Ctx ctx;
			if (g_threads.empty())
				break;
			Task *t = g_threads.front();
			ctx.misuse("thread \"%s\" still alive at teardown; stopping it", t->name.c_str());
			stop_locked(ctx, t, &join);
		}
		reap(join);
	}
	std::vector<Task *> zombies;
	std::vector<Task *> outside;
	{
		MutexLock guard(g_lock);
		zombies.swap(g_zombies);
		outside.swap(g_outside);
		policy().reset(); // only the policy in use holds any state
		g_mode.store(options.mode, std::memory_order_relaxed);
		++g_generation;
		for (std::function<void()> &slot : g_preempt)
			slot = nullptr;
		g_helper_seq = 0;
	}
	for (Task *t : zombies)
		reap(t);
	for (Task *t : outside)
		reap(t);
}

} // namespace internal
} // namespace qe::host
