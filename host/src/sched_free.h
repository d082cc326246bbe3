/* SPDX-License-Identifier: GPL-2.0-only */
// Free-running mode's locking: every task runs on a thread of its own, and
// a call locks only what it works on, as the kernel does.  A mutex's fields
// are under the word lock in the mutex (its wait_lock), a wait queue's list
// under the word lock in its head, a task's state under the task's own lock
// (Task::Own); g_lock, the registry of tasks, is taken only to create,
// find, stop or reap a thread.  Unrelated objects never wait for one
// another.
//
// Lock order: the idle waiters' lock, g_lock, a mutex's or a wait queue's
// word lock, a task's own lock.  No lock is held while module code, a test
// callback or the log runs.
//
// No wake-up is lost: a sleeper queues its entry and sets its state under
// the wait queue's lock, then tests its condition, then sleeps in
// schedule() only while its state, under its own lock, is not
// TASK_RUNNING; a waker makes the condition true, then takes the queue's
// lock and, for each entry, the sleeper's own lock to set TASK_RUNNING.
#pragma once

#include <qe_host/sched.h>

#include "sched_call.h"
#include "sched_task.h"

// A free-running path of a platform call: out of line, so that the one-CPU
// modes' path through the same call keeps its cost (one test of the mode).
#define QE_FREE_PATH __attribute__((noinline, cold))

namespace qe::host::sched {

// A lock in one 32-bit word of a kernel object's host fields: 0 free, 1
// held, 2 held with sleepers, who wait on the word with futex(2).  The word
// is zeroed when its object is initialised.
class WordLock {
public:
	explicit WordLock(u32 &word);
	~WordLock();
	WordLock(const WordLock &) = delete;
	WordLock &operator=(const WordLock &) = delete;

private:
	u32 &word_;
};

// The calling task; an outside thread gets a record on first use (the only
// time this takes g_lock).
Task *free_self() QE_EXCLUDES(g_lock);

// The kernel's try_to_wake_up(), under t's own lock: a task whose state
// matches `mode` becomes TASK_RUNNING and goes on (a kernel thread not yet
// started starts).  Yields whether the state changed.
bool free_wake(Task *t, unsigned mode) QE_EXCLUDES(t->own.lock);
// set_current_state(): the caller's state, before it tests its condition.
void free_set_state(Task *self, long state) QE_EXCLUDES(self->own.lock);
// schedule(): sleeps until the caller's state is TASK_RUNNING.
void free_schedule(Task *self) QE_EXCLUDES(self->own.lock);

// A mutex waiter sleeps until an unlock lets it try again (free_mutex_woken).
void free_mutex_wait(Task *self) QE_EXCLUDES(self->own.lock);
void free_mutex_woken(Task *t) QE_EXCLUDES(t->own.lock);
// The hook of sched_on_mutex_wait(), if one is set.
void free_mutex_step(MutexStep step) QE_EXCLUDES(g_lock);

// A kernel thread's life on a thread of its own: waits for its first
// wake-up, runs its body unless stopped before, publishes its result.
void free_task_main(Task *t) QE_EXCLUDES(g_lock, t->own.lock);
// kthread_stop() of `t`, already marked as stopped by the caller (its
// stopper set under g_lock): asks it to stop, wakes it, waits for its end,
// takes it off the list and reaps it.  Yields its result.
int free_stop(Task *t) QE_EXCLUDES(g_lock, t->own.lock);
// sched_wait_idle().
void free_wait_idle() QE_EXCLUDES(g_lock);

// Starts running the body of the platform task `t` (a kernel thread or a
// helper), which first waits for the scheduling mode to let it run; false
// when it cannot be started.  In free-running mode the body runs on a
// thread of its own (free_task_main); in the one-CPU modes it is a
// user-space context, run by whichever thread hands it the CPU
// (start_context, sched_thread.h).
bool start_task(Task *t) QE_REQUIRES(g_lock);

} // namespace qe::host::sched
