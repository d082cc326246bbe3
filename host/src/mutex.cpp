// SPDX-License-Identifier: GPL-2.0-only
// Host sleeping mutex: the owner and a FIFO of waiters kept in the struct
// mutex itself, under the scheduler's lock.
//
// Deterministic mode: waiters get the mutex in arrival order, handed over
// by mutex_unlock(), so a run's order is fixed.  Free-running mode: as the
// kernel's mutex, unlock frees it and wakes the first waiter, and a newcomer
// may take it before the woken waiter runs; the waiter then queues again.
#include <platform/kernel.h>

#include <qe_host/sched.h>

#include "sched_call.h"

using namespace qe::host::sched;

namespace {

constexpr u32 kMutexMagic = 0x6d757478u; // set by __mutex_init

bool check_mutex(Ctx &ctx, const struct mutex *lock, const char *op)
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

} // namespace

extern "C" void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key) noexcept
{
	(void)key;
	Ctx ctx;
	if (!lock) {
		ctx.misuse("__mutex_init() of a null mutex");
		return;
	}
	if (lock->magic == kMutexMagic && (lock->owner || lock->wait_head))
		ctx.misuse("__mutex_init() of mutex \"%s\" while it is held", name ? name : "?");
	lock->magic = kMutexMagic;
	lock->owner = nullptr;
	lock->wait_head = nullptr;
	lock->wait_tail = nullptr;
}

// Sleeps until the mutex is free.  The lock primitive itself: clang's lock
// analysis checks its callers, not its inside.
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_lock(struct mutex *lock) noexcept
{
	Ctx ctx;
	if (!check_mutex(ctx, lock, "mutex_lock"))
		return;
	Task *self = ctx.self();
	if (lock->owner == self) {
		ctx.misuse("mutex_lock() by \"%s\" of a mutex it already holds", self->name.c_str());
		return;
	}
	const bool handoff = qe::host::sched_mode() == qe::host::SchedMode::kDeterministic;
	for (;;) {
		if (!lock->owner) {
			lock->owner = self;
			return;
		}
		self->mutex_next = nullptr;
		if (lock->wait_tail)
			static_cast<Task *>(lock->wait_tail)->mutex_next = self;
		else
			lock->wait_head = self;
		lock->wait_tail = self;
		if (handoff) {
			ctx.block_until(Wait::kMutex, [lock, self] { return lock->owner == self; });
			return;
		}
		self->mutex_queued = true;
		ctx.block_until(Wait::kMutex, [self]() QE_REQUIRES(g_lock) { return !self->mutex_queued; });
	}
}

// Hands the mutex to the first waiter, which becomes ready; the caller goes
// on (it is not suspended).
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_unlock(struct mutex *lock) noexcept
{
	Ctx ctx;
	if (!check_mutex(ctx, lock, "mutex_unlock"))
		return;
	Task *self = ctx.self();
	if (lock->owner != self) {
		ctx.misuse("mutex_unlock() by \"%s\", which does not hold the mutex", self->name.c_str());
		return;
	}
	Task *next = static_cast<Task *>(lock->wait_head);
	if (!next) {
		lock->owner = nullptr;
		return;
	}
	lock->wait_head = next->mutex_next;
	if (!lock->wait_head)
		lock->wait_tail = nullptr;
	next->mutex_next = nullptr;
	if (next->mutex_queued) { // free-running: woken to try again
		next->mutex_queued = false;
		lock->owner = nullptr;
	} else {
		lock->owner = next;
	}
	make_ready(next);
}
