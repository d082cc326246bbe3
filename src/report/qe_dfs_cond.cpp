// SPDX-License-Identifier: GPL-2.0-only
/* Condition gate and plug-out reset. */
#include "report/qe_dfs_cond.h"

#include "core/qe_dfs_variant.h"

#include <qe_dfs_vocab.h>

/* Searched in this order; the first row for an event governs it. */
constinit struct dfs_evt_cond dfs_evt_conds[QE_DFS_EVT_CONDS] = {
	/* evt, first, first_always, online_only, max_times, times */
	{QE_DFS_EVT_NONE_STANDARD_CHG, 1, 0, 1, 1, 0},	 {QE_DFS_EVT_BATT_LINKER_ABSENT, 1, 0, 1, 1, 0},
	{QE_DFS_EVT_SOC_NOT_FULL, 1, 0, 1, 1, 0},	 {QE_DFS_EVT_CHG_BATT_CYCLE, 1, 0, 0, 100, 0},
	{QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP, 1, 1, 1, 3, 0}, {QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP, 1, 1, 1, 3, 0},
	{QE_DFS_EVT_TBAT_HOT, 1, 1, 0, 1000, 0},	 {QE_DFS_EVT_TBAT_COLD, 1, 1, 0, 1000, 0},
};

/* The cycle event is reported for each positive multiple of this count. */
#define QE_DFS_CYCLE_REPORT_STEP 100

static struct dfs_evt_cond *qe_dfs_find_cond(u32 n)
{
	for (struct dfs_evt_cond &cond : dfs_evt_conds)
		if (cond.evt == static_cast<s32>(n))
			return &cond;
	return nullptr;
}

int is_condition_met(struct qe_dfs_info *info, u32 n)
{
	const int evt = static_cast<int>(n);
	struct dfs_evt_cond *cond;
	bool online;
	int met = 0;

	pr_info(QE_DFS_LOG_DECIDE_START, evt);

	cond = qe_dfs_find_cond(n);
	if (!cond) {
		pr_err(QE_DFS_LOG_NO_CONDITION, evt);
		clear_bit(n, info->evt_enabled);
		goto out;
	}

	pr_info(QE_DFS_LOG_CONDITION, evt, cond->first, cond->first_always, cond->online_only, cond->max_times,
		cond->times);

	online = READ_ONCE(info->charger_online) != 0;
	if (cond->first_always && cond->first) {
		cond->first = 0;
		if (online)
			cond->times++;
		met = 1;
	} else if (cond->online_only) {
		if (online) {
			cond->times++;
			met = 1;
		}
	} else if (cond->evt == QE_DFS_EVT_CHG_BATT_CYCLE) {
		const s32 cycles = READ_ONCE(dfx_data.cycle_cnt);

		met = cycles > 0 && cycles % QE_DFS_CYCLE_REPORT_STEP == 0;
	} else {
		cond->times++;
		met = 1;
	}

	/* An admitted event is still reported this once. */
	if (cond->times >= cond->max_times)
		clear_bit(n, info->evt_enabled);
out:
	pr_info(QE_DFS_LOG_MET, evt, met);
	return met;
}

void charger_plug_out_init(void)
{
	struct qe_dfs_info *info = dfs_info;

	pr_info(QE_DFS_LOG_START);

	mutex_lock(&info->lock);
	qe_dfs_charger_store(info, 0);
	charger_plug_out_reset_locked(info);
	mutex_unlock(&info->lock);
}

void charger_plug_out_reset_locked(struct qe_dfs_info *info)
{
	for (unsigned long &word : qe_dfs_bits(info->evt_pending))
		WRITE_ONCE(word, 0UL);
	for (unsigned long &word : info->evt_enabled)
		WRITE_ONCE(word, ~0UL);
	/* first is kept: it is cleared once for the whole load. */
	for (struct dfs_evt_cond &cond : dfs_evt_conds)
		cond.times = 0;
}
