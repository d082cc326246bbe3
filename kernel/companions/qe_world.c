// SPDX-License-Identifier: GPL-2.0-only
/*
 * qe_world: the test world around the module.  Power supplies registered
 * with the kernel's power-supply class and told their properties through
 * debugfs, the battery driver's data, the virtual clock and the test glue's
 * fault points, and "idle", which waits until every notification asked for
 * was delivered and the module's worker sleeps.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kstrtox.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/pm.h>
#include <linux/power_supply.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <linux/wait.h>

#include "qe_world.h"

#define WORLD_NAME_MAX 31
/* The module's worker thread, which "idle" waits on. */
#define WORLD_TASK_NAME "qe_dfs_task"
/* How long "idle", and a command waiting for earlier notifications, wait. */
#define WORLD_WAIT (10 * HZ)

/* --- Supplies -------------------------------------------------------------- */

enum world_prop {
	WORLD_STATUS,
	WORLD_ONLINE,
	WORLD_CYCLE_COUNT,
	WORLD_VOLTAGE_NOW,
	WORLD_CAPACITY,
	WORLD_TEMP,
	WORLD_NR_PROPS,
};

/* Every supply declares all of them, in enum world_prop's order. */
static const enum power_supply_property world_props[WORLD_NR_PROPS] = {
	POWER_SUPPLY_PROP_STATUS,
	POWER_SUPPLY_PROP_ONLINE,
	POWER_SUPPLY_PROP_CYCLE_COUNT,
	POWER_SUPPLY_PROP_VOLTAGE_NOW,
	POWER_SUPPLY_PROP_CAPACITY,
	POWER_SUPPLY_PROP_TEMP,
};

static const char *const world_prop_names[WORLD_NR_PROPS] = {
	"status", "online", "cycle_count", "voltage_now", "capacity", "temp",
};

/*
 * A supply name's entry.  Entries are made on first use and freed only at
 * module exit: a power_supply object keeps pointing at its desc after its
 * unregistration for as long as someone holds a reference to it, and a
 * re-created supply of that name registers the same desc again.
 */
struct world_supply {
	struct list_head node; /* on world_supplies */
	char name[WORLD_NAME_MAX + 1];
	struct power_supply_desc desc; /* constant once made */
	struct power_supply *psy;      /* registered, or NULL; under world_lock */
	/* Notifications asked for and not yet delivered; counted in world_pending too. */
	atomic_t pending;
	spinlock_t lock; /* guards present and value */
	unsigned long present; /* bit per enum world_prop */
	int value[WORLD_NR_PROPS];
};

/*
 * Properties a set/change command names: touched ones get value, or go
 * away when not in present.
 */
struct world_update {
	unsigned long touched;
	unsigned long present;
	int value[WORLD_NR_PROPS];
};

/* --- The battery driver's data ------------------------------------------------ */

/* Only the byte offsets of gauge and raw_soc are the readers' business. */
struct world_gauge {
	u8 opaque0[1500];
	s32 raw_soc;
};

struct world_bm {
	u8 opaque0[312];
	struct world_gauge *gauge;
};

static_assert(offsetof(struct world_bm, gauge) == 312);
static_assert(offsetof(struct world_gauge, raw_soc) == 1500);

/* The driver's other data, never read, holds a recognisable pattern. */
#define WORLD_OPAQUE_FILL 0xa5

/*
 * world_lock serialises the control commands and guards the supply list,
 * each entry's psy and the battery data's mode below.  It is held across
 * power_supply_register()/unregister(), never by the power-supply notifier
 * or get_property (which the class's work items and the module's threads
 * call), so nothing delivered can wait for it.
 */
static DEFINE_MUTEX(world_lock);
static LIST_HEAD(world_supplies);
/*
 * Allocated once: readers may keep pointers into them for the module's life;
 * the pointer and raw_soc are written with WRITE_ONCE.
 */
static struct world_bm *world_bm;
static struct world_gauge *world_gauge;
static bool world_bm_present;

/* Parent of every supply. */
static struct device *world_parent;

/*
 * Notifications asked for and not yet delivered, all supplies; woken at
 * each delivery.
 */
static atomic_t world_pending = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(world_delivered);

static atomic64_t world_clock = ATOMIC64_INIT(1);
static unsigned long world_fail_armed; /* bit per enum qe_world_fail */

