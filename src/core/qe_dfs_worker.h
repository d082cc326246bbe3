/* SPDX-License-Identifier: GPL-2.0-only */
/* Report worker: the one thread that reports. */
#pragma once

#include "core/qe_dfs_info.h"

/* Size of the report text buffer; a composed text is at most 255 characters. */
#define QE_DFS_REPORT_TEXT_SIZE 256

/* Thread body ("qe_dfs_task"): sleeps until wake_req or a stop request, runs
 * a report pass each time, and one last pass after it has seen the stop
 * request.  Returns 0. */
int qe_dfs_work_thread(void *data);

/* One report pass over every event, with info->lock held throughout. */
void qe_dfs_work_report_event(struct qe_dfs_info *info) QE_EXCLUDES(info->lock);

/* Composes the report text of event n into buf (QE_DFS_REPORT_TEXT_SIZE
 * bytes, zero-filled here).  Yields false for an event outside 1 to 17,
 * which has no report. */
bool qe_dfs_compose_report(u32 n, char *buf);
