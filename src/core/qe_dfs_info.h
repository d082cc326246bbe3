/* SPDX-License-Identifier: GPL-2.0-only */
/* The shared state record: where the intake, the report worker and the
 * power-supply watcher meet. */
#pragma once

#include <platform/atomic.h>
#include <platform/kernel.h>

#include "core/qe_dfs_catalogue.h"

#define QE_DFS_EVT_BITS 64

/* A bitmap of the events, one bit each. */
typedef unsigned long qe_dfs_evt_bitmap[BITS_TO_LONGS(QE_DFS_EVT_BITS)];

/*
 * One instance, allocated at load and freed at unload; reached through
 * dfs_info, which is null before load, after a failed load and after unload.
 */
struct qe_dfs_info {
	struct wait_queue_head wq; /* the worker sleeps here until wake_req */
	atomic_t wake_req;	   /* 1: a pass was requested; set by cmpxchg (intake),
			    * cleared by a plain store (worker) */
	s32 charger_online;	   /* 1 while a charger is plugged in; READ_ONCE/WRITE_ONCE,
			    * each store counted in charger_gen first.  Once
			    * the load subscribes, 0 is stored under lock only
			    * (the plug-out reset), so a store without it is a 1 */
	atomic_t charger_gen;	   /* stores of charger_online so far, wrapping: the
			    * load's recheck tells by it whether the watcher
			    * stored while it read the charger itself */
	struct mutex lock;	   /* protects: marking events pending against a report
			    * pass (held for a whole pass), and the counters of
			    * dfs_evt_conds */
	/* Bit n: event n was accepted and awaits the pass.  Only under lock:
	 * marked by the intake, tested and cleared by the pass, stored whole
	 * by the plug-out reset.  Reached through qe_dfs_bits(). */
	qe_dfs_evt_bitmap evt_pending QE_GUARDED_BY(lock);
	/* Bit n: event n may still be accepted and reported.  Cleared by the
	 * pass and stored whole by the reset, under lock; tested by the intake
	 * without it (a single-bit read, atomic as every single-bit change). */
	qe_dfs_evt_bitmap evt_enabled;
	struct task_struct *task; /* the worker; null when none runs */
};

static_assert(QE_DFS_EVT_MAX <= QE_DFS_EVT_BITS, "every event has a bit");
static_assert(BITS_TO_LONGS(QE_DFS_EVT_BITS) == 1, "the bitmaps are one 64-bit word");

/* A bitmap of the record as the bit operations and loops take it.  Passed
 * by reference, a guarded bitmap has its lock checked by the lock
 * analysis, which does not check one only converted to a pointer (as
 * set_bit(n, info->evt_pending) would convert it). */
static inline qe_dfs_evt_bitmap &qe_dfs_bits(qe_dfs_evt_bitmap &bits)
{
	return bits;
}

extern struct qe_dfs_info *dfs_info;

/*
 * charger_online's store count.  Only compare-and-exchange orders here (a
 * successful one is fully ordered, a failed one not at all), so the count is
 * read and moved by one that succeeds: whatever comes after it in program
 * order happens after it.
 */
static inline int qe_dfs_charger_gen(struct qe_dfs_info *info)
{
	int gen;

	do
		gen = atomic_read(&info->charger_gen);
	while (atomic_cmpxchg(&info->charger_gen, gen, gen) != gen);
	return gen;
}

/* The count after gen, wrapping (a signed overflow would be undefined). */
static inline int qe_dfs_charger_next(int gen)
{
	return static_cast<int>(static_cast<unsigned int>(gen) + 1U);
}

/* Counts a store of charger_online that nothing else decides on: true when
 * the count still was gen, so no store came between. */
static inline bool qe_dfs_charger_claim(struct qe_dfs_info *info, int gen)
{
	return atomic_cmpxchg(&info->charger_gen, gen, qe_dfs_charger_next(gen)) == gen;
}

/* A store of charger_online that always lands (the watcher's, the probe's,
 * the reset's): the count moves first, so a claimant that finds the count
 * unchanged after its own store knows this store is still to come. */
static inline void qe_dfs_charger_store(struct qe_dfs_info *info, s32 online)
{
	while (!qe_dfs_charger_claim(info, atomic_read(&info->charger_gen)))
		;
	WRITE_ONCE(info->charger_online, online);
}
