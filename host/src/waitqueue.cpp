// SPDX-License-Identifier: GPL-2.0-only
// Host wait queues: sleepers' entries queued on a wait_queue_head, the sleep
// in schedule(), and __wake_up() waking them by wake mode and exclusive
// count.  The queue lives in the kernel objects' host fields, under the
// scheduler's lock.
#include <platform/kernel.h>

#include <qe_host/sched.h>

#include "sched_call.h"

#include <vector>

using namespace qe::host::sched;

namespace {

constexpr u32 kWaitHeadMagic = 0x77716864u;  // set by __init_waitqueue_head
constexpr u32 kWaitEntryMagic = 0x77716e74u; // set by init_wait_entry
constexpr unsigned kWqFlagExclusive = 0x01;

bool check_wait_head(Ctx &ctx, const struct wait_queue_head *head, const char *op)
{
	if (head && head->magic == kWaitHeadMagic)
		return true;
	ctx.misuse("%s() of an uninitialised wait queue %p", op, static_cast<const void *>(head));
	return false;
}

bool check_wait_entry(Ctx &ctx, const struct wait_queue_entry *entry, const char *op)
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

} // namespace

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name,
				      struct lock_class_key *key) noexcept
{
	(void)name;
	(void)key;
	Ctx ctx;
	if (!wq_head) {
		ctx.misuse("__init_waitqueue_head() of a null wait queue");
		return;
	}
	wq_head->magic = kWaitHeadMagic;
	wq_head->head = nullptr;
	wq_head->tail = nullptr;
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags) noexcept
{
	Ctx ctx;
	if (!wq_entry) {
		ctx.misuse("init_wait_entry() of a null entry");
		return;
	}
	wq_entry->magic = kWaitEntryMagic;
	wq_entry->flags = static_cast<unsigned>(flags);
	wq_entry->task = ctx.self();
	wq_entry->next = nullptr;
	wq_entry->prev = nullptr;
	wq_entry->queued = false;
}

// Queues the entry (exclusive ones at the tail, others at the head, as the
// kernel) and sets the caller's state; no signals exist here, so always 0.
extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				      int state) noexcept
{
	Ctx ctx;
	if (!check_wait_head(ctx, wq_head, "prepare_to_wait_event") ||
	    !check_wait_entry(ctx, wq_entry, "prepare_to_wait_event"))
		return 0;
	if (wq_entry->task != ctx.self()) {
		ctx.misuse("prepare_to_wait_event() with an entry initialised by another thread");
		return 0;
	}
	if (!wq_entry->queued) {
		if (wq_entry->flags & kWqFlagExclusive) {
			wq_entry->prev = wq_head->tail;
			wq_entry->next = nullptr;
			(wq_head->tail ? wq_head->tail->next : wq_head->head) = wq_entry;
			wq_head->tail = wq_entry;
		} else {
			wq_entry->prev = nullptr;
			wq_entry->next = wq_head->head;
			(wq_head->head ? wq_head->head->prev : wq_head->tail) = wq_entry;
			wq_head->head = wq_entry;
		}
		wq_entry->queued = true;
	}
	ctx.self()->state = state;
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry) noexcept
{
	Ctx ctx;
	ctx.self()->state = kTaskRunning;
	if (!check_wait_head(ctx, wq_head, "finish_wait") || !check_wait_entry(ctx, wq_entry, "finish_wait"))
		return;
	if (wq_entry->queued)
		dequeue(wq_head, wq_entry);
}

namespace {

// Free-running mode: about one schedule() in sixteen returns at once, as a
// spurious wake-up, so a sleeper that does not test its condition again
// shows.  A per-thread sequence: no lock, no shared state.
bool spurious_wake_up()
{
	if (qe::host::sched_mode() != qe::host::SchedMode::kFreeRunning)
		return false;
	static thread_local u32 x = 0x9e3779b9u;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return (x & 15) == 0;
}

} // namespace

// Sleeps until the caller's state is TASK_RUNNING again; a wake-up that came
// after prepare_to_wait_event() has already set it, so none is lost.
extern "C" void schedule(void) noexcept
{
	Ctx ctx;
	Task *self = ctx.self();
	if (spurious_wake_up()) {
		self->state = kTaskRunning;
		return;
	}
	ctx.block_until(Wait::kSleep, [self]() QE_REQUIRES(g_lock) { return self->state == kTaskRunning; });
}

// Every caller on the host is a platform task or an outside thread, and each
// may sleep: the host has no atomic context for this to report.
extern "C" void might_sleep(void) noexcept {}

// Wakes every non-exclusive sleeper and up to nr_exclusive exclusive ones
// (all when nr_exclusive is 0) whose state matches `mode`; a woken entry
// leaves the queue.
extern "C" void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key) noexcept
{
	(void)key;
	Ctx ctx;
	if (!check_wait_head(ctx, wq_head, "__wake_up"))
		return;
	std::vector<Task *> woken;
	for (struct wait_queue_entry *e = wq_head->head, *next; e; e = next) {
		next = e->next;
		if (!try_wake(static_cast<Task *>(e->task), mode, woken))
			continue;
		bool exclusive = e->flags & kWqFlagExclusive;
		dequeue(wq_head, e);
		if (exclusive && --nr_exclusive == 0)
			break;
	}
	ctx.run_woken(woken);
}
