/* SPDX-License-Identifier: GPL-2.0-only */
/* Event vocabulary: the numbered charger events, the texts and codes they
 * are reported under, and the measurements captured for the reports. */
#pragma once

#include <platform/types.h>

/* Event numbers.  0 is a placeholder that is never reported. */
enum qe_dfs_evt : u32 {
	QE_DFS_EVT_DEFAULT = 0,
	QE_DFS_EVT_PD_AUTH_FAIL = 1,
	QE_DFS_EVT_NONE_STANDARD_CHG = 2,
	QE_DFS_EVT_CORROSION_DISCHARGE = 3,
	QE_DFS_EVT_LPD_DISCHARGE = 4,
	QE_DFS_EVT_CP_IBUS_OCP = 5,
	QE_DFS_EVT_CP_IBAT_OCP = 6,
	QE_DFS_EVT_CHG_BATT_CYCLE = 7,
	QE_DFS_EVT_SOC_NOT_FULL = 8,
	QE_DFS_EVT_FG_I2C_ERR = 9,
	QE_DFS_EVT_CP_I2C_ERR = 10,
	QE_DFS_EVT_BATT_LINKER_ABSENT = 11,
	QE_DFS_EVT_BATT_AUTH_FAIL = 12,
	QE_DFS_EVT_LPD_DISCHARGE_RESET = 13,
	QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP = 14,
	QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP = 15,
	QE_DFS_EVT_TBAT_HOT = 16,
	QE_DFS_EVT_TBAT_COLD = 17,
	QE_DFS_EVT_MAX = 18, /* number of events; 18 and above are invalid */
};

struct dfx_report_text {
	const char *category;
	const char *label;
};

/* Category and label of each event, indexed by event number. */
extern const struct dfx_report_text qe_dfx_chg_report_text[QE_DFS_EVT_MAX];

/* Event-service code of each event; 0 for the placeholder, which has none. */
extern const s32 qe_dfx_chg_report_code[QE_DFS_EVT_MAX];

/* Adapter identifier assumed for event 1 when it arrives without a payload. */
#define QE_DFS_DEFAULT_ADAPTER_ID 10007

/*
 * Measurements captured for the reports: zero at load, never reset.
 * Written by the intake and the power-supply watcher, read by the report
 * composer, all without a lock: every access is a single READ_ONCE() or
 * WRITE_ONCE() of one field.
 */
struct qe_dfx_data {
	s32 adapter_id;	  /* carried by event 1 */
	s32 tboard;	  /* "bms" temperature, 0.1 degC */
	s32 master_ok;	  /* carried by event 10 */
	s32 vbat;	  /* battery voltage now, uV */
	s32 soc;	  /* battery capacity, % */
	s32 rsoc;	  /* gauge's raw state of charge */
	s32 cycle_cnt;	  /* battery charge cycle count */
	s32 tbat;	  /* latest battery temperature, 0.1 degC */
	s32 tbat_max;	  /* highest battery temperature since load, 0.1 degC */
	s32 tbat_min;	  /* lowest battery temperature since load, 0.1 degC */
	bool is_charging; /* charger status was "charging" at the last check */
};

extern struct qe_dfx_data dfx_data;
