/* SPDX-License-Identifier: GPL-2.0-only */
/* The shared state record: where the intake, the report worker and the
 * power-supply watcher meet. */
#pragma once

#include <platform/atomic.h>
#include <platform/kernel.h>

#include "core/qe_dfs_catalogue.h"

#define QE_DFS_EVT_BITS 64

/*
 * One instance, allocated at load and freed at unload; reached through
 * dfs_info, which is null before load, after a failed load and after unload.
 */
struct qe_dfs_info {
	struct wait_queue_head wq; /* the worker sleeps here until wake_req */
	atomic_t wake_req;	   /* 1: a pass was requested; set by cmpxchg (intake),
			    * cleared by a plain store (worker) */
	s32 charger_online;	   /* 1 while a charger is plugged in; READ_ONCE/WRITE_ONCE */
	struct mutex lock;	   /* protects: marking events pending against a report
			    * pass (held for a whole pass), and the counters of
			    * dfs_evt_conds */
	/* Bit n: event n was accepted and awaits the pass.  Single-bit changes
	 * are atomic; the plug-out reset stores the whole word under lock. */
	unsigned long evt_pending[BITS_TO_LONGS(QE_DFS_EVT_BITS)];
	/* Bit n: event n may still be accepted and reported.  As evt_pending. */
	unsigned long evt_enabled[BITS_TO_LONGS(QE_DFS_EVT_BITS)];
	struct task_struct *task; /* the worker; null when none runs */
};

static_assert(QE_DFS_EVT_MAX <= QE_DFS_EVT_BITS, "every event has a bit");
static_assert(BITS_TO_LONGS(QE_DFS_EVT_BITS) == 1, "the bitmaps are one 64-bit word");

extern struct qe_dfs_info *dfs_info;
