// SPDX-License-Identifier: GPL-2.0-only
/*
 * charger_class: the test world's charger class (one device, "primary_chg",
 * answering charger_dev_is_enabled() as told) and the charger driver's event
 * chain, raised from debugfs with or without a payload.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/atomic.h>
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/kstrtox.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/rwsem.h>
#include <linux/seq_file.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "qe_world.h"

/* Longest sender name a `chain` command passes, without its NUL. */
#define CHG_SENDER_MAX 63

enum chg_answer {
	CHG_ENABLED,  /* is_enabled: true */
	CHG_DISABLED, /* is_enabled: false */
	CHG_FAILS,    /* is_enabled: -EIO, nothing filled */
	CHG_NONE,     /* no device by that name */
};

struct charger_device {
	const char *name;
};

/*
 * The one device; a caller may keep the pointer for good (the class has no
 * release), so it is never freed or moved.
 */
static struct charger_device chg_primary = { .name = "primary_chg" };

/* A single word read by any thread without a lock: READ_ONCE/WRITE_ONCE. */
static int chg_answer = CHG_ENABLED;

/*
 * The charger-event chain: callbacks run in the raiser's process context and
 * may sleep; registration waits for calls in progress.  chg_fail_register
 * arms one refused registration.
 */
static BLOCKING_NOTIFIER_HEAD(chg_chain);
static atomic_t chg_fail_register = ATOMIC_INIT(0);

static struct dentry *chg_dir;
static struct dentry *chg_file_charger;
static struct dentry *chg_file_chain;

struct charger_device *get_charger_by_name(const char *name)
{
	if (!name || strcmp(name, chg_primary.name) || READ_ONCE(chg_answer) == CHG_NONE)
		return NULL;
	return &chg_primary;
}
EXPORT_SYMBOL_GPL(get_charger_by_name);

/*
 * *en is filled only when the answer is 0.  A device looked up before
 * `none` took it away answers -ENODEV.
 */
int charger_dev_is_enabled(struct charger_device *chg_dev, bool *en)
{
	if (chg_dev != &chg_primary || !en)
		return -EINVAL;
	switch (READ_ONCE(chg_answer)) {
	case CHG_ENABLED:
		*en = true;
		return 0;
	case CHG_DISABLED:
		*en = false;
		return 0;
	case CHG_FAILS:
		return -EIO;
	default:
		return -ENODEV;
	}
}
EXPORT_SYMBOL_GPL(charger_dev_is_enabled);

/*
 * Blocks on the chain; with nb, also whether it is one of them.  Takes the
 * chain's rwsem for reading, so it waits for a registration in progress.
 */
static unsigned int chg_chain_walk(const struct notifier_block *nb, bool *found)
{
	struct notifier_block *it;
	unsigned int n = 0;

	down_read(&chg_chain.rwsem);
	for (it = rcu_dereference_protected(chg_chain.head, lockdep_is_held(&chg_chain.rwsem)); it;
	     it = rcu_dereference_protected(it->next, lockdep_is_held(&chg_chain.rwsem))) {
		if (it == nb)
			*found = true;
		n++;
	}
	up_read(&chg_chain.rwsem);
	return n;
}

int register_qe_charger_dfs_notifier(struct notifier_block *nb)
{
	bool found = false;

	if (!nb || !nb->notifier_call)
		return -EINVAL;
	if (atomic_xchg(&chg_fail_register, 0))
		return -EBUSY;
	/* The chain warns about a block registered twice; refuse it first. */
	chg_chain_walk(nb, &found);
	if (found)
		return -EEXIST;
	return blocking_notifier_chain_register(&chg_chain, nb);
}
EXPORT_SYMBOL_GPL(register_qe_charger_dfs_notifier);

int unregister_qe_charger_dfs_notifier(struct notifier_block *nb)
{
	if (!nb)
		return -EINVAL;
	return blocking_notifier_chain_unregister(&chg_chain, nb);
}
EXPORT_SYMBOL_GPL(unregister_qe_charger_dfs_notifier);

/* No lock of ours is held: the callbacks may sleep and take their own. */
int qe_charger_chain_raise(unsigned long event, void *payload)
{
	return blocking_notifier_call_chain(&chg_chain, event, payload);
}
EXPORT_SYMBOL_GPL(qe_charger_chain_raise);

/*
 * Start state: the device enabled, no registration refused.  Subscribers
 * stay registered: they belong to their modules.
 */
static void chg_reset(void)
{
	WRITE_ONCE(chg_answer, CHG_ENABLED);
	atomic_set(&chg_fail_register, 0);
}

/* --- debugfs "charger": enabled=1|0|fail, none, reset ----------------------- */

