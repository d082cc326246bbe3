// SPDX-License-Identifier: GPL-2.0-only
/*
 * qe_logtap: one ordered account of a concurrent run.  While armed, every
 * printk's text is taken from the kernel's "console" tracepoint, which runs
 * in the printing context, and appended with the pid that printed it; the
 * other companions append lines of their own (calls made, records written)
 * into the same buffer.  Every append takes one lock, so an action that
 * happened before another is listed before it.  Reading debugfs
 * "stress-log" yields the buffer as text, one line per entry.
 *
 * Printed texts are written as "@@stress-log PID TEXT", TEXT escaped as
 * /dev/kmsg escapes it (a control byte, a byte of 0x7f or above and a
 * backslash as \xNN), so that each entry stays one line.  The log buffer
 * keeps every line as well, for the clean check.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/hardirq.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/tracepoint.h>
#include <linux/vmalloc.h>

#include "qe_world.h"

#define TAP_SIZE (8u << 20)
/* The longest entry a companion appends, its line end included. */
#define TAP_LINE_MAX 512

static struct tracepoint *tap_console;
/*
 * tap_lock guards everything below.  Raw, and a leaf: printk runs with any
 * lock held, raw scheduler locks included, and nothing is printed while
 * it is held.
 */
static DEFINE_RAW_SPINLOCK(tap_lock);
static char *tap_buf;
static size_t tap_len;
static bool tap_armed;
static unsigned long tap_lost; /* entries that did not fit while armed */

static struct dentry *tap_dir;
static struct dentry *tap_file;

/*
 * Room for n more bytes, or the entry is counted as lost.  Once one entry is
 * lost no later one is taken, however small: the account ends where it
 * stopped being whole, so its end mark is missing and the run cannot pass
 * on a list with a hole in it.
 */
static bool tap_room(size_t n)
{
	lockdep_assert_held(&tap_lock);
	if (!tap_lost && tap_len + n <= TAP_SIZE)
		return true;
	tap_lost++;
	return false;
}

static void tap_put_escaped(const char *text, size_t len)
{
	static const char hex[] = "0123456789abcdef";
	size_t i;

	for (i = 0; i < len; i++) {
		unsigned char c = text[i];

		if (c < ' ' || c >= 0x7f || c == '\\') {
			tap_buf[tap_len++] = '\\';
			tap_buf[tap_len++] = 'x';
			tap_buf[tap_len++] = hex[c >> 4];
			tap_buf[tap_len++] = hex[c & 15];
		} else {
			tap_buf[tap_len++] = c;
		}
	}
}

/*
 * The tracepoint's probe: text is one printk's, without its line end.  A
 * line printed in interrupt context is no thread's (current is whichever
 * task was interrupted): it is left to the log buffer, as is one printed
 * in NMI context, where the lock cannot be taken.
 */
static void tap_probe(void *data, const char *text, size_t len)
{
	char head[32];
	unsigned long flags;
	int n;

	if (!in_task())
		return;
	n = scnprintf(head, sizeof(head), "@@stress-log %d ", task_pid_nr(current));
	raw_spin_lock_irqsave(&tap_lock, flags);
	if (tap_armed && tap_room(n + 4 * len + 1)) {
		memcpy(tap_buf + tap_len, head, n);
		tap_len += n;
		tap_put_escaped(text, len);
		tap_buf[tap_len++] = '\n';
	}
	raw_spin_unlock_irqrestore(&tap_lock, flags);
}

/*
 * Appends one line (fmt without its line end) while armed.  The text is
 * formatted before the lock is taken: the line's place is where the lock
 * was taken, after everything the caller did before the call.
 */
