// SPDX-License-Identifier: GPL-2.0-only
/*
 * qe_stress: the concurrent run.  Kernel threads bound to the CPUs in turn
 * raise charger events (valid numbers, bad ones, events the module switched
 * off; with a payload naming the call, one without a sender, or none) and
 * change the world's supplies, each supply from two threads (the battery's
 * values, chargers plugged in and out, the board temperature), while the
 * module is loaded, reports, and is unloaded.  Everything goes into
 * qe_logtap's ordered account: each call announced before it is made and
 * its result after it returns, a mark after each delivery of a supply
 * change (this module's callback is the chain's last), each record queued,
 * and the points the run passes.  The host's stress checker judges it.
 *
 * debugfs "stress", one command per write, in this order:
 *   start CALLS IDLES
 *                set the world up, arm the account, start the threads
 *                (each caller makes CALLS calls, each supply thread half
 *                as many changes); they wait after an eighth of them for
 *   loaded       the module was loaded (a mark of the writer)
 *   idle         waits until every thread stopped at its next stop (IDLES
 *                of them, evenly from a quarter to three quarters of its
 *                work), every change was delivered and the worker sleeps,
 *                then marks the idle point
 *   resume       the threads go on; after the last stop, the module is
 *                unloaded meanwhile (idle and resume are given IDLES times)
 *   unloaded     the module was unloaded (a mark of the writer)
 *   end          waits for the threads, lets every change be delivered and
 *                ends the account
 * A command out of order fails with -EINVAL; `end` stops a run from any
 * point (the account then lacks its end line).
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/atomic.h>
#include <linux/cpumask.h>
#include <linux/debugfs.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kstrtox.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/power_supply.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/wait.h>

#include "qe_stress_setup.h"
#include "qe_world.h"

#define STRESS_CALLERS 4
#define STRESS_SUPPLY_KINDS 4
#define STRESS_THREADS (STRESS_CALLERS + 2 * STRESS_SUPPLY_KINDS)
/* Calls per caller thread: enough for every pause point, at most a bound. */
#define STRESS_CALLS_MIN 8
#define STRESS_CALLS_MAX 100000
#define STRESS_IDLES_MAX 16
/* How long `idle` waits for the threads to stop. */
#define STRESS_WAIT (60 * HZ)
#define STRESS_SECOND 1000000000LL

/* The events the chain carries, and numbers above them. */
#define STRESS_EVENTS 18
static const unsigned long stress_bad_numbers[] = { 18, 19, 63, 64, 1000, 1UL << 32, ~0UL };

/* What the supply threads feed in; the set-up values are the first ones. */
static const int stress_temps[] = { 250, -100, -1, 0, 1, 50, 99, 100, 450, 451, 500, 559, 560, 700 };
static const int stress_status[] = { POWER_SUPPLY_STATUS_CHARGING, POWER_SUPPLY_STATUS_FULL,
				     POWER_SUPPLY_STATUS_NOT_CHARGING, POWER_SUPPLY_STATUS_DISCHARGING };
static const int stress_capacities[] = { 50, 95, 99, 100 };
static const int stress_voltages[] = { 3800000, 3900000, 4380000 };
static const int stress_cycles[] = { 100, 299, 300, 301, 400, 500 };
static const int stress_board_temps[] = { 300, 320, 450 };
#define STRESS_RAW_SOC 57
static const s64 stress_advance[] = { 0, STRESS_SECOND, 100 * STRESS_SECOND, 301 * STRESS_SECOND };

static const char *const stress_setup[] = {
	"reset",
	QE_STRESS_SETUP_LINES,
};

enum stress_stage { STRESS_OFF, STRESS_STARTED, STRESS_LOADED, STRESS_IDLE, STRESS_RESUMED, STRESS_UNLOADED };

/*
 * stress_lock serialises the commands and guards stage, stress_idles_done
 * and the threads.  The threads wait on stress_wq for stress_go (1: loaded,
 * 1 + k: resumed from the k-th stop) and count their stops in
 * stress_gathered.  stress_calls and stress_idles are set before the
 * threads are created.
 */
static DEFINE_MUTEX(stress_lock);
static enum stress_stage stress_stage;
static struct task_struct *stress_tasks[STRESS_THREADS];
static unsigned int stress_calls, stress_idles, stress_idles_done;
static DECLARE_WAIT_QUEUE_HEAD(stress_wq);
static atomic_t stress_gathered = ATOMIC_INIT(0);
static atomic_t stress_go = ATOMIC_INIT(0);

static struct dentry *stress_dir;
static struct dentry *stress_file;

