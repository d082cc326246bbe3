/* SPDX-License-Identifier: GPL-2.0-only */
// Host scheduler behind mutexes, wait queues and kernel threads.
//
// Free-running mode: every kernel thread is a std::thread running in
// parallel with the others and with outside callers, and each call locks
// only the object it works on (a mutex, a wait queue, a task), as the kernel
// does.  As in the kernel, a mutex may be taken by a newcomer before the
// waiter an unlock woke, and a sleep may end in a spurious wake-up.
//
// Deterministic mode: one simulated CPU.  Exactly one platform thread runs at
// a time.  A thread that wakes another (__wake_up, wake_up_process, the wake
// inside kthread_stop) is suspended and the woken one runs at once until it
// blocks (sleeps on a wait queue, waits for a mutex, waits in kthread_stop)
// or ends; then the most recently suspended thread that can run goes on.  A
// mutex handed to a waiter on unlock makes the waiter runnable without
// suspending the unlocking thread.  An outside caller (a test, a tool) gets
// control back only when every platform thread is asleep.  The same inputs
// therefore give the same interleaving, and the same log, every time.  As
// only one of them runs at a time, platform threads here are user-space
// contexts, each with a stack of its own, run on the thread of the caller
// that hands them the CPU: a handoff costs a switch of stacks, not an
// operating-system context switch, and the process starts no thread.
#pragma once

#include <qe_host/platform.h>

#include <functional>
#include <string>
#include <vector>

namespace qe::host {

SchedMode sched_mode();

// Seeded exploration (Options::explore, platform.h): deterministic mode's
// one simulated CPU split into several, and the fixed order above replaced
// by a schedule the seed chooses at every platform call a platform thread
// makes (sched_explore.cpp states the rule and its guarantee).  The same
// seed, inputs and callers give the same interleaving, byte for byte.

// A caller of its own, as a test thread would be, but run as a platform
// thread (deterministic mode only): `fn` starts when the schedule picks it
// and may call anything a test thread may, except load and unload.  Its end
// is collected by the next outside call.
void sched_spawn(std::string name, std::function<void()> fn);
// An outside caller returns once every platform thread has blocked or
// ended: every spawned caller done or waiting, the module idle.
void sched_settle();
// Scheduling points passed in this session (exploration only).
u64 sched_explore_steps();

// The calling thread's task: an id unique in the process.
u64 sched_task_id();

// Free-running mode: returns once every started kernel thread sleeps in
// schedule() (or ended); false, at once, in deterministic mode.  The caller
// makes sure no one else calls into the module meanwhile.
bool sched_wait_idle();

// Free-running mode: `fn` runs on a thread waiting in mutex_lock(), with no
// lock held, when it has queued (kQueued) and when an unlock has let it try
// again, before it tries (kWoken); a test orders threads around a mutex with
// it.  Set it before the threads that use it start; nullptr removes it, and
// so does a reset.
enum class MutexStep : u8 { kQueued, kWoken };
void sched_on_mutex_wait(std::function<void(MutexStep)> fn);

// Every struct mutex taken or given up from now on, told to `fn` while the
// task concerned holds it: right after mutex_lock() took it, right before
// mutex_unlock() lets it go.  A test sees with it, in its own order, each
// stretch a lock was held.  `fn` must not call into the platform (in the
// one-CPU modes it runs under the scheduler's lock; sched_task_id() is such
// a call: the task is given).  Set it before the threads that use a mutex
// start; nullptr removes it, and so does a reset.
enum class MutexChange : u8 { kTaken, kReleased };
struct MutexUse {
	const char *name; // the name __mutex_init() was given ("" for none)
	u64 task;	  // the task taking or giving it up, as sched_task_id()
	MutexChange change;
};
void sched_observe_mutexes(std::function<void(const MutexUse &)> fn);

// Places where a test can force an interleaving (deterministic mode only).
enum class PreemptPoint : u8 {
	kTeventWrite,	  // a thread entering cdev_tevent_write()
	kPsyPropertyRead, // a thread leaving power_supply_get_property(), the value read
};

// One-shot: the next time a platform thread reaches `point`, it is
// suspended there and `fn` runs on a fresh platform thread (which may call
// into the module and block, e.g. in mutex_lock) until it ends or blocks;
// then the scheduling rules above resume the suspended thread.
void sched_preempt_at(PreemptPoint point, std::function<void()> fn);

// One-shot, counted: the n-th platform call (n >= 1) any thread makes from
// now on is suspended at its start, and `fn` runs as for sched_preempt_at().
// Calls counted: log lines, allocations, supply look-ups, reads and puts,
// charger and event-service calls, thread creation, mutex lock and unlock.
// A test walks every such point of a stretch of code with it: n = 1, 2, ...
// until the callback no longer runs inside the stretch.  nullptr disarms.
void sched_preempt_at_call(unsigned n, std::function<void()> fn);

// Called by the host services at each point.
void sched_preemption_point(PreemptPoint point);

// kthread_create_on_node() fails with -ENOMEM after
// fail_next(FaultPoint::kKthreadCreate, n) (fault.h).
// Threads created and not yet reaped by kthread_stop().
size_t kthread_live_count();
std::vector<std::string> kthread_names();

} // namespace qe::host
