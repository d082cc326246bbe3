// SPDX-License-Identifier: GPL-2.0-only
/* Power-supply watcher. */
#include "monitor/qe_dfs_psy.h"

#include <platform/battery_bm.h>
#include <platform/charger_class.h>
#include <platform/power_supply.h>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_info.h"
#include "core/qe_dfs_variant.h"
#include "report/qe_dfs_cond.h"

#include <qe_dfs_vocab.h>

/* Temperatures in 0.1 degC (thresholds: qe_dfs_vocab.h), times in ns. */
#ifndef QE_DFS_HOT_COLD_INTERVAL_NS
#define QE_DFS_HOT_COLD_INTERVAL_NS 300000000000LL
#endif
#define QE_DFS_FULL_CAPACITY 100

static constexpr const char qe_dfs_battery[] = QE_DFS_PSY_BATTERY;
static constexpr const char qe_dfs_primary_chg[] = QE_DFS_PSY_PRIMARY_CHG;
static constexpr const char qe_dfs_bms[] = QE_DFS_PSY_BMS;

/* Supplies whose ONLINE property tells whether a charger is plugged in,
 * compared in this order. */
static constexpr const char *const qe_dfs_charger_supplies[] = {QE_DFS_CHARGER_PSYS};

constinit struct qe_dfs_psy_state dfs_psy_state = {
	.pre_report_time = 0,
	.pre_full_status = -1,
	.pre_cycle = -1,
	.tbat_max_x10 = QE_DFS_TBAT_NONE,
	.tbat_min_x10 = QE_DFS_TBAT_NONE,
};

constinit struct notifier_block chg_psy_nb = {
	.notifier_call = qe_dfs_chg_psy_notify,
	.next = nullptr,
	.priority = 0,
};

/* Raised exactly as the charger side would, without a payload. */
static void qe_dfs_raise(u32 event)
{
	qe_dfs_chain_notify(nullptr, event, nullptr);
}

static bool qe_dfs_read(struct power_supply *psy, enum power_supply_property psp, int *value)
{
	union power_supply_propval val;

	if (power_supply_get_property(psy, psp, &val))
		return false;
	*value = val.intval;
	return true;
}

static constexpr bool qe_dfs_same_name(const char *a, const char *b)
{
	while (*a && *a == *b) {
		++a;
		++b;
	}
	return *a == *b;
}

static constexpr bool qe_dfs_battery_charges()
{
	for (const char *charger : qe_dfs_charger_supplies)
		if (qe_dfs_same_name(qe_dfs_battery, charger))
			return true;
	return false;
}
static_assert(!qe_dfs_battery_charges(), "the battery is told from the charger supplies first");

static bool qe_dfs_is_charger_supply(const char *name)
{
	for (const char *charger : qe_dfs_charger_supplies)
		if (!strcmp(name, charger))
			return true;
	return false;
}

/* A charger supply changed: track whether a charger is plugged in, and open
 * a new plug-in period when it went away. */
static void qe_dfs_check_online(struct qe_dfs_info *info, struct power_supply *psy)
{
	int online;

	if (!qe_dfs_read(psy, POWER_SUPPLY_PROP_ONLINE, &online))
		return;
	/* Offline is stored by the reset, under lock with the rest of it. */
	if (online)
		qe_dfs_charger_store(info, 1);
	else
		charger_plug_out_init();
}

/* Event 8 once per entry into FULL below 100 %. */
static void qe_dfs_check_full(struct power_supply *psy)
{
	const struct battery_bm *bm = static_cast<const struct battery_bm *>(power_supply_get_drvdata(psy));
	int status, capacity, voltage;
	s32 soc, rsoc;

	if (!bm || !bm->gauge) {
		pr_err("can not get bm! \n");
		return;
	}
	if (!qe_dfs_read(psy, POWER_SUPPLY_PROP_STATUS, &status))
		return;
	if (dfs_psy_state.pre_full_status == POWER_SUPPLY_STATUS_FULL || status != POWER_SUPPLY_STATUS_FULL) {
		dfs_psy_state.pre_full_status = status;
		return;
	}
	dfs_psy_state.pre_full_status = status;

	if (!qe_dfs_read(psy, POWER_SUPPLY_PROP_CAPACITY, &capacity) || capacity == QE_DFS_FULL_CAPACITY)
		return;
	soc = capacity;
	WRITE_ONCE(dfx_data.soc, soc);
	if (!qe_dfs_read(psy, POWER_SUPPLY_PROP_VOLTAGE_NOW, &voltage))
		return;
	rsoc = bm->gauge->raw_soc;
	WRITE_ONCE(dfx_data.vbat, voltage);
	WRITE_ONCE(dfx_data.rsoc, rsoc);
	pr_info("uisoc:%d vbat:%d rawsoc:%d \n", soc, voltage, rsoc);
	qe_dfs_raise(QE_DFS_EVT_SOC_NOT_FULL);
}

/* Event 7 whenever the cycle count moves (the gate keeps multiples of 100). */
static void qe_dfs_check_cycle(struct power_supply *psy)
{
	int cycles;

	if (!qe_dfs_read(psy, POWER_SUPPLY_PROP_CYCLE_COUNT, &cycles)) {
		pr_info("debug \n");
		return;
	}
	pr_info("pre_cycle:%d cycle:%d \n", dfs_psy_state.pre_cycle, cycles);
	if (cycles != dfs_psy_state.pre_cycle) {
		dfs_psy_state.pre_cycle = cycles;
		WRITE_ONCE(dfx_data.cycle_cnt, cycles);
		qe_dfs_raise(QE_DFS_EVT_CHG_BATT_CYCLE);
	}
}