/* A thread's own numbers: xorshift64*, seeded by the thread's index. */
static u64 stress_next(u64 *state)
{
	u64 x = *state;

	x ^= x >> 12;
	x ^= x << 25;
	x ^= x >> 27;
	*state = x;
	return x * 0x2545f4914f6cdd1dULL;
}

#define STRESS_PICK(state, array) ((array)[stress_next(state) % ARRAY_SIZE(array)])

/* Where a thread of total steps makes its stop k (0 to stress_idles - 1). */
static unsigned int stress_stop_at(unsigned int k, unsigned int total)
{
	unsigned int n = stress_idles;

	return n == 1 ? total * 3 / 4 : total / 4 + (total / 2) * k / (n - 1);
}

/*
 * After step i of total: wait for the load after an eighth, and make every
 * stop due (two may fall on one step of a short run).
 */
static void stress_pause(unsigned int i, unsigned int total, unsigned int *stops)
{
	if (i == total / 8)
		wait_event_idle(stress_wq, atomic_read(&stress_go) >= 1);
	while (*stops < stress_idles && i == stress_stop_at(*stops, total)) {
		(*stops)++;
		atomic_inc(&stress_gathered);
		wake_up_all(&stress_wq);
		wait_event_idle(stress_wq, atomic_read(&stress_go) >= 1 + *stops);
	}
}

static int stress_caller(void *data)
{
	unsigned int index = (unsigned long)data, i, total = stress_calls, stops = 0;
	u64 rng = 0x9e3779b97f4a7c15ULL * (index + 1);
	pid_t pid = task_pid_nr(current);
	struct dfs_chain_msg msg;
	char sender[32];

	for (i = 0; i < total; i++) {
		unsigned long event = stress_next(&rng) % 4 ? stress_next(&rng) % STRESS_EVENTS :
							      STRESS_PICK(&rng, stress_bad_numbers);
		int form = stress_next(&rng) % 3, ret;

		memset(&msg, 0, sizeof(msg));
		msg.adapter_id = (s32)stress_next(&rng);
		msg.master_ok = stress_next(&rng) % 2;
		snprintf(sender, sizeof(sender), "caller%u.%u", index, i);
		msg.sender = form == 0 ? sender : NULL;
		qe_logtap_add("@@stress-call %d %lu %s", pid, event, msg.sender ? msg.sender : "Unknow");
		ret = qe_charger_chain_raise(event, form == 2 ? NULL : &msg);
		qe_logtap_add("@@stress-done %d %d", pid, ret);
		stress_pause(i, total, &stops);
		cond_resched();
	}
	return 0;
}

/* One change of a supply thread's kind; props must hold QE_CMD_MAX bytes. */
static const char *stress_step(unsigned int kind, u64 *rng, char *props)
{
	switch (kind) {
	case 0:
		snprintf(props, QE_CMD_MAX, "temp=%d status=%d capacity=%d voltage_now=%d", STRESS_PICK(rng, stress_temps),
			 STRESS_PICK(rng, stress_status), STRESS_PICK(rng, stress_capacities),
			 STRESS_PICK(rng, stress_voltages));
		if (stress_next(rng) % 4 == 0)
			snprintf(props + strlen(props), QE_CMD_MAX - strlen(props), " cycle_count=%d",
				 STRESS_PICK(rng, stress_cycles));
		qe_world_clock_advance(STRESS_PICK(rng, stress_advance));
		return "battery";
	case 1:
		snprintf(props, QE_CMD_MAX, "online=%d", stress_next(rng) % 8 ? 1 : 0);
		return "usb";
	case 2:
		snprintf(props, QE_CMD_MAX, "status=%d online=%d", STRESS_PICK(rng, stress_status),
			 stress_next(rng) % 10 ? 1 : 0);
		return "primary_chg";
	default:
		if (stress_next(rng) % 2) {
			snprintf(props, QE_CMD_MAX, "temp=%d", STRESS_PICK(rng, stress_board_temps));
			return "bms";
		}
		snprintf(props, QE_CMD_MAX, "online=%d", stress_next(rng) % 8 ? 1 : 0);
		return "mtk-master-charger";
	}
}

static int stress_supply(void *data)
{
	unsigned int index = (unsigned long)data, kind = index % STRESS_SUPPLY_KINDS, i, total = stress_calls / 2;
	unsigned int stops = 0;
	u64 rng = 0x9e3779b97f4a7c15ULL * (index + 101);
	char props[QE_CMD_MAX];

	for (i = 0; i < total; i++) {
		const char *name = stress_step(kind, &rng, props);
		int ret = qe_world_psy_change_now(name, props);

		if (ret)
			pr_err("changing %s (%s) failed: %d\n", name, props, ret);
		stress_pause(i, total, &stops);
		cond_resched();
	}
	return 0;
}

