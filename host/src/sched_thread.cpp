// SPDX-License-Identifier: GPL-2.0-only
// How a simulated thread runs.
//
// Free-running mode: every platform task is an operating-system thread
// whose body runs on a std::thread of its own (started by start_task() of
// sched_free.cpp), and an ended task is joined before it is freed.
//
// Deterministic mode: only one simulated thread runs at a time, so a
// platform task (a kernel thread or a helper) is a user-space context with
// a stack of its own, run by the operating-system thread that hands it the
// CPU.  Handing the CPU to a context is a switch of stacks, the cost of a
// function call: unpark() notes the context on the calling thread, and that
// thread's next park() switches to it.  A context that parks with no one to
// hand to switches back to its thread's own stack, where the outside caller
// of that thread waits as before, on its condition variable under g_lock.
// An outside caller is always its own thread.  With two outside threads a
// context can be resumed by another thread than the one it left: a switch
// lets g_lock go, and a context is resumed only once the thread that left
// it has saved it (Context::running).  Platform code that may block must
// therefore keep no thread-local state across the block (the module keeps
// none at all).
//
// The calling task is found through a thread-local pointer (the context
// running on the thread, else the thread's own task).  The bodies of a
// deterministic mode's tasks (a kernel thread's function, a helper's
// callback) are run here too.
#include "sched_context.h"
#include "sched_policy.h"
#include "sched_thread.h"
#include "sched_wake.h"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace qe::host::sched {
namespace {

// What an operating-system thread runs, in deterministic mode.
struct Cpu {
	Cpu() { native.running.store(true, std::memory_order_relaxed); }

	Context native;		 // the thread's own stack
	Task *on = nullptr;	 // the platform task running on the thread; null: its own stack
	Task *next = nullptr;	 // handed the CPU: switched to at the thread's next park()
	Context *from = nullptr; // the context the last switch to this thread came from
};

thread_local Cpu t_cpu;

// The calling thread's Cpu, its address taken afresh on every call: after
// a switch the caller may be running on another thread than before it.
__attribute__((noinline)) Cpu &this_cpu()
{
	asm volatile("");
	return t_cpu;
}

} // namespace

struct Thread {
	Thread() = default;
	~Thread();
	Thread(const Thread &) = delete;
	Thread &operator=(const Thread &) = delete;

	std::condition_variable cv; // deterministic: its task parks on it, others notify it (a thread of its own)
	std::thread os;		    // free-running: a platform task's thread; joined by whoever reaps it
	// Deterministic mode: a platform task's context and its stack.
	Context ctx;
	ContextStack stack;

	bool is_context() const { return stack.mapped(); }
};

Thread::~Thread() = default;

namespace {

// The calling thread's task; an outside record is valid only in the
// generation it was made in (a reset frees it).
thread_local Task *t_self = nullptr;
thread_local u64 t_self_generation = 0;

// `self` runs again, on this thread, after a switch: the context the switch
// came from is saved, and any thread may resume it from here on.  A context
// that starts has no fake stack yet.
__attribute__((noinline)) void landed(Context *self)
{
	Cpu &cpu = this_cpu();
	Context *from = cpu.from;
	context_landed(self, from);
	from->running.store(false, std::memory_order_release);
}

// Leaves the running context `from` (on this thread) for `to`, g_lock let go
// meanwhile; returns, g_lock held again, once some thread switches back to
// `from`.  A context `exiting` is never switched back to.
void switch_to(Context *from, Context *to, bool exiting) QE_REQUIRES(g_lock)
{
	this_cpu().from = from;
	g_lock.unlock();
	while (to->running.exchange(true, std::memory_order_acquire))
		std::this_thread::yield(); // another thread is still leaving it
	context_switch(from, to, exiting);
	landed(from);
	g_lock.lock();
}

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

// A platform task's life as a context; the task's end hands the CPU on,
// and the last switch leaves the context for good.
[[noreturn]] QE_NO_THREAD_SAFETY_ANALYSIS void context_main(void *arg)
{
	Task *t = static_cast<Task *>(arg);
	landed(&t->thread->ctx);
	g_lock.lock();
	policy().first_run(t);
	t->wait = Wait::kNone;
	finish_task(t, run_body(t));
	Cpu &cpu = this_cpu();
	Task *next = cpu.next;
	cpu.next = nullptr;
	cpu.on = next;
	switch_to(&t->thread->ctx, next ? &next->thread->ctx : &cpu.native, true);
	__builtin_unreachable();
}

} // namespace

Task::Task(Kind task_kind, std::string task_name)
    : kind(task_kind), name(std::move(task_name)), generation(g_generation), id(++g_task_seq), thread(new Thread)
{
}

Task::~Task() = default;

Task *current_task(u64 generation)
{
	if (Task *t = this_cpu().on)
		return t;
	return t_self && t_self_generation == generation ? t_self : nullptr;
}

void set_current_task(Task *t)
{
	t_self = t;
	t_self_generation = t->generation;
}

bool start_context(Task *t)
{
	return t->thread->stack.make(t->thread->ctx, context_main, t, t->name.c_str());
}

bool start_os_thread(Task *t, void (*main)(Task *))
{
	try {
		t->thread->os = std::thread(main, t);
	} catch (...) {
		return false;
	}
	return true;
}

void park(Task *self)
{
	Cpu &cpu = this_cpu();
	Context *from = cpu.on ? &cpu.on->thread->ctx : &cpu.native;
	if (Task *next = cpu.next) {
		cpu.next = nullptr;
		cpu.on = next;
		switch_to(from, &next->thread->ctx, false);
	} else if (cpu.on) {
		// Nothing to hand to on this thread: back to its own stack, whose
		// task waits for its turn there.
		cpu.on = nullptr;
		switch_to(from, &cpu.native, false);
	} else {
		g_lock.wait(self->thread->cv);
	}
}

// A context runs on the thread that hands it the CPU, at that thread's
// next park(); a task of its own thread is told through its condition
// variable, unless it is the caller's thread, which is running.
void unpark(Task *t)
{
	if (t->thread->is_context()) {
		Cpu &cpu = this_cpu();
		if (cpu.on != t)
			cpu.next = t;
		return;
	}
	if (t != t_self || t_self_generation != t->generation)
		t->thread->cv.notify_one();
}

void reap(Task *t)
{
	if (!t)
		return;
	if (t->thread->is_context()) {
		while (t->thread->ctx.running.load(std::memory_order_acquire))
			std::this_thread::yield(); // its last switch is still leaving it
	} else if (t->thread->os.joinable()) {
		t->thread->os.join();
	}
	delete t;
}

} // namespace qe::host::sched
