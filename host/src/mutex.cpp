// SPDX-License-Identifier: GPL-2.0-only
// Host sleeping mutex: the owner and a FIFO of waiters kept in the struct
// mutex itself.
//
// Deterministic mode: under the scheduler's lock, waiters get the mutex in
// arrival order, handed over by mutex_unlock(), so a run's order is fixed.
// Free-running mode: under the mutex's own wait_lock, as the kernel's
// mutex, unlock frees it and wakes the first waiter, and a newcomer may take
// it before the woken waiter runs; the waiter then queues again.
//
// An observer (sched_observe_mutexes()) hears of each mutex taken, once its
// task holds it, and of each given up, while its task still holds it, so
// what it records of one mutex follows the order the mutex was held in.
#include <platform/kernel.h>

#include <qe_host/sched.h>

#include "internal.h"
#include "sched_call.h"
#include "sched_free.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>

using namespace qe::host::sched;

namespace {

// The observer, and the names mutexes were initialised with, by address
// (kept until the address is initialised again or a reset).  The flag,
// read without a lock, says an observer is set, so a mutex call without
// one costs one load.  The observer runs with g_observer_lock held, which
// nothing else is taken under.
qe::host::internal::Mutex g_observer_lock;
std::function<void(const qe::host::MutexUse &)> g_observer QE_GUARDED_BY(g_observer_lock);
std::map<const struct mutex *, std::string> g_names QE_GUARDED_BY(g_observer_lock);
std::atomic<bool> g_observed{false};

void observe(const struct mutex *lock, const Task *task, qe::host::MutexChange change)
{
	if (!g_observed.load(std::memory_order_acquire))
		return;
	qe::host::internal::MutexLock guard(g_observer_lock);
	if (!g_observer)
		return;
	const auto name = g_names.find(lock);
	g_observer(qe::host::MutexUse{name == g_names.end() ? "" : name->second.c_str(), task->id, change});
}

constexpr u32 kMutexMagic = 0x6d757478u; // set by __mutex_init

bool check_mutex(Misuse &ctx, const struct mutex *lock, const char *op)
{
	if (!lock) {
		ctx.misuse("%s() of a null mutex", op);
		return false;
	}
	if (lock->magic != kMutexMagic) {
		ctx.misuse("%s() of an uninitialised mutex %p (magic %#x)", op, static_cast<const void *>(lock),
			   lock->magic);
		return false;
	}
	return true;
}

// Free-running: a waiter's place on the queue, on its own stack; the
// queue (wait_head, wait_tail) links these, under wait_lock.
struct Waiter {
	Task *task;
	Waiter *next;
};

QE_FREE_PATH void free_mutex_lock(struct mutex *lock)
{
	Misuse report;
	if (!check_mutex(report, lock, "mutex_lock"))
		return;
	Task *self = free_self();
	for (;;) {
		Waiter waiter{self, nullptr};
		bool taken = false;
		{
			WordLock guard(lock->wait_lock);
			if (lock->owner == self) {
				report.misuse("mutex_lock() by \"%s\" of a mutex it already holds", self->name.c_str());
				return;
			}
			if (!lock->owner) {
				lock->owner = self;
				taken = true;
			} else {
				if (lock->wait_tail)
					static_cast<Waiter *>(lock->wait_tail)->next = &waiter;
				else
					lock->wait_head = &waiter;
				lock->wait_tail = &waiter;
			}
		}
		if (taken) {
			observe(lock, self, qe::host::MutexChange::kTaken);
			return;
		}
		free_mutex_step(qe::host::MutexStep::kQueued);
		free_mutex_wait(self); // off the queue once woken
		free_mutex_step(qe::host::MutexStep::kWoken);
	}
}

QE_FREE_PATH void free_mutex_unlock(struct mutex *lock)
{
	Misuse report;
	if (!check_mutex(report, lock, "mutex_unlock"))
		return;
	Task *self = free_self();
	Task *next = nullptr;
	if (g_observed.load(std::memory_order_relaxed)) {
		bool held;
		{
			WordLock guard(lock->wait_lock);
			held = lock->owner == self;
		}
		if (held)
			observe(lock, self, qe::host::MutexChange::kReleased);
	}
	{
		WordLock guard(lock->wait_lock);
		if (lock->owner != self) {
			report.misuse("mutex_unlock() by \"%s\", which does not hold the mutex", self->name.c_str());
			return;
		}
		lock->owner = nullptr;
		if (Waiter *w = static_cast<Waiter *>(lock->wait_head)) {
			lock->wait_head = w->next;
			if (!lock->wait_head)
				lock->wait_tail = nullptr;
			next = w->task;
		}
	}
	if (next)
		free_mutex_woken(next);
}

// Sets up the mutex's fields; nobody else may use it meanwhile.
void init_mutex(Misuse &ctx, struct mutex *lock, const char *name)
{
	if (!lock) {
		ctx.misuse("__mutex_init() of a null mutex");
		return;
	}
	if (lock->magic == kMutexMagic && (lock->owner || lock->wait_head))
		ctx.misuse("__mutex_init() of mutex \"%s\" while it is held", name ? name : "?");
	{
		qe::host::internal::MutexLock guard(g_observer_lock);
		g_names[lock] = name ? name : "";
	}
	lock->magic = kMutexMagic;
	lock->wait_lock = 0;
	lock->owner = nullptr;
	lock->wait_head = nullptr;
	lock->wait_tail = nullptr;
}

} // namespace

