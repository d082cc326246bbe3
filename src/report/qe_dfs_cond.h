/* SPDX-License-Identifier: GPL-2.0-only */
/* Condition gate and plug-out reset: the per-event admission policy. */
#pragma once

#include "core/qe_dfs_info.h"

/* One row of the policy.  evt, first_always, online_only and max_times never
 * change; first and times are state, written by the gate (and times by the
 * reset) under dfs_info->lock.  A field of this global table cannot name
 * that lock for the lock analysis (it belongs to the record, not to the
 * row), so the functions that touch first and times require it instead:
 * is_condition_met() and charger_plug_out_reset_locked(). */
struct dfs_evt_cond {
	s32 evt;	 /* event number the row governs */
	u8 first;	 /* 1 until the first admission under first_always */
	u8 first_always; /* the first occurrence is admitted whatever the charger state */
	u8 online_only;	 /* admitted only while a charger is online */
	s32 max_times;	 /* switched off once times reaches this */
	s32 times;	 /* occurrences counted since the last reset */
};

#define QE_DFS_EVT_CONDS 8

extern struct dfs_evt_cond dfs_evt_conds[QE_DFS_EVT_CONDS];

/* Decides whether pending event n is reported now (1) or not (0), and
 * switches it off when it has been reported often enough or has no row.
 * Called by the report pass only, with info->lock held. */
int is_condition_met(struct qe_dfs_info *info, u32 n) QE_REQUIRES(info->lock);

/* Opens a new plug-in period: nothing pending, every event enabled, charger
 * offline, every counter 0.  Takes dfs_info->lock (non-null) so it never
 * tears a running pass: the caller must not hold it. */
void charger_plug_out_init(void) QE_EXCLUDES(dfs_info->lock);

/* The reset's work on the events and counters, with info->lock held; the
 * caller stores charger_online 0 itself and logs the reset's line. */
void charger_plug_out_reset_locked(struct qe_dfs_info *info) QE_REQUIRES(info->lock);
