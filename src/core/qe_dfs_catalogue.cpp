// SPDX-License-Identifier: GPL-2.0-only
/* The event catalogue and the captured measurements. */
#include "core/qe_dfs_catalogue.h"

/* Rows are in event-number order. */
constinit const struct dfx_report_text qe_dfx_chg_report_text[QE_DFS_EVT_MAX] = {
	{"DEFAULT_NAME", "DEFAULT_TEXT"},     /* 0 */
	{"chgErrInfo", "pdAuthFail"},	      /* 1 */
	{"chgErrInfo", "noneStandartChg"},    /* 2 */
	{"chgErrInfo", "corrosionDischarge"}, /* 3 */
	{"chgErrInfo", "lpdDischarge"},	      /* 4 */
	{"chgErrInfo", "CpIbusOcp"},	      /* 5 */
	{"chgErrInfo", "CpIbatOcp"},	      /* 6 */
	{"chgStatInfo", "chgBattCycle"},      /* 7 */
	{"chgErrInfo", "SocNotFull"},	      /* 8 */
	{"chgErrInfo", "fgI2cErr"},	      /* 9 */
	{"chgErrInfo", "CpI2CErr"},	      /* 10 */
	{"chgErrInfo", "BattLinkerAbsent"},   /* 11 */
	{"chgErrInfo", "BattAuthFail"},	      /* 12 */
	{"chgErrInfo", "lpdDischargeReset"},  /* 13 */
	{"chgErrInfo", "NotChgInLowTemp"},    /* 14 */
	{"chgErrInfo", "NotChgInHighTemp"},   /* 15 */
	{"chgStatInfo", "TbatHot"},	      /* 16 */
	{"chgStatInfo", "TbatCold"},	      /* 17 */
};

/* Rows are in event-number order. */
constinit const s32 qe_dfx_chg_report_code[QE_DFS_EVT_MAX] = {
	0,	   /* 0: never uploaded */
	909001004, /* 1 */
	909002001, /* 2 */
	909002002, /* 3 */
	909002003, /* 4 */
	909002005, /* 5 */
	909002007, /* 6 */
	909003001, /* 7 */
	909003002, /* 8 */
	909005001, /* 9 */
	909005002, /* 10 */
	909005003, /* 11 */
	909007001, /* 12 */
	909002003, /* 13: shares the code of 4; the label tells them apart */
	909005007, /* 14 */
	909005008, /* 15 */
	909009001, /* 16 */
	909009002, /* 17 */
};

constinit struct qe_dfx_data dfx_data = {};