static struct dentry *world_dir;
static struct dentry *world_files[5];

/* --- Exports for the test glue -------------------------------------------- */

ktime_t qe_world_ktime_get(void)
{
	return atomic64_read(&world_clock);
}
EXPORT_SYMBOL_GPL(qe_world_ktime_get);

bool qe_world_fail_take(enum qe_world_fail point)
{
	if (point < QE_WORLD_FAIL_ALLOC || point > QE_WORLD_FAIL_PSY)
		return false;
	return test_and_clear_bit(point, &world_fail_armed);
}
EXPORT_SYMBOL_GPL(qe_world_fail_take);

/* --- The supplies' class callbacks ------------------------------------------- */

static int world_prop_index(enum power_supply_property psp)
{
	int i;

	for (i = 0; i < WORLD_NR_PROPS; i++)
		if (world_props[i] == psp)
			return i;
	return -1;
}

static int world_get_property(struct power_supply *psy, enum power_supply_property psp,
			      union power_supply_propval *val)
{
	struct world_supply *s = container_of(psy->desc, struct world_supply, desc);
	int i = world_prop_index(psp);
	int ret = -ENODATA;

	if (i < 0)
		return -EINVAL;
	spin_lock(&s->lock);
	if (test_bit(i, &s->present)) {
		val->intval = s->value[i];
		ret = 0;
	}
	spin_unlock(&s->lock);
	return ret;
}

/*
 * Counts a delivery of one of the world's supplies.  Registered with the
 * lowest priority, so on the class's chain it runs after every other
 * subscriber's callback has returned.
 */
static int world_psy_notify(struct notifier_block *nb, unsigned long event, void *data)
{
	struct power_supply *psy = data;
	struct world_supply *s;

	if (event != PSY_EVENT_PROP_CHANGED || !psy || psy->desc->get_property != world_get_property)
		return NOTIFY_DONE;
	s = container_of(psy->desc, struct world_supply, desc);
	atomic_dec(&s->pending);
	atomic_dec(&world_pending);
	wake_up_all(&world_delivered);
	return NOTIFY_DONE;
}

static struct notifier_block world_nb = {
	.notifier_call = world_psy_notify,
	.priority = INT_MIN,
};

/* --- Supply and battery-data operations, under world_lock ------------------- */

/*
 * Waits until every notification asked for so far was delivered.  Every
 * command that changes what the module would read runs after this, so a
 * notification still on its way reads the values of its own command and
 * two of them are never folded into one by the class's work item.
 */
static int world_settle(void)
{
	long left;

	left = wait_event_killable_timeout(world_delivered, atomic_read(&world_pending) <= 0, WORLD_WAIT);
	if (left < 0)
		return left;
	if (!left) {
		pr_err("%d notifications not delivered in time\n", atomic_read(&world_pending));
		return -ETIMEDOUT;
	}
	return 0;
}

static struct world_supply *world_find(const char *name)
{
	struct world_supply *s;

	lockdep_assert_held(&world_lock);
	list_for_each_entry(s, &world_supplies, node)
		if (!strcmp(s->name, name))
			return s;
	return NULL;
}

static struct world_supply *world_find_or_add(const char *name)
{
	struct world_supply *s = world_find(name);

	if (s)
		return s;
	s = kzalloc(sizeof(*s), GFP_KERNEL);
	if (!s)
		return NULL;
	strscpy(s->name, name, sizeof(s->name));
	s->desc.name = s->name;
	s->desc.type = !strcmp(name, "battery") || !strcmp(name, "bms") ? POWER_SUPPLY_TYPE_BATTERY :
									  POWER_SUPPLY_TYPE_USB;
	s->desc.properties = world_props;
	s->desc.num_properties = ARRAY_SIZE(world_props);
	s->desc.get_property = world_get_property;
	atomic_set(&s->pending, 0);
	spin_lock_init(&s->lock);
	list_add_tail(&s->node, &world_supplies);
	return s;
}

static void *world_drvdata(const struct world_supply *s)
{
	lockdep_assert_held(&world_lock);
	return !strcmp(s->name, "battery") && world_bm_present ? world_bm : NULL;
}

