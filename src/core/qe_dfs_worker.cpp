// SPDX-License-Identifier: GPL-2.0-only
/* Report worker: thread loop, report pass and report composer. */
#include "core/qe_dfs_worker.h"

#include "core/qe_dfs_variant.h"

#include <qe_dfs_vocab.h>

#include "report/qe_dfs_cond.h"
#include "report/qe_dfs_upload.h"

static bool qe_dfs_work_requested(struct qe_dfs_info *info)
{
	return atomic_read(&info->wake_req) != 0 || kthread_should_stop();
}

/* Interruptible sleep on info->wq until a pass is requested or a stop;
 * the condition is tested again after every wake-up. */
static void qe_dfs_wait_for_work(struct qe_dfs_info *info)
{
	struct wait_queue_entry wait;

	if (qe_dfs_work_requested(info))
		return;

	init_wait_entry(&wait, 0);
	for (;;) {
		long interrupted = prepare_to_wait_event(&info->wq, &wait, TASK_INTERRUPTIBLE);

		if (qe_dfs_work_requested(info) || interrupted)
			break;
		schedule();
	}
	finish_wait(&info->wq, &wait);
}

int qe_dfs_work_thread(void *data)
{
	struct qe_dfs_info *info = static_cast<struct qe_dfs_info *>(data);

	pr_info(QE_DFS_LOG_PASS_START);
	/* The thread returns only after a pass that began once the stop request
	 * was seen, so that pass reports whatever is still pending: also events
	 * marked during a pass in which the stop arrived (by then both
	 * subscriptions are gone, so nothing is marked after it). */
	for (;;) {
		bool stop;

		qe_dfs_wait_for_work(info);
		stop = kthread_should_stop();
		atomic_set(&info->wake_req, 0);
		qe_dfs_work_report_event(info);
		if (stop)
			return 0;
	}
}

enum class qe_dfs_radix : u8 {
	dec,
	hex, /* lowercase, no prefix, no leading zeros */
};

/* Appends ",key:value" within the room left and advances *len by what was
 * actually written. */
static void qe_dfs_append(char *buf, size_t *len, const char *key, s32 value, qe_dfs_radix radix = qe_dfs_radix::dec)
{
	size_t room = QE_DFS_REPORT_TEXT_SIZE - *len;

	if (radix == qe_dfs_radix::hex)
		*len += scnprintf(buf + *len, room, ",%s:%x", key, static_cast<u32>(value));
	else
		*len += scnprintf(buf + *len, room, ",%s:%d", key, value);
}

bool qe_dfs_compose_report(u32 n, char *buf)
{
	const struct dfx_report_text *text = &qe_dfx_chg_report_text[n];
	size_t len;

	memset(buf, 0, QE_DFS_REPORT_TEXT_SIZE);
	pr_info(QE_DFS_LOG_REPORT, text->label);
	len = scnprintf(buf, QE_DFS_REPORT_TEXT_SIZE, "%s:%s", text->category, text->label);

	switch (n) {
	case QE_DFS_EVT_PD_AUTH_FAIL:
		qe_dfs_append(buf, &len, "adapterId", READ_ONCE(dfx_data.adapter_id), qe_dfs_radix::hex);
		break;
	case QE_DFS_EVT_CHG_BATT_CYCLE:
		qe_dfs_append(buf, &len, "cycleCnt", READ_ONCE(dfx_data.cycle_cnt));
		break;
	case QE_DFS_EVT_SOC_NOT_FULL:
		qe_dfs_append(buf, &len, "vbat", READ_ONCE(dfx_data.vbat));
		qe_dfs_append(buf, &len, "soc", READ_ONCE(dfx_data.soc));
		qe_dfs_append(buf, &len, "rsoc", READ_ONCE(dfx_data.rsoc));
		break;
	case QE_DFS_EVT_CP_I2C_ERR:
		qe_dfs_append(buf, &len, "masterOk", READ_ONCE(dfx_data.master_ok));
		break;
	case QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP:
	case QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP:
		qe_dfs_append(buf, &len, "tbat", READ_ONCE(dfx_data.tbat));
		break;
	case QE_DFS_EVT_TBAT_HOT:
		qe_dfs_append(buf, &len, "tbat", READ_ONCE(dfx_data.tbat));
		qe_dfs_append(buf, &len, "tbatMax", READ_ONCE(dfx_data.tbat_max) / 10);
		qe_dfs_append(buf, &len, "isCharging", READ_ONCE(dfx_data.is_charging));
		qe_dfs_append(buf, &len, "tboard", READ_ONCE(dfx_data.tboard));
		break;
	case QE_DFS_EVT_TBAT_COLD:
		qe_dfs_append(buf, &len, "tbat", READ_ONCE(dfx_data.tbat));
		qe_dfs_append(buf, &len, "tbatMin", READ_ONCE(dfx_data.tbat_min) / 10);
		qe_dfs_append(buf, &len, "isCharging", READ_ONCE(dfx_data.is_charging));
		qe_dfs_append(buf, &len, "tboard", READ_ONCE(dfx_data.tboard));
		break;
	case QE_DFS_EVT_NONE_STANDARD_CHG:
	case QE_DFS_EVT_CORROSION_DISCHARGE:
	case QE_DFS_EVT_LPD_DISCHARGE:
	case QE_DFS_EVT_CP_IBUS_OCP:
	case QE_DFS_EVT_CP_IBAT_OCP:
	case QE_DFS_EVT_FG_I2C_ERR:
	case QE_DFS_EVT_BATT_LINKER_ABSENT:
	case QE_DFS_EVT_BATT_AUTH_FAIL:
	case QE_DFS_EVT_LPD_DISCHARGE_RESET:
		break;
	default:
		pr_err("CHG:DFX: unknown type to report\n");
		return false;
	}
	return true;
}

void qe_dfs_work_report_event(struct qe_dfs_info *info)
{
	char buf[QE_DFS_REPORT_TEXT_SIZE];

	pr_info(QE_DFS_LOG_PASS_START);
	mutex_lock(&info->lock);
	for (u32 n = 0; n < QE_DFS_EVT_MAX; n++) {
		/* A disabled event keeps its pending bit untouched. */
		if (!test_bit(n, qe_dfs_bits(info->evt_pending)) || !test_bit(n, info->evt_enabled))
			continue;
		if (is_condition_met(info, n) && qe_dfs_compose_report(n, buf))
			kaevent_upload(qe_dfx_chg_report_code[n], buf);
		clear_bit(n, qe_dfs_bits(info->evt_pending));
	}
	mutex_unlock(&info->lock);
}
