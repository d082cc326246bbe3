/* SPDX-License-Identifier: GPL-2.0-only */
/* Charger-event intake: the one door through which events enter. */
#pragma once

#include <platform/notifier.h>

/*
 * Validates the event number, captures the payload values of events 1 and
 * 10, marks an enabled event pending and wakes the worker.  Yields NOTIFY_OK
 * when the event was marked, -EINVAL otherwise.  May sleep (takes
 * dfs_info->lock, held by a running report pass).
 */
int qe_dfs_chain_notify(struct notifier_block *nb, unsigned long event, void *data);

/* Subscription to the charger driver's event chain. */
extern struct notifier_block qe_dfs_chain_nb;