static ssize_t chg_charger_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	static const struct {
		const char *cmd;
		enum chg_answer answer;
	} cmds[] = {
		{ "enabled=1", CHG_ENABLED },
		{ "enabled=0", CHG_DISABLED },
		{ "enabled=fail", CHG_FAILS },
		{ "none", CHG_NONE },
		{ "reset", CHG_ENABLED },
	};
	char *cmd = qe_cmd_copy(ubuf, count);
	unsigned int i;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	for (i = 0; i < ARRAY_SIZE(cmds); i++)
		if (!strcmp(cmd, cmds[i].cmd))
			break;
	kfree(cmd);
	if (i == ARRAY_SIZE(cmds)) {
		pr_err("charger: unknown command (enabled=1, enabled=0, enabled=fail, none, reset)\n");
		return -EINVAL;
	}
	if (!strcmp(cmds[i].cmd, "reset"))
		chg_reset();
	else
		WRITE_ONCE(chg_answer, cmds[i].answer);
	return count;
}

static const struct file_operations chg_charger_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = chg_charger_write,
};

/* --- debugfs "chain": event N [options], fail=chain, reset; notifiers=N ---- */

/*
 * Parses `event N [sender=TEXT|sender=none] [adapter_id=INT] [master_ok=INT]`
 * after its first word.  *payload is set when any option is given; the
 * sender then points into the command.
 */
static int chg_parse_event(char *rest, unsigned long *event, struct dfs_chain_msg *msg, bool *payload)
{
	bool seen_sender = false, seen_adapter = false, seen_master = false;
	char *word, *value;
	u64 n;
	int ret;

	word = qe_cmd_word(&rest);
	if (!word)
		return -EINVAL;
	ret = kstrtou64(word, 10, &n);
	if (ret)
		return -EINVAL;
	*event = n;
	*payload = false;
	memset(msg, 0, sizeof(*msg));

	while ((word = qe_cmd_word(&rest))) {
		value = strchr(word, '=');
		if (!value)
			return -EINVAL;
		*value++ = '\0';
		if (!strcmp(word, "sender") && !seen_sender) {
			seen_sender = true;
			if (strlen(value) > CHG_SENDER_MAX)
				return -EINVAL;
			msg->sender = strcmp(value, "none") ? value : NULL;
		} else if (!strcmp(word, "adapter_id") && !seen_adapter) {
			seen_adapter = true;
			if (kstrtos32(value, 10, &msg->adapter_id))
				return -EINVAL;
		} else if (!strcmp(word, "master_ok") && !seen_master) {
			seen_master = true;
			if (kstrtos32(value, 10, &msg->master_ok))
				return -EINVAL;
		} else {
			return -EINVAL; /* unknown or repeated option */
		}
		*payload = true;
	}
	return 0;
}

static ssize_t chg_chain_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char *cmd = qe_cmd_copy(ubuf, count);
	struct dfs_chain_msg msg;
	unsigned long event;
	bool payload;
	char *rest, *word;
	ssize_t ret = count;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	rest = cmd;
	word = qe_cmd_word(&rest);
	if (word && !strcmp(word, "event")) {
		if (chg_parse_event(rest, &event, &msg, &payload)) {
			pr_err("chain: bad event (event N [sender=TEXT|sender=none] [adapter_id=INT] [master_ok=INT])\n");
			ret = -EINVAL;
			goto out_free;
		}
		qe_charger_chain_raise(event, payload ? &msg : NULL);
	} else if (word && !strcmp(word, "fail=chain") && !qe_cmd_word(&rest)) {
		atomic_set(&chg_fail_register, 1);
	} else if (word && !strcmp(word, "reset") && !qe_cmd_word(&rest)) {
		chg_reset();
	} else {
		pr_err("chain: unknown command (event N ..., fail=chain, reset)\n");
		ret = -EINVAL;
	}
out_free:
	kfree(cmd);
	return ret;
}

static int chg_chain_show(struct seq_file *m, void *v)
{
	bool found = false;

	seq_printf(m, "notifiers=%u\n", chg_chain_walk(NULL, &found));
	return 0;
}

static int chg_chain_open(struct inode *inode, struct file *file)
{
	return single_open(file, chg_chain_show, NULL);
}

static const struct file_operations chg_chain_fops = {
	.owner = THIS_MODULE,
	.open = chg_chain_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = chg_chain_write,
	.release = single_release,
};

static int __init chg_init(void)
{
	int ret;

	chg_dir = qe_test_dir_get();
	if (IS_ERR(chg_dir))
		return PTR_ERR(chg_dir);
	chg_file_charger = debugfs_create_file("charger", 0200, chg_dir, NULL, &chg_charger_fops);
	if (IS_ERR(chg_file_charger)) {
		ret = PTR_ERR(chg_file_charger);
		goto err_put_dir;
	}
	chg_file_chain = debugfs_create_file("chain", 0644, chg_dir, NULL, &chg_chain_fops);
	if (IS_ERR(chg_file_chain)) {
		ret = PTR_ERR(chg_file_chain);
		goto err_remove_charger;
	}
	return 0;

err_remove_charger:
	debugfs_remove(chg_file_charger);
err_put_dir:
	dput(chg_dir);
	return ret;
}

/* Subscribers import this module's symbols, so none is left at exit. */
static void __exit chg_exit(void)
{
	debugfs_remove(chg_file_chain);
	debugfs_remove(chg_file_charger);
	dput(chg_dir);
}

module_init(chg_init);
module_exit(chg_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test world: charger class with one device and the charger-event chain");
