/* SPDX-License-Identifier: GPL-2.0-only */
// One platform call into the host scheduler in the one-CPU modes
// (deterministic and seeded): what the mutex, wait-queue and kernel-thread
// code see of it.  A Ctx holds g_lock for the call and knows the calling
// task; blocking and running the woken go through it.  Free-running calls
// take the locks of their objects instead (sched_free.h).
#pragma once

#include "sched_task.h"
#include "sched_wake.h"

#include <string>
#include <vector>

namespace qe::host::sched {

// The calling thread's task; an outside thread gets a record on first use.
Task *self_locked() QE_REQUIRES(g_lock);

// Misuse found during a call, reported when this goes, after the call's
// locks (made after it) are released.
class Misuse {
public:
	Misuse() = default;
	~Misuse()
	{
		if (!misuse_.empty())
			report();
	}
	Misuse(const Misuse &) = delete;
	Misuse &operator=(const Misuse &) = delete;

	void misuse(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

private:
	void report();

	std::string misuse_;
};

// Ended helpers are reaped by outside callers on their way out.
class QE_SCOPED_CAPABILITY Ctx : public Misuse {
public:
	Ctx() QE_ACQUIRE(g_lock);
	~Ctx() QE_RELEASE();
	Ctx(const Ctx &) = delete;
	Ctx &operator=(const Ctx &) = delete;

	Task *self() const { return self_; }

	// Waits, giving up the CPU in deterministic mode, until pred() holds
	// (a lambda marked QE_REQUIRES(g_lock)).  Whoever makes pred() true
	// makes this task ready (make_ready/try_wake).
	template <typename Pred> void block_until(Wait why, Pred pred) QE_REQUIRES(g_lock)
	{
		self_->wait = why;
		while (!pred())
			block();
		self_->wait = Wait::kNone;
	}

	// Deterministic: the caller is suspended and the woken platform tasks run
	// at once, the first woken first; the caller goes on after them.
	void run_woken(const std::vector<Task *> &woken) QE_REQUIRES(g_lock);
	// Deterministic: starts `helper`, suspending the caller.
	void run_helper(Task *helper) QE_REQUIRES(g_lock);

private:
	void block() QE_REQUIRES(g_lock);

	Task *self_ = nullptr;
};

// Stops `t` as kthread_stop() does (a helper is only woken if asleep) and
// waits for its end (kthread.cpp).  Yields its result; *join is the task the
// caller must reap once g_lock is released (an ended helper is reaped by
// ~Ctx).
int stop_locked(Ctx &ctx, Task *t, Task **join) QE_REQUIRES(g_lock);

} // namespace qe::host::sched