/* Last on the power-supply chain: a delivery's callbacks all returned. */
static int stress_psy_notify(struct notifier_block *nb, unsigned long event, void *data)
{
	if (event == PSY_EVENT_PROP_CHANGED)
		qe_logtap_add("@@stress-mark %d", task_pid_nr(current));
	return NOTIFY_DONE;
}

static struct notifier_block stress_psy_nb = {
	.notifier_call = stress_psy_notify,
	.priority = INT_MIN,
};

static void stress_record(const char *json, size_t len)
{
	qe_logtap_add("@@stress-record %d", task_pid_nr(current));
	qe_logtap_add_text("@@stress-json ", json, len);
}

/* "name=v,v,..." of a table of values, and 0 (a supply never read). */
static void stress_expect_set(char *buf, size_t size, const char *name, const int *values, size_t n)
{
	size_t len = strlen(buf), i;

	len += scnprintf(buf + len, size - len, " %s=0", name);
	for (i = 0; i < n; i++)
		len += scnprintf(buf + len, size - len, ",%d", values[i]);
}

static void stress_expect(void)
{
	static const int raw_socs[] = { STRESS_RAW_SOC };
	char line[512] = "@@stress-expect";

	stress_expect_set(line, sizeof(line), "temps", stress_temps, ARRAY_SIZE(stress_temps));
	stress_expect_set(line, sizeof(line), "tboards", stress_board_temps, ARRAY_SIZE(stress_board_temps));
	stress_expect_set(line, sizeof(line), "cycles", stress_cycles, ARRAY_SIZE(stress_cycles));
	stress_expect_set(line, sizeof(line), "voltages", stress_voltages, ARRAY_SIZE(stress_voltages));
	stress_expect_set(line, sizeof(line), "capacities", stress_capacities, ARRAY_SIZE(stress_capacities));
	stress_expect_set(line, sizeof(line), "raw_socs", raw_socs, ARRAY_SIZE(raw_socs));
	qe_logtap_add("%s", line);
}

/* Stops and releases the threads started; under stress_lock. */
static void stress_stop_threads(void)
{
	unsigned int i;

	lockdep_assert_held(&stress_lock);
	atomic_set(&stress_go, INT_MAX);
	wake_up_all(&stress_wq);
	for (i = 0; i < STRESS_THREADS; i++) {
		if (!stress_tasks[i])
			continue;
		kthread_stop(stress_tasks[i]);
		put_task_struct(stress_tasks[i]);
		stress_tasks[i] = NULL;
	}
}

static int stress_start(unsigned int calls, unsigned int idles)
{
	unsigned int i, cpus = num_online_cpus();
	int ret;

	for (i = 0; i < ARRAY_SIZE(stress_setup); i++) {
		ret = qe_world_psy_command(stress_setup[i]);
		if (ret) {
			pr_err("setting the world up (%s) failed: %d\n", stress_setup[i], ret);
			return ret;
		}
	}
	ret = qe_world_wait_idle();
	if (ret)
		return ret;
	ret = power_supply_reg_notifier(&stress_psy_nb);
	if (ret)
		return ret;
	stress_calls = calls;
	stress_idles = idles;
	stress_idles_done = 0;
	atomic_set(&stress_gathered, 0);
	atomic_set(&stress_go, 0);
	qe_logtap_arm();
	kaev_set_record_hook(stress_record);
	stress_expect();
	/* The CPUs in turn; the two threads of a supply on different ones. */
	for (i = 0; i < STRESS_THREADS; i++) {
		unsigned int j = i - STRESS_CALLERS;
		struct task_struct *t;

		if (i < STRESS_CALLERS)
			t = kthread_create(stress_caller, (void *)(unsigned long)i, "qe_stress_call%u", i);
		else
			t = kthread_create(stress_supply, (void *)(unsigned long)j, "qe_stress_psy%u", j);
		if (IS_ERR(t)) {
			ret = PTR_ERR(t);
			stress_stop_threads();
			return ret;
		}
		get_task_struct(t);
		kthread_bind(t, (i < STRESS_CALLERS ? i : j + j / STRESS_SUPPLY_KINDS) % cpus);
		stress_tasks[i] = t;
	}
	for (i = 0; i < STRESS_THREADS; i++)
		wake_up_process(stress_tasks[i]);
	return 0;
}