static void world_apply(struct world_supply *s, const struct world_update *up)
{
	int i;

	spin_lock(&s->lock);
	for (i = 0; i < WORLD_NR_PROPS; i++) {
		if (!test_bit(i, &up->touched))
			continue;
		if (test_bit(i, &up->present)) {
			__set_bit(i, &s->present);
			s->value[i] = up->value[i];
		} else {
			__clear_bit(i, &s->present);
		}
	}
	spin_unlock(&s->lock);
}

static void world_ask_notification(struct world_supply *s)
{
	atomic_inc(&s->pending);
	atomic_inc(&world_pending);
}

/*
 * Whether a registered supply has the same device name: the class names the
 * device after the supply, with '/' as '!', and a clash would only fail
 * deep in sysfs, with a stack dump.  The world's supplies are the only ones
 * in the test machine.
 */
static bool world_name_taken(const struct world_supply *s)
{
	const struct world_supply *other;
	size_t i;

	lockdep_assert_held(&world_lock);
	list_for_each_entry(other, &world_supplies, node) {
		if (other == s || !other->psy)
			continue;
		for (i = 0; i <= WORLD_NAME_MAX; i++) {
			char a = s->name[i] == '/' ? '!' : s->name[i];
			char b = other->name[i] == '/' ? '!' : other->name[i];

			if (a != b)
				break;
			if (!a)
				return true;
		}
	}
	return false;
}

/* Registers s with only the properties of up; the class notifies once. */
static int world_register(struct world_supply *s, const struct world_update *up)
{
	struct power_supply_config cfg = {};
	struct power_supply *psy;

	lockdep_assert_held(&world_lock);
	if (world_name_taken(s))
		return -EEXIST;
	spin_lock(&s->lock);
	s->present = 0;
	spin_unlock(&s->lock);
	world_apply(s, up);

	cfg.drv_data = world_drvdata(s);
	world_ask_notification(s);
	psy = power_supply_register(world_parent, &s->desc, &cfg);
	if (IS_ERR(psy)) {
		atomic_dec(&s->pending);
		atomic_dec(&world_pending);
		return PTR_ERR(psy);
	}
	s->psy = psy;
	return 0;
}

/*
 * Unregistering cancels what the class had not delivered yet: stop waiting
 * for it.
 */
static void world_unregister(struct world_supply *s)
{
	lockdep_assert_held(&world_lock);
	power_supply_unregister(s->psy);
	s->psy = NULL;
	atomic_sub(atomic_xchg(&s->pending, 0), &world_pending);
	wake_up_all(&world_delivered);
}

/* The battery data in its mode; "battery"'s drvdata follows, if registered. */
static void world_bm_publish(void)
{
	struct world_supply *s;

	lockdep_assert_held(&world_lock);
	s = world_find("battery");
	if (s && s->psy)
		WRITE_ONCE(s->psy->drv_data, world_drvdata(s));
}

/*
 * Start state: no supply, the battery data present with a gauge at
 * raw_soc 0, the clock at 1, no fault armed.
 */
static void world_reset(void)
{
	struct world_supply *s;

	mutex_lock(&world_lock);
	world_settle();
	list_for_each_entry(s, &world_supplies, node)
		if (s->psy)
			world_unregister(s);
	WRITE_ONCE(world_gauge->raw_soc, 0);
	WRITE_ONCE(world_bm->gauge, world_gauge);
	world_bm_present = true;
	mutex_unlock(&world_lock);

	atomic64_set(&world_clock, 1);
	clear_bit(QE_WORLD_FAIL_ALLOC, &world_fail_armed);
	clear_bit(QE_WORLD_FAIL_THREAD, &world_fail_armed);
	clear_bit(QE_WORLD_FAIL_PSY, &world_fail_armed);
}

/* Writes of a file that takes no command but `reset`. */
static ssize_t world_reset_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	return qe_cmd_reset_only(ubuf, count, world_reset);
}

/* --- debugfs "psy" --------------------------------------------------------- */

