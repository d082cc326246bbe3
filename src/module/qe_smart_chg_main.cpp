// SPDX-License-Identifier: GPL-2.0-only
/* Load and unload entries: build the shared state, start the worker and
 * subscribe to both event sources; take it all down again at unload. */
#include <platform/charger_events.h>
#include <platform/kernel.h>
#include <platform/module.h>
#include <platform/power_supply.h>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_info.h"
#include "core/qe_dfs_variant.h"
#include "core/qe_dfs_worker.h"
#include "monitor/qe_dfs_psy.h"
#include "module/qe_smart_chg.h"
#include "report/qe_dfs_cond.h"

#include <qe_dfs_vocab.h>

MODULE_NAME("qe_smart_chg");
MODULE_DESCRIPTION("QE SMART CHARGE Driver");
MODULE_LICENSE("GPL");
/* Modules modprobe loads before this one ("pre:"; without it modprobe ignores
 * the entry); a soft dependency, so their absence does not stop the load. */
MODULE_SOFTDEP("pre: lc charger");
/* Modules that must be loaded first: the event service and the charger class. */
MODULE_DEPENDS("kaev,charger_class");
#ifdef QE_TEST_VARIANT
/* A test variant says so (core/qe_dfs_variant.h). */
MODULE_INFO(test_variant, QE_TEST_VARIANT);
#endif

static constexpr const char qe_dfs_task_name[] = "qe_dfs_task";

constinit struct qe_dfs_info *dfs_info = nullptr;

static constinit struct lock_class_key qe_dfs_lock_key = {};
static constinit struct lock_class_key qe_dfs_wq_key = {};

/* Which subscriptions exist, so unload withdraws exactly those.  Written by
 * the loader's thread only (load and unload never overlap). */
static constinit bool qe_dfs_chain_subscribed = false;
static constinit bool qe_dfs_psy_subscribed = false;

/* Whether a charger is online at load, from the "primary_chg" supply. */
static void qe_dfs_probe_charger(struct qe_dfs_info *info)
{
	struct power_supply *psy = power_supply_get_by_name(QE_DFS_PSY_PRIMARY_CHG);
	union power_supply_propval val;

	if (!psy) {
		pr_err("get %s fail! \n", QE_DFS_PSY_PRIMARY_CHG);
		return;
	}
	/* Nothing else runs yet: no worker, no subscription. */
	if (!power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &val))
		qe_dfs_charger_store(info, val.intval ? 1 : 0);
	/* The reference is needed for this read only. */
	power_supply_put(psy);
}

/*
 * The recheck's conclusion, unless the watcher stored charger_online since
 * the count was gen: the watcher then read the charger after the recheck
 * began, so it decides.  Under lock, so that no reset (whose store of 0 is
 * made under it) comes between the claim and the stores; the watcher's
 * stores of 1 are made without it, so one may come between, and is then
 * made again.
 */
static void qe_dfs_recheck_store(struct qe_dfs_info *info, s32 online, int gen)
{
	mutex_lock(&info->lock);
	if (!qe_dfs_charger_claim(info, gen))
		goto out;
	if (online) {
		WRITE_ONCE(info->charger_online, 1);
		goto out;
	}
	pr_info(QE_DFS_LOG_START);
	WRITE_ONCE(info->charger_online, 0);
	charger_plug_out_reset_locked(info);
	/* Counted after the claim: a plug-in the watcher saw after this
	 * plug-out, whose store of 1 may have landed before the one above. */
	if (qe_dfs_charger_gen(info) != qe_dfs_charger_next(gen))
		qe_dfs_charger_store(info, 1);
out:
	mutex_unlock(&info->lock);
}

/*
 * The charger's state again, once changes reach the watcher: a plug-in or
 * plug-out between the probe and the power-supply subscription notified
 * nobody.  A charger found gone is a plug-out the watcher never saw, handled
 * as it would have handled it (a new plug-in period); one found plugged in
 * is online.  Silent when nothing changed, as the state then stands.
 */
static void qe_dfs_recheck_charger(struct qe_dfs_info *info)
{
	/* Counted before the read, so a store the watcher makes after it is
	 * seen whatever order the two finish in. */
	const int gen = qe_dfs_charger_gen(info);
	struct power_supply *psy = power_supply_get_by_name(QE_DFS_PSY_PRIMARY_CHG);
	union power_supply_propval val;

	if (!psy)
		return;
	if (!power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &val)) {
		const s32 online = val.intval ? 1 : 0;

		if (online != READ_ONCE(info->charger_online))
			qe_dfs_recheck_store(info, online, gen);
	}
	power_supply_put(psy);
}

int init_qe_dfs_info(void)
{
	struct qe_dfs_info *info = static_cast<struct qe_dfs_info *>(kmalloc(sizeof(*info), GFP_KERNEL));

	dfs_info = info;
	if (!info) {
		pr_err("%s failed to alloc memory for dfs_info", "init_qe_dfs_info");
		return -ENOMEM;
	}
	info->task = nullptr;
	atomic_set(&info->charger_gen, 0);

	__mutex_init(&info->lock, "&dfs_info->lock", &qe_dfs_lock_key);
	charger_plug_out_init();
	qe_dfs_probe_charger(info);
	pr_info("charger_online:%d \n", READ_ONCE(info->charger_online));

	__init_waitqueue_head(&info->wq, "&dfs_info->wq", &qe_dfs_wq_key);
	atomic_set(&info->wake_req, 0);
	return 0;
}

void qe_dfs_release_info(void)
{
	struct qe_dfs_info *info = dfs_info;

	if (!info)
		return;
	if (info->task) {
		kthread_stop(info->task);
		info->task = nullptr;
		atomic_set(&info->charger_gen, 0);
	}
	dfs_info = nullptr;
	kfree(info);
}

extern "C" QE_MODULE_ENTRY int init_module(void)
{
	struct task_struct *task;

	pr_info(QE_DFS_LOG_START);

	if (init_qe_dfs_info())
		return 0;

	task = kthread_create_on_node(qe_dfs_work_thread, dfs_info, NUMA_NO_NODE, "%s", qe_dfs_task_name);
	if (IS_ERR(task)) {
		pr_err("Failed to start update thread\n");
		goto fail;
	}
	dfs_info->task = task;
	wake_up_process(task);

	if (register_qe_charger_dfs_notifier(&qe_dfs_chain_nb)) {
		pr_err("Fail to retister notifier!\n");
		goto fail;
	}
	qe_dfs_chain_subscribed = true;

	if (power_supply_reg_notifier(&chg_psy_nb)) {
		pr_err("Fail to retister charger psy notifier!\n");
		goto fail_chain;
	}
	qe_dfs_psy_subscribed = true;
	qe_dfs_recheck_charger(dfs_info);
	return 0;

	/* Start-up never fails towards the loader: the module stays loaded,
	 * inert, with dfs_info null. */
fail_chain:
	unregister_qe_charger_dfs_notifier(&qe_dfs_chain_nb);
	qe_dfs_chain_subscribed = false;
fail:
	qe_dfs_release_info();
	return 0;
}

extern "C" QE_MODULE_ENTRY void cleanup_module(void)
{
	/* Both subscriptions go first, so no notification can reach a
	 * stopping or freed module. */
	if (qe_dfs_chain_subscribed) {
		unregister_qe_charger_dfs_notifier(&qe_dfs_chain_nb);
		qe_dfs_chain_subscribed = false;
	}
	if (qe_dfs_psy_subscribed) {
		power_supply_unreg_notifier(&chg_psy_nb);
		qe_dfs_psy_subscribed = false;
	}
	qe_dfs_release_info();
}