extern "C" void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key) noexcept
{
	(void)key;
	if (free_running()) {
		Misuse report;
		init_mutex(report, lock, name);
		return;
	}
	Ctx ctx;
	init_mutex(ctx, lock, name);
}

// Sleeps until the mutex is free.  The lock primitive itself: clang's lock
// analysis checks its callers, not its inside.
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_lock(struct mutex *lock) noexcept
{
	qe::host::internal::call_point();
	if (free_running())
		return free_mutex_lock(lock);
	Ctx ctx;
	if (!check_mutex(ctx, lock, "mutex_lock"))
		return;
	Task *self = ctx.self();
	if (lock->owner == self) {
		ctx.misuse("mutex_lock() by \"%s\" of a mutex it already holds", self->name.c_str());
		return;
	}
	if (!lock->owner) {
		lock->owner = self;
		observe(lock, self, qe::host::MutexChange::kTaken);
		return;
	}
	self->mutex_next = nullptr;
	if (lock->wait_tail)
		static_cast<Task *>(lock->wait_tail)->mutex_next = self;
	else
		lock->wait_head = self;
	lock->wait_tail = self;
	ctx.block_until(Wait::kMutex, [lock, self] { return lock->owner == self; });
	observe(lock, self, qe::host::MutexChange::kTaken);
}

// Deterministic: hands the mutex to the first waiter, which becomes ready;
// the caller goes on (it is not suspended).  Free-running: frees it and
// wakes the first waiter to try again.
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_unlock(struct mutex *lock) noexcept
{
	qe::host::internal::call_point();
	if (free_running())
		return free_mutex_unlock(lock);
	Ctx ctx;
	if (!check_mutex(ctx, lock, "mutex_unlock"))
		return;
	Task *self = ctx.self();
	if (lock->owner != self) {
		ctx.misuse("mutex_unlock() by \"%s\", which does not hold the mutex", self->name.c_str());
		return;
	}
	observe(lock, self, qe::host::MutexChange::kReleased);
	Task *next = static_cast<Task *>(lock->wait_head);
	if (!next) {
		lock->owner = nullptr;
		return;
	}
	lock->wait_head = next->mutex_next;
	if (!lock->wait_head)
		lock->wait_tail = nullptr;
	next->mutex_next = nullptr;
	lock->owner = next;
	make_ready(next);
}

void qe::host::sched_observe_mutexes(std::function<void(const MutexUse &)> fn)
{
	internal::MutexLock guard(g_observer_lock);
	g_observer = std::move(fn);
	g_observed.store(g_observer != nullptr, std::memory_order_release);
}

void qe::host::internal::mutex_reset()
{
	MutexLock guard(g_observer_lock);
	g_observer = nullptr;
	g_observed.store(false, std::memory_order_relaxed);
	g_names.clear();
}
