/* SPDX-License-Identifier: GPL-2.0-only */
/* Host backend: layouts of the kernel objects the module holds by value.
 *
 * The host platform keeps its bookkeeping in these fields; the module never
 * touches them.  Sizes match the arm64 kernel's (non-debug) layouts so a
 * record that embeds them has the same shape in both builds.  `magic` lets
 * the host catch use of an object that was never initialised.
 */
#pragma once

#include <platform/compiler.h>
#include <platform/types.h>

struct lock_class_key {
	char unused;
};

/* Allocation flags, with the kernel's values. */
typedef unsigned int gfp_t;
#define GFP_KERNEL ((gfp_t)0xcc0u)

/* Sleeping mutex.  Fields belong to the host scheduler: under its lock in
 * deterministic mode, under wait_lock in free-running mode. */
struct QE_CAPABILITY("mutex") mutex {
	u32 magic;
	u32 wait_lock;	 /* free-running: the word lock of the fields below */
	void *owner;	 /* holding task, null when free */
	void *wait_head; /* FIFO of waiters: tasks, or free-running their stack records */
	void *wait_tail;
};

/* Wait queue head: a list of wait_queue_entry, under the host scheduler's
 * lock in deterministic mode, under `lock` in free-running mode. */
struct wait_queue_head {
	u32 magic;
	u32 lock; /* free-running: the word lock of the list */
	struct wait_queue_entry *head;
	struct wait_queue_entry *tail;
};
typedef struct wait_queue_head wait_queue_head_t;

/* One sleeper's entry, on the sleeper's stack. */
struct wait_queue_entry {
	u32 magic;
	unsigned int flags;
	void *task; /* the sleeping task */
	struct wait_queue_entry *next;
	struct wait_queue_entry *prev;
	bool queued;
};

static_assert(sizeof(mutex) == 32, "struct mutex has the kernel's size");
static_assert(sizeof(wait_queue_head) == 24, "struct wait_queue_head has the kernel's size");
static_assert(sizeof(wait_queue_entry) == 40, "struct wait_queue_entry has the kernel's size");
