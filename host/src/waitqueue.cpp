// SPDX-License-Identifier: GPL-2.0-only
// Host wait queues: sleepers' entries queued on a wait_queue_head, the sleep
// in schedule(), and __wake_up() waking them by wake mode and exclusive
// count.  The queue lives in the kernel objects' host fields: under the
// scheduler's lock in deterministic mode, under the head's own lock in
// free-running mode (sched_free.h), where a sleeper's state is under its
// own lock.
#include <platform/kernel.h>

#include <qe_host/sched.h>

#include "sched_call.h"
#include "sched_free.h"

#include <vector>

using namespace qe::host::sched;

namespace {

constexpr u32 kWaitHeadMagic = 0x77716864u;  // set by __init_waitqueue_head
constexpr u32 kWaitEntryMagic = 0x77716e74u; // set by init_wait_entry
constexpr unsigned kWqFlagExclusive = 0x01;

bool check_wait_head(Misuse &ctx, const struct wait_queue_head *head, const char *op)
{
	if (head && head->magic == kWaitHeadMagic)
		return true;
	ctx.misuse("%s() of an uninitialised wait queue %p", op, static_cast<const void *>(head));
	return false;
}

bool check_wait_entry(Misuse &ctx, const struct wait_queue_entry *entry, const char *op)
{
	if (entry && entry->magic == kWaitEntryMagic)
		return true;
	ctx.misuse("%s() of an uninitialised wait entry %p", op, static_cast<const void *>(entry));
	return false;
}

void dequeue(struct wait_queue_head *head, struct wait_queue_entry *e)
{
	(e->prev ? e->prev->next : head->head) = e->next;
	(e->next ? e->next->prev : head->tail) = e->prev;
	e->next = e->prev = nullptr;
	e->queued = false;
}

// Exclusive entries at the tail, others at the head, as the kernel.
void enqueue(struct wait_queue_head *head, struct wait_queue_entry *e)
{
	if (e->flags & kWqFlagExclusive) {
		e->prev = head->tail;
		e->next = nullptr;
		(head->tail ? head->tail->next : head->head) = e;
		head->tail = e;
	} else {
		e->prev = nullptr;
		e->next = head->head;
		(head->head ? head->head->prev : head->tail) = e;
		head->head = e;
	}
	e->queued = true;
}

// Free-running: wakes the sleepers of `head` as __wake_up() states, each
// under its own lock; `head` is locked.
// Returns the number of exclusive sleepers woken, as __wake_up() does.
int free_wake_entries(struct wait_queue_head *head, unsigned mode, int nr_exclusive)
{
	int woken_exclusive = 0;
	for (struct wait_queue_entry *e = head->head, *next; e; e = next) {
		next = e->next;
		if (!free_wake(static_cast<Task *>(e->task), mode))
			continue;
		bool exclusive = e->flags & kWqFlagExclusive;
		dequeue(head, e);
		woken_exclusive += exclusive;
		if (exclusive && --nr_exclusive == 0)
			break;
	}
	return woken_exclusive;
}

void init_entry(struct wait_queue_entry *wq_entry, int flags, Task *self)
{
	wq_entry->magic = kWaitEntryMagic;
	wq_entry->flags = static_cast<unsigned>(flags);
	wq_entry->task = self;
	wq_entry->next = nullptr;
	wq_entry->prev = nullptr;
	wq_entry->queued = false;
}

// Free-running mode: about one schedule() in sixteen returns at once, as a
// spurious wake-up, so a sleeper that does not test its condition again
// shows.  A per-thread sequence: no lock, no shared state.
bool spurious_wake_up()
{
	static thread_local u32 x = 0x9e3779b9u;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return (x & 15) == 0;
}

// An initialised, empty head (both modes).
void init_head_fields(struct wait_queue_head *wq_head)
{
	wq_head->magic = kWaitHeadMagic;
	wq_head->lock = 0;
	wq_head->head = nullptr;
	wq_head->tail = nullptr;
}

// The free-running paths of the calls below, each under the head's lock.

QE_FREE_PATH void free_init_head(struct wait_queue_head *wq_head)
{
	if (!wq_head) {
		Misuse report;
		report.misuse("__init_waitqueue_head() of a null wait queue");
		return;
	}
	init_head_fields(wq_head);
}

QE_FREE_PATH void free_init_entry(struct wait_queue_entry *wq_entry, int flags)
{
	Misuse report;
	if (!wq_entry)
		report.misuse("init_wait_entry() of a null entry");
	else
		init_entry(wq_entry, flags, free_self());
}

QE_FREE_PATH long free_prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	Misuse report;
	if (!check_wait_head(report, wq_head, "prepare_to_wait_event") ||
	    !check_wait_entry(report, wq_entry, "prepare_to_wait_event"))
		return 0;
	Task *self = free_self();
	if (wq_entry->task != self) {
		report.misuse("prepare_to_wait_event() with an entry initialised by another thread");
		return 0;
	}
	WordLock guard(wq_head->lock);
	if (!wq_entry->queued)
		enqueue(wq_head, wq_entry);
	free_set_state(self, state);
	return 0;
}