/* 1 to 31 bytes, none of them a space or a control character. */
static bool world_name_valid(const char *name)
{
	size_t len = strlen(name), i;

	if (!len || len > WORLD_NAME_MAX || !strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (i = 0; i < len; i++)
		if ((unsigned char)name[i] <= ' ' || name[i] == 0x7f)
			return false;
	return true;
}

/* PROP=VALUE words: each property at most once, VALUE an int or `none`. */
static int world_parse_props(char **rest, struct world_update *up)
{
	char *word, *value;
	int i;

	memset(up, 0, sizeof(*up));
	while ((word = qe_cmd_word(rest))) {
		value = strchr(word, '=');
		if (!value)
			return -EINVAL;
		*value++ = '\0';
		for (i = 0; i < WORLD_NR_PROPS; i++)
			if (!strcmp(word, world_prop_names[i]))
				break;
		if (i == WORLD_NR_PROPS || test_bit(i, &up->touched))
			return -EINVAL;
		__set_bit(i, &up->touched);
		if (strcmp(value, "none")) {
			if (kstrtoint(value, 10, &up->value[i]))
				return -EINVAL;
			__set_bit(i, &up->present);
		}
	}
	return 0;
}

/*
 * set/change NAME [PROP=VALUE]...: a supply made by the command notifies
 * once, through its registration; change notifies an existing one.
 */
static int world_cmd_set(char *rest, bool change)
{
	struct world_update up;
	struct world_supply *s;
	char *name;
	int ret;

	name = qe_cmd_word(&rest);
	if (!name || !world_name_valid(name) || world_parse_props(&rest, &up))
		return -EINVAL;

	mutex_lock(&world_lock);
	ret = world_settle();
	if (ret)
		goto out_unlock;
	s = world_find_or_add(name);
	if (!s) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	if (!s->psy) {
		ret = world_register(s, &up);
		if (ret)
			pr_err("psy: registering %s failed: %d\n", name, ret);
		goto out_unlock;
	}
	world_apply(s, &up);
	if (change) {
		world_ask_notification(s);
		power_supply_changed(s->psy);
	}
out_unlock:
	mutex_unlock(&world_lock);
	return ret;
}

static int world_cmd_remove(char *rest)
{
	struct world_supply *s;
	char *name;
	int ret;

	name = qe_cmd_word(&rest);
	if (!name || !world_name_valid(name) || qe_cmd_word(&rest))
		return -EINVAL;

	mutex_lock(&world_lock);
	ret = world_settle();
	if (!ret) {
		s = world_find(name);
		if (s && s->psy)
			world_unregister(s);
	}
	mutex_unlock(&world_lock);
	return ret;
}

/* bm raw_soc=N | bm no-gauge | bm none */
static int world_cmd_bm(char *rest)
{
	char *word = qe_cmd_word(&rest);
	bool present = true;
	struct world_gauge *gauge = NULL;
	int raw_soc = 0, ret;

	if (!word || qe_cmd_word(&rest))
		return -EINVAL;
	if (!strncmp(word, "raw_soc=", 8)) {
		if (kstrtoint(word + 8, 10, &raw_soc))
			return -EINVAL;
		gauge = world_gauge;
	} else if (!strcmp(word, "none")) {
		present = false;
	} else if (strcmp(word, "no-gauge")) {
		return -EINVAL;
	}

	mutex_lock(&world_lock);
	ret = world_settle();
	if (!ret) {
		if (gauge)
			WRITE_ONCE(world_gauge->raw_soc, raw_soc);
		if (present)
			WRITE_ONCE(world_bm->gauge, gauge);
		world_bm_present = present;
		world_bm_publish();
	}
	mutex_unlock(&world_lock);
	return ret;
}

static int world_cmd_reset(void)
{
	world_reset();
	return 0;
}

/* One command of the "psy" file; cmd is taken apart. */
static int world_psy_command(char *cmd)
{
	char *rest = cmd, *verb;
	int ret;

	verb = qe_cmd_word(&rest);
	if (!verb)
		ret = -EINVAL;
	else if (!strcmp(verb, "set"))
		ret = world_cmd_set(rest, false);
	else if (!strcmp(verb, "change"))
		ret = world_cmd_set(rest, true);
	else if (!strcmp(verb, "remove"))
		ret = world_cmd_remove(rest);
	else if (!strcmp(verb, "bm"))
		ret = world_cmd_bm(rest);
	else if (!strcmp(verb, "reset") && !qe_cmd_word(&rest))
		ret = world_cmd_reset();
	else
		ret = -EINVAL;
	if (ret == -EINVAL)
		pr_err("psy: bad command (set|change NAME [PROP=VALUE]..., remove NAME, bm raw_soc=N|no-gauge|none, reset)\n");
	return ret;
}

static ssize_t world_psy_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char *cmd = qe_cmd_copy(ubuf, count);
	int ret;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	ret = world_psy_command(cmd);
	kfree(cmd);
	return ret ? ret : count;
}

