/* SPDX-License-Identifier: GPL-2.0-only */
/* Power-supply watcher: keeps the charger-online state, resets the policy on
 * unplug, captures battery measurements and raises events 7, 8, 14 to 17. */
#pragma once

#include <platform/notifier.h>
#include <platform/types.h>

/* Values the watcher keeps between notifications, for the whole load.
 * Touched only by the watcher.  Callbacks for different supplies may run at
 * once, those of one supply one after the other: pre_report_time is written
 * from every supply's callback, so it is read and stored with READ_ONCE and
 * WRITE_ONCE (a single word; two first notifications racing both store
 * "now"); the other fields belong to "battery" callbacks only. */
struct qe_dfs_psy_state {
	ktime_t pre_report_time; /* time of the last hot or cold event; 0 until the first notification */
	s32 pre_full_status;	 /* battery status at the previous full-charge check */
	s32 pre_cycle;		 /* cycle count at the previous cycle check */
	s32 tbat_max_x10;	 /* highest battery temperature, 0.1 degC; 65535: none yet */
	s32 tbat_min_x10;	 /* lowest battery temperature, 0.1 degC; 65535: none yet */
};

#define QE_DFS_TBAT_NONE 65535

extern struct qe_dfs_psy_state dfs_psy_state;

/* Power-supply change callback; always NOTIFY_OK.  May sleep (the intake
 * takes the state lock). */
int qe_dfs_chg_psy_notify(struct notifier_block *nb, unsigned long event, void *data);

/* Subscription to power-supply change notifications. */
extern struct notifier_block chg_psy_nb;