void qe_logtap_add(const char *fmt, ...)
{
	char line[TAP_LINE_MAX];
	unsigned long flags;
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vscnprintf(line, sizeof(line) - 1, fmt, ap);
	va_end(ap);
	line[n++] = '\n';
	raw_spin_lock_irqsave(&tap_lock, flags);
	if (tap_armed && tap_room(n)) {
		memcpy(tap_buf + tap_len, line, n);
		tap_len += n;
	}
	raw_spin_unlock_irqrestore(&tap_lock, flags);
}
EXPORT_SYMBOL_GPL(qe_logtap_add);

/* Appends a prefix and then text of len bytes, unescaped (one line of JSON). */
void qe_logtap_add_text(const char *prefix, const char *text, size_t len)
{
	size_t p = strlen(prefix);
	unsigned long flags;

	raw_spin_lock_irqsave(&tap_lock, flags);
	if (tap_armed && tap_room(p + len + 1)) {
		memcpy(tap_buf + tap_len, prefix, p);
		memcpy(tap_buf + tap_len + p, text, len);
		tap_len += p + len;
		tap_buf[tap_len++] = '\n';
	}
	raw_spin_unlock_irqrestore(&tap_lock, flags);
}
EXPORT_SYMBOL_GPL(qe_logtap_add_text);

/* Empties the buffer and starts recording. */
void qe_logtap_arm(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tap_lock, flags);
	tap_len = 0;
	tap_lost = 0;
	tap_armed = true;
	raw_spin_unlock_irqrestore(&tap_lock, flags);
}
EXPORT_SYMBOL_GPL(qe_logtap_arm);

/* Stops recording; how many entries were lost for want of room. */
unsigned long qe_logtap_disarm(void)
{
	unsigned long flags, lost;

	raw_spin_lock_irqsave(&tap_lock, flags);
	tap_armed = false;
	lost = tap_lost;
	raw_spin_unlock_irqrestore(&tap_lock, flags);
	return lost;
}
EXPORT_SYMBOL_GPL(qe_logtap_disarm);

/* Reading while armed sees what was appended so far; appends only add. */
static ssize_t tap_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	unsigned long flags;
	size_t len;

	raw_spin_lock_irqsave(&tap_lock, flags);
	len = tap_len;
	raw_spin_unlock_irqrestore(&tap_lock, flags);
	return simple_read_from_buffer(ubuf, count, ppos, tap_buf, len);
}

static const struct file_operations tap_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = tap_read,
	.llseek = default_llseek,
};

static void tap_find(struct tracepoint *tp, void *priv)
{
	if (!strcmp(tp->name, "console"))
		tap_console = tp;
}

static int __init tap_init(void)
{
	int ret;

	tap_buf = vmalloc(TAP_SIZE);
	if (!tap_buf)
		return -ENOMEM;
	for_each_kernel_tracepoint(tap_find, NULL);
	if (!tap_console) {
		pr_err("the kernel has no \"console\" tracepoint\n");
		ret = -ENOENT;
		goto err_free;
	}
	tap_dir = qe_test_dir_get();
	if (IS_ERR(tap_dir)) {
		ret = PTR_ERR(tap_dir);
		goto err_free;
	}
	tap_file = debugfs_create_file("stress-log", 0444, tap_dir, NULL, &tap_fops);
	if (IS_ERR(tap_file)) {
		ret = PTR_ERR(tap_file);
		goto err_put_dir;
	}
	ret = tracepoint_probe_register(tap_console, (void *)tap_probe, NULL);
	if (ret)
		goto err_remove_file;
	return 0;

err_remove_file:
	debugfs_remove(tap_file);
err_put_dir:
	dput(tap_dir);
err_free:
	vfree(tap_buf);
	return ret;
}

static void __exit tap_exit(void)
{
	tracepoint_probe_unregister(tap_console, (void *)tap_probe, NULL);
	tracepoint_synchronize_unregister();
	debugfs_remove(tap_file);
	dput(tap_dir);
	vfree(tap_buf);
}

module_init(tap_init);
module_exit(tap_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test world: every printk with the pid that printed it, in one ordered buffer");