/* --- Exports for the concurrent run ------------------------------------------ */

int qe_world_psy_command(const char *cmd)
{
	char *copy = kstrndup(cmd, QE_CMD_MAX, GFP_KERNEL);
	int ret;

	if (!copy)
		return -ENOMEM;
	ret = world_psy_command(copy);
	kfree(copy);
	return ret;
}
EXPORT_SYMBOL_GPL(qe_world_psy_command);

/*
 * Changing a supply from several threads at once: the class merges changes
 * made before its work item runs, so the notifications of these are not
 * counted; qe_world_flush() settles them.
 */
int qe_world_psy_change_now(const char *name, const char *props)
{
	struct world_update up;
	struct world_supply *s;
	char *copy, *rest;
	int ret = 0;

	copy = kstrndup(props, QE_CMD_MAX, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	rest = copy;
	if (world_parse_props(&rest, &up)) {
		kfree(copy);
		return -EINVAL;
	}
	kfree(copy);
	mutex_lock(&world_lock);
	s = world_find(name);
	if (s && s->psy) {
		world_apply(s, &up);
		power_supply_changed(s->psy);
	} else {
		ret = -ENODEV;
	}
	mutex_unlock(&world_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(qe_world_psy_change_now);

/*
 * Once nobody changes a supply any more: waits until the class delivered
 * every change of the world's supplies, and counts notifications afresh
 * (those of qe_world_psy_change_now() were delivered uncounted).
 */
void qe_world_flush(void)
{
	struct world_supply *s;

	mutex_lock(&world_lock);
	list_for_each_entry(s, &world_supplies, node) {
		if (!s->psy)
			continue;
		flush_delayed_work(&s->psy->deferred_register_work);
		flush_work(&s->psy->changed_work);
		atomic_set(&s->pending, 0);
	}
	atomic_set(&world_pending, 0);
	mutex_unlock(&world_lock);
	wake_up_all(&world_delivered);
}
EXPORT_SYMBOL_GPL(qe_world_flush);

void qe_world_clock_advance(s64 ns)
{
	atomic64_add(ns, &world_clock);
}
EXPORT_SYMBOL_GPL(qe_world_clock_advance);

static const struct file_operations world_psy_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = world_psy_write,
};

/* --- debugfs "clock" and "fail" ---------------------------------------------- */

static int world_clock_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%lld\n", (long long)atomic64_read(&world_clock));
	return 0;
}

static int world_clock_open(struct inode *inode, struct file *file)
{
	return single_open(file, world_clock_show, NULL);
}

static ssize_t world_clock_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char *cmd = qe_cmd_copy(ubuf, count);
	s64 ns;
	int ret = 0;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	if (!strcmp(cmd, "reset")) {
		world_reset();
	} else if (!kstrtos64(cmd, 10, &ns) && ns >= 0) {
		atomic64_set(&world_clock, ns);
	} else {
		pr_err("clock: bad value (decimal ns, or reset)\n");
		ret = -EINVAL;
	}
	kfree(cmd);
	return ret ? ret : count;
}

static const struct file_operations world_clock_fops = {
	.owner = THIS_MODULE,
	.open = world_clock_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = world_clock_write,
	.release = single_release,
};

static ssize_t world_fail_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	static const char *const points[] = {
		[QE_WORLD_FAIL_ALLOC] = "alloc",
		[QE_WORLD_FAIL_THREAD] = "thread",
		[QE_WORLD_FAIL_PSY] = "psy",
	};
	char *cmd = qe_cmd_copy(ubuf, count);
	unsigned int i;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	for (i = QE_WORLD_FAIL_ALLOC; i < ARRAY_SIZE(points); i++)
		if (!strcmp(cmd, points[i]))
			break;
	if (i < ARRAY_SIZE(points)) {
		set_bit(i, &world_fail_armed);
	} else if (!strcmp(cmd, "reset")) {
		world_reset();
	} else {
		pr_err("fail: unknown fault point (alloc, thread, psy, or reset)\n");
		kfree(cmd);
		return -EINVAL;
	}
	kfree(cmd);
	return count;
}