static int stress_idle(void)
{
	int want = STRESS_THREADS * (stress_idles_done + 1), ret;
	long left = wait_event_idle_timeout(stress_wq, atomic_read(&stress_gathered) == want, STRESS_WAIT);

	if (!left) {
		pr_err("only %d of %d threads reached idle point %u\n", atomic_read(&stress_gathered) % STRESS_THREADS,
		       STRESS_THREADS, stress_idles_done + 1);
		return -ETIMEDOUT;
	}
	qe_world_flush();
	ret = qe_world_wait_idle();
	if (ret) {
		pr_err("the module did not become idle: %d\n", ret);
		return ret;
	}
	qe_logtap_add("@@stress-idle");
	return 0;
}

/* Ends the run at any stage; the account gets its end line only after a whole run. */
static void stress_end(void)
{
	unsigned long lost;
	bool whole = stress_stage == STRESS_UNLOADED;

	stress_stop_threads();
	qe_world_flush();
	power_supply_unreg_notifier(&stress_psy_nb);
	kaev_set_record_hook(NULL);
	if (whole)
		qe_logtap_add("@@stress-end");
	lost = qe_logtap_disarm();
	if (lost)
		pr_err("%lu entries of the run did not fit the account\n", lost);
	stress_stage = STRESS_OFF;
}

static int stress_command(char *cmd)
{
	char *rest = cmd, *verb = qe_cmd_word(&rest), *arg = qe_cmd_word(&rest), *arg2 = qe_cmd_word(&rest);
	unsigned int calls, idles;
	int ret = -EINVAL;

	if (!verb || qe_cmd_word(&rest))
		return -EINVAL;
	if (!strcmp(verb, "end") && !arg) {
		if (stress_stage != STRESS_OFF)
			stress_end();
		return 0;
	}
	if (!strcmp(verb, "start")) {
		if (stress_stage != STRESS_OFF || !arg || kstrtouint(arg, 10, &calls) || calls < STRESS_CALLS_MIN ||
		    calls > STRESS_CALLS_MAX || !arg2 || kstrtouint(arg2, 10, &idles) || !idles ||
		    idles > STRESS_IDLES_MAX)
			return -EINVAL;
		ret = stress_start(calls, idles);
		if (ret) {
			stress_end();
			return ret;
		}
		stress_stage = STRESS_STARTED;
		return 0;
	}
	if (arg)
		return -EINVAL;
	if (!strcmp(verb, "loaded") && stress_stage == STRESS_STARTED) {
		qe_logtap_add("@@stress-mark %d", task_pid_nr(current));
		atomic_set(&stress_go, 1);
		wake_up_all(&stress_wq);
		stress_stage = STRESS_LOADED;
		ret = 0;
	} else if (!strcmp(verb, "idle") && stress_stage == STRESS_LOADED) {
		ret = stress_idle();
		if (!ret)
			stress_stage = STRESS_IDLE;
	} else if (!strcmp(verb, "resume") && stress_stage == STRESS_IDLE) {
		stress_idles_done++;
		atomic_set(&stress_go, 1 + stress_idles_done);
		wake_up_all(&stress_wq);
		stress_stage = stress_idles_done < stress_idles ? STRESS_LOADED : STRESS_RESUMED;
		ret = 0;
	} else if (!strcmp(verb, "unloaded") && stress_stage == STRESS_RESUMED) {
		qe_logtap_add("@@stress-mark %d", task_pid_nr(current));
		stress_stage = STRESS_UNLOADED;
		ret = 0;
	}
	return ret;
}

static ssize_t stress_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char *cmd = qe_cmd_copy(ubuf, count);
	int ret;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	mutex_lock(&stress_lock);
	ret = stress_command(cmd);
	mutex_unlock(&stress_lock);
	if (ret == -EINVAL)
		pr_err("stress: bad or out-of-order command (start CALLS IDLES, loaded, idle, resume, unloaded, end)\n");
	kfree(cmd);
	return ret ? ret : count;
}

static const struct file_operations stress_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = stress_write,
};

static int __init stress_init(void)
{
	stress_dir = qe_test_dir_get();
	if (IS_ERR(stress_dir))
		return PTR_ERR(stress_dir);
	stress_file = debugfs_create_file("stress", 0200, stress_dir, NULL, &stress_fops);
	if (IS_ERR(stress_file)) {
		dput(stress_dir);
		return PTR_ERR(stress_file);
	}
	return 0;
}

static void __exit stress_exit(void)
{
	debugfs_remove(stress_file);
	dput(stress_dir);
	mutex_lock(&stress_lock);
	if (stress_stage != STRESS_OFF)
		stress_end();
	mutex_unlock(&stress_lock);
}

module_init(stress_init);
module_exit(stress_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test world: callers and supply changes on all CPUs around the module's load and unload");
