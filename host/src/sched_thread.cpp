// How a simulated thread runs: every task is an operating-system thread.
// A platform task's body runs on a std::thread of its own; a task parks on
// a condition variable of its own under g_lock; the calling task is found
// through a thread_local pointer; an ended task is joined before it is
// freed.  The task bodies (a kernel thread's function, a helper's callback)
// are run here too.
#include "sched_policy.h"
#include "sched_thread.h"

#include <condition_variable>
#include <thread>

namespace qe::host::sched {

struct Thread {
	std::condition_variable cv; // its task parks on it, others notify it
	std::thread os;		    // platform tasks; joined by whoever reaps them
};

namespace {

// The calling thread's task; an outside record is valid only in the
// generation it was made in (a reset frees it).
thread_local Task *t_self = nullptr;
thread_local u64 t_self_generation = 0;

// A kernel thread stopped before it first ran never runs its body, as in
// the kernel; a helper's callback that throws is misuse.  Called, and
// returns, with g_lock held; the body runs without it.
int run_body(Task *t) QE_REQUIRES(g_lock)
{
	if (t->kind == Kind::kKthread) {
		if (t->should_stop)
			return -EINTR;
		g_lock.unlock();
		const int result = t->fn(t->data);
		g_lock.lock();
		return result;
	}
	g_lock.unlock();
	try {
		t->helper_fn();
	} catch (...) {
		report_misuse("preemption callback at \"%s\" threw", t->name.c_str());
	}
	g_lock.lock();
	return 0;
}

void task_main(Task *t)
{
	g_lock.lock();
	set_current_task(t);
	policy().first_run(t);
	t->wait = Wait::kNone;
	finish_task(t, run_body(t));
	g_lock.unlock();
}

} // namespace

Task::Task(Kind task_kind, std::string task_name)
    : kind(task_kind), name(std::move(task_name)), generation(g_generation), thread(new Thread)
{
}

Task::~Task() = default;

Task *current_task(u64 generation)
{
	return t_self && t_self_generation == generation ? t_self : nullptr;
}

void set_current_task(Task *t)
{
	t_self = t;
	t_self_generation = t->generation;
}

bool start_task(Task *t)
{
	try {
		t->thread->os = std::thread(task_main, t);
	} catch (...) {
		return false;
	}
	return true;
}

void park(Task *self)
{
	g_lock.wait(self->thread->cv);
}

void unpark(Task *t)
{
	t->thread->cv.notify_one();
}

void reap(Task *t)
{
	if (!t)
		return;
	if (t->thread->os.joinable())
		t->thread->os.join();
	delete t;
}

} // namespace qe::host::sched
