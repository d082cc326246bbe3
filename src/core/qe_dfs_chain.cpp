// SPDX-License-Identifier: GPL-2.0-only
/* Charger-event intake. */
#include "core/qe_dfs_chain.h"

#include <platform/charger_events.h>

#include "core/qe_dfs_info.h"
#include "core/qe_dfs_variant.h"

#include <qe_dfs_vocab.h>

/* Name logged for events that come without a payload or a sender. */
static constexpr const char qe_dfs_unknown_sender[] = QE_DFS_UNKNOWN_SENDER;

constinit struct notifier_block qe_dfs_chain_nb = {
	.notifier_call = qe_dfs_chain_notify,
	.next = nullptr,
	.priority = 0,
};

int qe_dfs_chain_notify(struct notifier_block *nb, unsigned long event, void *data)
{
	const struct dfs_chain_msg *msg = static_cast<const struct dfs_chain_msg *>(data);
	const char *sender = (msg && msg->sender) ? msg->sender : qe_dfs_unknown_sender;
	struct qe_dfs_info *info = dfs_info;

	/* It takes the state's mutex: the chain must call it where it may
	 * sleep, which a debug kernel checks at every delivery, not only at
	 * those that reach the mutex. */
	might_sleep();
	(void)nb;
	pr_info(QE_DFS_LOG_RECEIVE, event, sender);

	if (!info) {
		pr_err(QE_DFS_LOG_NOT_READY);
		return -EINVAL;
	}
	if (event >= QE_DFS_EVT_MAX) {
		pr_err(QE_DFS_LOG_BAD_EVENT, event, sender);
		return -EINVAL;
	}

	/* Captured before the enabled test, so a disabled event still updates
	 * the value its next report carries. */
	if (event == QE_DFS_EVT_CP_I2C_ERR)
		WRITE_ONCE(dfx_data.master_ok, msg ? msg->master_ok : 0);
	if (event == QE_DFS_EVT_PD_AUTH_FAIL)
		WRITE_ONCE(dfx_data.adapter_id, msg ? msg->adapter_id : QE_DFS_DEFAULT_ADAPTER_ID);

	if (!test_bit(event, info->evt_enabled)) {
		pr_info(QE_DFS_LOG_DISABLED, event);
		return -EINVAL;
	}

	mutex_lock(&info->lock);
	set_bit(event, qe_dfs_bits(info->evt_pending));
	mutex_unlock(&info->lock);

	/* One wake-up for any number of events marked while a request is
	 * outstanding; the worker clears wake_req before each pass. */
	if (atomic_cmpxchg(&info->wake_req, 0, 1) == 0)
		wake_up_interruptible(&info->wq);

	return NOTIFY_OK;
}