static const struct file_operations world_fail_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = world_fail_write,
};

/* --- debugfs "idle" and "state" ---------------------------------------------- */

static bool world_task_off_cpu(const struct task_struct *p)
{
#ifdef CONFIG_SMP
	return !READ_ONCE(p->on_cpu);
#else
	return p != current;
#endif
}

/* Queued to run: 6.12 names it (and leaves out a task whose dequeue is
 * only delayed); before, being on a run queue is all there is. */
static bool world_task_runnable(struct task_struct *p)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 12, 0)
	return task_is_runnable(p);
#else
	return READ_ONCE(p->on_rq);
#endif
}

/*
 * Kernel threads named WORLD_TASK_NAME, and whether every one of them sleeps
 * interruptibly off the CPU.
 */
static unsigned int world_tasks(bool *asleep)
{
	struct task_struct *g, *p;
	unsigned int n = 0;

	*asleep = true;
	rcu_read_lock();
	for_each_process_thread(g, p) {
		if (!(p->flags & PF_KTHREAD) || strcmp(p->comm, WORLD_TASK_NAME))
			continue;
		n++;
		if (READ_ONCE(p->__state) != TASK_INTERRUPTIBLE || world_task_runnable(p) || !world_task_off_cpu(p))
			*asleep = false;
	}
	rcu_read_unlock();
	return n;
}

/*
 * Polls until every notification asked for was delivered and the worker
 * sleeps, on two polls in a row: 0, -ETIMEDOUT (*pending tells which did
 * not hold) or -EINTR.
 */
static int world_wait_idle(int *pending)
{
	unsigned long deadline = jiffies + WORLD_WAIT;
	unsigned int calm = 0;
	bool asleep;

	for (;;) {
		*pending = atomic_read(&world_pending);
		world_tasks(&asleep);
		calm = *pending <= 0 && asleep ? calm + 1 : 0;
		if (calm == 2)
			return 0;
		if (time_after(jiffies, deadline))
			return -ETIMEDOUT;
		if (fatal_signal_pending(current))
			return -EINTR;
		msleep(1);
	}
}

int qe_world_wait_idle(void)
{
	int pending;

	return world_wait_idle(&pending);
}
EXPORT_SYMBOL_GPL(qe_world_wait_idle);

static int world_idle_show(struct seq_file *m, void *v)
{
	int pending, ret = world_wait_idle(&pending);

	if (ret == -EINTR)
		return ret;
	if (!ret)
		seq_puts(m, "idle\n");
	else if (pending > 0)
		seq_printf(m, "timeout: %d notifications not delivered\n", pending);
	else
		seq_puts(m, "timeout: " WORLD_TASK_NAME " not asleep\n");
	return 0;
}

static int world_idle_open(struct inode *inode, struct file *file)
{
	return single_open(file, world_idle_show, NULL);
}

static const struct file_operations world_idle_fops = {
	.owner = THIS_MODULE,
	.open = world_idle_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = world_reset_write,
	.release = single_release,
};

static int world_state_show(struct seq_file *m, void *v)
{
	bool asleep;

	seq_printf(m, "tasks=%u\n", world_tasks(&asleep));
	return 0;
}

static int world_state_open(struct inode *inode, struct file *file)
{
	return single_open(file, world_state_show, NULL);
}

static const struct file_operations world_state_fops = {
	.owner = THIS_MODULE,
	.open = world_state_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = world_reset_write,
	.release = single_release,
};

/* --- The resume path ---------------------------------------------------------- */

/*
 * A device of the world's that, as a gauge driver does when it resumes,
 * reports the battery again: its temperature moved by a tenth of a degree
 * (back at the next resume), the change delivered and awaited as any other.
 */
static struct platform_device *world_pm_dev;

static int world_resume(struct device *dev)
{
	struct world_supply *s;

	mutex_lock(&world_lock);
	s = world_find("battery");
	if (s && s->psy) {
		spin_lock(&s->lock);
		s->value[WORLD_TEMP] ^= 1;
		spin_unlock(&s->lock);
		world_ask_notification(s);
		power_supply_changed(s->psy);
		pr_info("resume: battery changed\n");
	}
	mutex_unlock(&world_lock);
	return 0;
}

