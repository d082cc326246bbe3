/* SPDX-License-Identifier: GPL-2.0-only */
/* The module's vocabulary, shared with the host tools that read what it
 * does: the supplies it looks up by name, the battery temperature
 * thresholds, and the log lines the tools read as an interface (the
 * simulator's summary and picture, the load tests' trace).  The events'
 * own texts and codes are the catalogue's (qe_dfs_catalogue.h).
 *
 * Macros only, including nothing: the header compiles under the module's
 * freestanding rules, in C as in C++, and in any host tool,
 * and each format stays a literal that -Wformat checks at the pr_info() that
 * prints it.  A test variant of the module changes QE_DFS_HOT_DC; the
 * module's files include core/qe_dfs_variant.h first, which allows that to
 * a variant build only.  A line a reader takes apart is given whole
 * (QE_DFS_LOG_*) and by the pieces it is made of, which the readers match;
 * change a piece and both sides follow.  Log texts are the system's own:
 * spaces before line ends included.
 */
#pragma once

/* Supplies. */
#define QE_DFS_PSY_BATTERY "battery"
#define QE_DFS_PSY_PRIMARY_CHG "primary_chg" /* also the charger device's name */
#define QE_DFS_PSY_MTK_MASTER_CHG "mtk-master-charger"
#define QE_DFS_PSY_USB "usb"
#define QE_DFS_PSY_BMS "bms" /* the board temperature */
/* The supplies whose ONLINE property tells whether a charger is plugged in,
 * in the order the watcher compares them (an initializer list). */
#define QE_DFS_CHARGER_PSYS QE_DFS_PSY_PRIMARY_CHG, QE_DFS_PSY_MTK_MASTER_CHG, QE_DFS_PSY_USB
/* Every supply the module watches. */
#define QE_DFS_WATCHED_PSYS QE_DFS_PSY_BATTERY, QE_DFS_PSY_BMS, QE_DFS_CHARGER_PSYS

/* Battery temperature thresholds, in 0.1 degC: not charging in the low or
 * high band raises an event; hot is at or above QE_DFS_HOT_DC, cold below
 * QE_DFS_COLD_BELOW_DC. */
#define QE_DFS_LOW_TEMP_MIN_DC 1
#define QE_DFS_LOW_TEMP_MAX_DC 99
#define QE_DFS_HIGH_TEMP_MIN_DC 451
#define QE_DFS_HIGH_TEMP_MAX_DC 559
#ifndef QE_DFS_HOT_DC
#define QE_DFS_HOT_DC 560
#endif
#define QE_DFS_COLD_BELOW_DC 0

/* The sender of an event raised without one. */
#define QE_DFS_UNKNOWN_SENDER "Unknow"

/* The intake: every event as it arrives, and why one is refused. */
#define QE_DFS_LOG_RECEIVE_PREFIX "Receive event:"
#define QE_DFS_LOG_RECEIVE_FROM " from ["
#define QE_DFS_LOG_RECEIVE_END "].\n"
#define QE_DFS_LOG_RECEIVE QE_DFS_LOG_RECEIVE_PREFIX "%lu" QE_DFS_LOG_RECEIVE_FROM "%s" QE_DFS_LOG_RECEIVE_END
#define QE_DFS_LOG_NOT_READY "dfs_info is not ready!\n"
#define QE_DFS_LOG_EVENT_PREFIX "event:"
#define QE_DFS_LOG_DISABLED_END " is disabled!\n"
#define QE_DFS_LOG_DISABLED QE_DFS_LOG_EVENT_PREFIX "%lu" QE_DFS_LOG_DISABLED_END
#define QE_DFS_LOG_BAD_EVENT_FROM " from:"
#define QE_DFS_LOG_BAD_EVENT_END " error!\n"
#define QE_DFS_LOG_BAD_EVENT QE_DFS_LOG_EVENT_PREFIX "%lu" QE_DFS_LOG_BAD_EVENT_FROM "%s" QE_DFS_LOG_BAD_EVENT_END

/* The module's load and the gate's plug-out reset both log this line. */
#define QE_DFS_LOG_START "Start. \n"
/* The report worker's pass. */
#define QE_DFS_LOG_PASS_START "start. \n"
#define QE_DFS_LOG_REPORT_PREFIX "CHG:DFX: report "
#define QE_DFS_LOG_REPORT QE_DFS_LOG_REPORT_PREFIX "%s\n"

/* The gate's decision on one event: its start, its condition (first,
 * first_always, online_only, max_times, times), no condition at all, and
 * its end with whether the conditions were met. */
#define QE_DFS_LOG_DECIDE_PREFIX " evt:"
#define QE_DFS_LOG_DECIDE_START_END " Start. \n"
#define QE_DFS_LOG_DECIDE_START QE_DFS_LOG_DECIDE_PREFIX "%d" QE_DFS_LOG_DECIDE_START_END
#define QE_DFS_LOG_CONDITION_PREFIX "evt:"
#define QE_DFS_LOG_CONDITION_MID " condition: "
#define QE_DFS_LOG_CONDITION QE_DFS_LOG_CONDITION_PREFIX "%d" QE_DFS_LOG_CONDITION_MID "%d %d %d %d %d  \n"
#define QE_DFS_LOG_NO_CONDITION_PREFIX "Can not match the condition for evet:"
#define QE_DFS_LOG_NO_CONDITION QE_DFS_LOG_NO_CONDITION_PREFIX "%d , disable it!\n"
#define QE_DFS_LOG_MET_MID " conds_met:"
#define QE_DFS_LOG_MET_END " end. \n"
#define QE_DFS_LOG_MET QE_DFS_LOG_DECIDE_PREFIX "%d" QE_DFS_LOG_MET_MID "%d" QE_DFS_LOG_MET_END