/* Hot or cold, at most once per interval shared by both. */
static void qe_dfs_check_hot_cold(s32 tbat_dC)
{
	const ktime_t now = ktime_get();
	u32 event;

	if (tbat_dC >= QE_DFS_HOT_DC)
		event = QE_DFS_EVT_TBAT_HOT;
	else if (tbat_dC < QE_DFS_COLD_BELOW_DC)
		event = QE_DFS_EVT_TBAT_COLD;
	else
		return;

	if (now - READ_ONCE(dfs_psy_state.pre_report_time) > QE_DFS_HOT_COLD_INTERVAL_NS) {
		qe_dfs_raise(event);
		WRITE_ONCE(dfs_psy_state.pre_report_time, now);
	}
}

/* Battery temperature: running extremes, not-charging-in-low/high-temperature
 * events, charging state, board temperature, hot and cold events. */
static void qe_dfs_check_temp(struct qe_dfs_info *info, struct power_supply *battery)
{
	struct power_supply *chg_psy = nullptr;
	struct power_supply *bms_psy = nullptr;
	struct charger_device *chg_dev;
	bool enabled = false;
	int tbat, status, tboard;
	bool limits;

	if (!qe_dfs_read(battery, POWER_SUPPLY_PROP_TEMP, &tbat)) {
		pr_info("get battery temp fail\n");
		return;
	}

	chg_psy = power_supply_get_by_name(qe_dfs_primary_chg);
	chg_dev = get_charger_by_name(qe_dfs_primary_chg);
	if (!chg_psy || !chg_dev) {
		pr_err("get charger dev fail or get primary_chg psy fail \n");
		goto out;
	}
	/* Only the answer counts; it stays false when the call fails. */
	charger_dev_is_enabled(chg_dev, &enabled);
	if (!qe_dfs_read(chg_psy, POWER_SUPPLY_PROP_STATUS, &status)) {
		pr_err("get charge status fail\n");
		goto out;
	}

	WRITE_ONCE(dfx_data.tbat, tbat);
	if (dfs_psy_state.tbat_max_x10 == QE_DFS_TBAT_NONE || tbat > dfs_psy_state.tbat_max_x10)
		dfs_psy_state.tbat_max_x10 = tbat;
	if (dfs_psy_state.tbat_min_x10 == QE_DFS_TBAT_NONE || tbat < dfs_psy_state.tbat_min_x10)
		dfs_psy_state.tbat_min_x10 = tbat;
	WRITE_ONCE(dfx_data.tbat_max, dfs_psy_state.tbat_max_x10);
	WRITE_ONCE(dfx_data.tbat_min, dfs_psy_state.tbat_min_x10);

	limits = status == POWER_SUPPLY_STATUS_NOT_CHARGING && enabled && READ_ONCE(info->charger_online);
	if (tbat >= QE_DFS_LOW_TEMP_MIN_DC && tbat <= QE_DFS_LOW_TEMP_MAX_DC) {
		if (limits)
			qe_dfs_raise(QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP);
	} else if (tbat >= QE_DFS_HIGH_TEMP_MIN_DC && tbat <= QE_DFS_HIGH_TEMP_MAX_DC) {
		if (limits)
			qe_dfs_raise(QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP);
	}

	WRITE_ONCE(dfx_data.is_charging, status == POWER_SUPPLY_STATUS_CHARGING);

	bms_psy = power_supply_get_by_name(qe_dfs_bms);
	if (!bms_psy) {
		pr_err("get bms psy fail \n");
		goto out;
	}
	if (!qe_dfs_read(bms_psy, POWER_SUPPLY_PROP_TEMP, &tboard)) {
		pr_info("get bms temp fail\n");
		goto out;
	}
	WRITE_ONCE(dfx_data.tboard, tboard);

	qe_dfs_check_hot_cold(tbat);
out:
	if (bms_psy)
		power_supply_put(bms_psy);
	if (chg_psy)
		power_supply_put(chg_psy);
}

int qe_dfs_chg_psy_notify(struct notifier_block *nb, unsigned long event, void *data)
{
	struct power_supply *psy = static_cast<struct power_supply *>(data);
	const char *name = qe_psy_name(psy);
	struct qe_dfs_info *info = dfs_info;

	/* It takes the state's mutex and reads supplies: see qe_dfs_chain_notify(). */
	might_sleep();
	(void)nb;
	(void)event; /* every notification may mean any property changed */

	pr_info("Receive power supply change from [%s] \n", name);
	if (READ_ONCE(dfs_psy_state.pre_report_time) == 0)
		WRITE_ONCE(dfs_psy_state.pre_report_time, ktime_get());
	if (!info) {
		pr_err(QE_DFS_LOG_NOT_READY);
		return NOTIFY_OK;
	}

	/* The battery's name first: most changes are its, and it is no charger
	 * supply's (checked above), so the order does not matter otherwise. */
	if (!strcmp(name, qe_dfs_battery)) {
		qe_dfs_check_full(psy);
		qe_dfs_check_cycle(psy);
		qe_dfs_check_temp(info, psy);
		return NOTIFY_OK;
	}
	if (qe_dfs_is_charger_supply(name))
		qe_dfs_check_online(info, psy);
	return NOTIFY_OK;
}