QE_FREE_PATH void free_finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	Misuse report;
	free_set_state(free_self(), kTaskRunning);
	if (!check_wait_head(report, wq_head, "finish_wait") || !check_wait_entry(report, wq_entry, "finish_wait"))
		return;
	WordLock guard(wq_head->lock);
	if (wq_entry->queued)
		dequeue(wq_head, wq_entry);
}

QE_FREE_PATH void free_sleep()
{
	Task *self = free_self();
	if (spurious_wake_up())
		free_set_state(self, kTaskRunning);
	else
		free_schedule(self);
}

QE_FREE_PATH int free_wake_up(struct wait_queue_head *wq_head, unsigned mode, int nr_exclusive)
{
	Misuse report;
	if (!check_wait_head(report, wq_head, "__wake_up"))
		return 0;
	WordLock guard(wq_head->lock);
	return free_wake_entries(wq_head, mode, nr_exclusive);
}

} // namespace

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name,
				      struct lock_class_key *key) noexcept
{
	(void)name;
	(void)key;
	if (free_running())
		return free_init_head(wq_head);
	Ctx ctx;
	if (!wq_head) {
		ctx.misuse("__init_waitqueue_head() of a null wait queue");
		return;
	}
	init_head_fields(wq_head);
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags) noexcept
{
	if (free_running())
		return free_init_entry(wq_entry, flags);
	Ctx ctx;
	if (!wq_entry) {
		ctx.misuse("init_wait_entry() of a null entry");
		return;
	}
	init_entry(wq_entry, flags, ctx.self());
}

// Queues the entry and sets the caller's state; no signals exist here, so
// always 0.
extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				      int state) noexcept
{
	if (free_running())
		return free_prepare_to_wait(wq_head, wq_entry, state);
	Ctx ctx;
	if (!check_wait_head(ctx, wq_head, "prepare_to_wait_event") ||
	    !check_wait_entry(ctx, wq_entry, "prepare_to_wait_event"))
		return 0;
	if (wq_entry->task != ctx.self()) {
		ctx.misuse("prepare_to_wait_event() with an entry initialised by another thread");
		return 0;
	}
	if (!wq_entry->queued)
		enqueue(wq_head, wq_entry);
	ctx.self()->state = state;
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry) noexcept
{
	if (free_running())
		return free_finish_wait(wq_head, wq_entry);
	Ctx ctx;
	ctx.self()->state = kTaskRunning;
	if (!check_wait_head(ctx, wq_head, "finish_wait") || !check_wait_entry(ctx, wq_entry, "finish_wait"))
		return;
	if (wq_entry->queued)
		dequeue(wq_head, wq_entry);
}

// Sleeps until the caller's state is TASK_RUNNING again; a wake-up that came
// after prepare_to_wait_event() has already set it, so none is lost.
extern "C" void schedule(void) noexcept
{
	if (free_running())
		return free_sleep();
	Ctx ctx;
	Task *self = ctx.self();
	ctx.block_until(Wait::kSleep, [self]() QE_REQUIRES(g_lock) { return self->state == kTaskRunning; });
}

// Every caller on the host is a platform task or an outside thread, and each
// may sleep: the host has no atomic context for this to report.
extern "C" void might_sleep(void) noexcept {}

// Wakes every non-exclusive sleeper and up to nr_exclusive exclusive ones
// (all when nr_exclusive is 0) whose state matches `mode`; a woken entry
// leaves the queue.  Returns the number of exclusive sleepers woken.
extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key) noexcept
{
	(void)key;
	if (free_running())
		return free_wake_up(wq_head, mode, nr_exclusive);
	Ctx ctx;
	if (!check_wait_head(ctx, wq_head, "__wake_up"))
		return 0;
	std::vector<Task *> woken;
	int woken_exclusive = 0;
	for (struct wait_queue_entry *e = wq_head->head, *next; e; e = next) {
		next = e->next;
		if (!try_wake(static_cast<Task *>(e->task), mode, woken))
			continue;
		bool exclusive = e->flags & kWqFlagExclusive;
		dequeue(wq_head, e);
		woken_exclusive += exclusive;
		if (exclusive && --nr_exclusive == 0)
			break;
	}
	ctx.run_woken(woken);
	return woken_exclusive;
}