static DEFINE_SIMPLE_DEV_PM_OPS(world_pm_ops, NULL, world_resume);

static struct platform_driver world_pm_driver = {
	.driver = {
		.name = "qe_world",
		.pm = pm_sleep_ptr(&world_pm_ops),
	},
};

static int world_pm_register(void)
{
	int ret = platform_driver_register(&world_pm_driver);

	if (ret)
		return ret;
	world_pm_dev = platform_device_register_simple("qe_world", PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(world_pm_dev)) {
		platform_driver_unregister(&world_pm_driver);
		return PTR_ERR(world_pm_dev);
	}
	return 0;
}

static void world_pm_unregister(void)
{
	platform_device_unregister(world_pm_dev);
	platform_driver_unregister(&world_pm_driver);
}

/* --- Load and unload -------------------------------------------------------- */

static const struct {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
} world_file_defs[] = {
	{ "clock", 0644, &world_clock_fops },
	{ "fail", 0200, &world_fail_fops },
	{ "psy", 0200, &world_psy_fops },
	{ "idle", 0644, &world_idle_fops },
	{ "state", 0644, &world_state_fops },
};

static_assert(ARRAY_SIZE(world_file_defs) == ARRAY_SIZE(world_files));

static void world_remove_files(void)
{
	int i;

	for (i = ARRAY_SIZE(world_files) - 1; i >= 0; i--) {
		debugfs_remove(world_files[i]);
		world_files[i] = NULL;
	}
}

static int __init world_init(void)
{
	unsigned int i;
	int ret;

	world_bm = kmalloc(sizeof(*world_bm), GFP_KERNEL);
	world_gauge = kmalloc(sizeof(*world_gauge), GFP_KERNEL);
	if (!world_bm || !world_gauge) {
		ret = -ENOMEM;
		goto err_free_bm;
	}
	memset(world_bm, WORLD_OPAQUE_FILL, sizeof(*world_bm));
	memset(world_gauge, WORLD_OPAQUE_FILL, sizeof(*world_gauge));
	world_gauge->raw_soc = 0;
	world_bm->gauge = world_gauge;
	world_bm_present = true;

	world_parent = root_device_register("qe_world");
	if (IS_ERR(world_parent)) {
		ret = PTR_ERR(world_parent);
		goto err_free_bm;
	}
	ret = power_supply_reg_notifier(&world_nb);
	if (ret)
		goto err_unregister_parent;
	ret = world_pm_register();
	if (ret)
		goto err_unreg_notifier;

	world_dir = qe_test_dir_get();
	if (IS_ERR(world_dir)) {
		ret = PTR_ERR(world_dir);
		goto err_unregister_pm;
	}
	for (i = 0; i < ARRAY_SIZE(world_files); i++) {
		world_files[i] = debugfs_create_file(world_file_defs[i].name, world_file_defs[i].mode, world_dir,
						     NULL, world_file_defs[i].fops);
		if (IS_ERR(world_files[i])) {
			ret = PTR_ERR(world_files[i]);
			world_files[i] = NULL;
			goto err_remove_files;
		}
	}
	return 0;

err_remove_files:
	world_remove_files();
	dput(world_dir);
err_unregister_pm:
	world_pm_unregister();
err_unreg_notifier:
	power_supply_unreg_notifier(&world_nb);
err_unregister_parent:
	root_device_unregister(world_parent);
err_free_bm:
	kfree(world_gauge);
	kfree(world_bm);
	return ret;
}

/* The module that reads the world imports its symbols, so it is gone. */
static void __exit world_exit(void)
{
	struct world_supply *s, *next;

	world_remove_files();
	dput(world_dir);
	world_pm_unregister();

	mutex_lock(&world_lock);
	list_for_each_entry(s, &world_supplies, node)
		if (s->psy)
			world_unregister(s);
	mutex_unlock(&world_lock);
	power_supply_unreg_notifier(&world_nb);
	root_device_unregister(world_parent);

	list_for_each_entry_safe(s, next, &world_supplies, node) {
		list_del(&s->node);
		kfree(s);
	}
	kfree(world_gauge);
	kfree(world_bm);
}

module_init(world_init);
module_exit(world_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test world: power supplies, battery driver data, virtual clock and fault points");
