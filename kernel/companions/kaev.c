// SPDX-License-Identifier: GPL-2.0-only
/*
 * kaev: the event-reporting service of the test world.  A record is made for
 * an event code, filled with named text and integer fields in order, and
 * each write renders it as one JSON line onto a bounded queue that reading
 * debugfs "records" drains.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/minmax.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/overflow.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "qe_world.h"

/* Bounds of the queue of written records not yet read. */
#define KAEV_MAX_LINES 16384
#define KAEV_MAX_BYTES (8u << 20)

struct kaev_field {
	struct list_head node; /* on its record's fields, in the order added */
	const char *text;      /* into data for a text field, NULL for an integer */
	s64 value;
	char data[];           /* key, NUL, then the text and its NUL */
};

struct tevent {
	struct list_head node; /* on kaev_live */
	s32 code;
	struct list_head fields;
};

/* One rendered record: len bytes of JSON and a newline, no NUL. */
struct kaev_line {
	struct list_head node;
	size_t len;
	char text[];
};

/*
 * kaev_lock guards everything below it and every live record's fields.  The
 * service's users call in with locks of their own held (the module's mutex);
 * nothing here calls out while holding kaev_lock, apart from allocating.
 */
static DEFINE_MUTEX(kaev_lock);
static LIST_HEAD(kaev_live);
static unsigned int kaev_nr_live;
static LIST_HEAD(kaev_queue);
static unsigned int kaev_nr_queued;
static size_t kaev_queued_bytes;
static unsigned long kaev_dropped; /* written while the queue was full */
static bool kaev_fail_alloc;
static kaev_record_hook_t kaev_record_hook;

static struct dentry *kaev_dir;
static struct dentry *kaev_file_kaev;
static struct dentry *kaev_file_records;

/* A handle is compared with the live records, never followed before that. */
static struct tevent *kaev_find_live(const struct tevent *ev)
{
	struct tevent *live;

	lockdep_assert_held(&kaev_lock);
	if (!ev)
		return NULL;
	list_for_each_entry(live, &kaev_live, node)
		if (live == ev)
			return live;
	return NULL;
}

static void kaev_free_record(struct tevent *ev)
{
	struct kaev_field *field, *next;

	list_for_each_entry_safe(field, next, &ev->fields, node)
		kfree(field);
	kfree(ev);
}

static void kaev_free_lines(struct list_head *lines)
{
	struct kaev_line *line, *next;

	list_for_each_entry_safe(line, next, lines, node)
		kfree(line);
	INIT_LIST_HEAD(lines);
}

struct tevent *cdev_tevent_alloc(s32 code)
{
	struct tevent *ev;

	ev = kmalloc(sizeof(*ev), GFP_KERNEL);
	if (!ev)
		return NULL;
	ev->code = code;
	INIT_LIST_HEAD(&ev->fields);

	mutex_lock(&kaev_lock);
	if (kaev_fail_alloc) {
		mutex_unlock(&kaev_lock);
		kfree(ev);
		return NULL;
	}
	list_add_tail(&ev->node, &kaev_live);
	kaev_nr_live++;
	mutex_unlock(&kaev_lock);
	return ev;
}
EXPORT_SYMBOL_GPL(cdev_tevent_alloc);

/* Appends a copy of key and text (NULL: the integer value) to a live record. */
static int kaev_add_field(struct tevent *ev, const char *key, const char *text, s64 value)
{
	struct kaev_field *field;
	size_t key_size, text_size;

	if (!ev || !key)
		return -EINVAL;
	key_size = strlen(key) + 1;
	text_size = text ? strlen(text) + 1 : 0;
	field = kmalloc(struct_size(field, data, size_add(key_size, text_size)), GFP_KERNEL);
	if (!field)
		return -ENOMEM;
	memcpy(field->data, key, key_size);
	field->text = NULL;
	field->value = value;
	if (text) {
		memcpy(field->data + key_size, text, text_size);
		field->text = field->data + key_size;
	}

	mutex_lock(&kaev_lock);
	if (!kaev_find_live(ev)) {
		mutex_unlock(&kaev_lock);
		kfree(field);
		return -EINVAL;
	}
	list_add_tail(&field->node, &ev->fields);
	mutex_unlock(&kaev_lock);
	return 0;
}

int cdev_tevent_add_str(struct tevent *ev, const char *key, const char *value)
{
	if (!value)
		return -EINVAL;
	return kaev_add_field(ev, key, value, 0);
}
EXPORT_SYMBOL_GPL(cdev_tevent_add_str);

int cdev_tevent_add_int(struct tevent *ev, const char *key, s64 value)
{
	return kaev_add_field(ev, key, NULL, value);
}
EXPORT_SYMBOL_GPL(cdev_tevent_add_int);

/* Renders into buf, or only counts the bytes when buf is NULL. */
struct kaev_out {
	char *buf;
	size_t len;
};

static void kaev_put(struct kaev_out *out, const char *bytes, size_t n)
{
	if (out->buf)
		memcpy(out->buf + out->len, bytes, n);
	out->len += n;
}

static void kaev_put_s64(struct kaev_out *out, s64 value)
{
	char num[24];

	kaev_put(out, num, scnprintf(num, sizeof(num), "%lld", value));
}

/*
 * A JSON string: quote and backslash escaped, control bytes as \b \f \n \r
 * \t or \u00xx, every other byte (0x80 and up too) as it is.
 */
static void kaev_put_string(struct kaev_out *out, const char *text)
{
	const unsigned char *p;
	char esc[8];

	kaev_put(out, "\"", 1);
	for (p = (const unsigned char *)text; *p; p++) {
		switch (*p) {
		case '"':
			kaev_put(out, "\\\"", 2);
			break;
		case '\\':
			kaev_put(out, "\\\\", 2);
			break;
		case '\b':
			kaev_put(out, "\\b", 2);
			break;
		case '\f':
			kaev_put(out, "\\f", 2);
			break;
		case '\n':
			kaev_put(out, "\\n", 2);
			break;
		case '\r':
			kaev_put(out, "\\r", 2);
			break;
		case '\t':
			kaev_put(out, "\\t", 2);
			break;
		default:
			if (*p < 0x20)
				kaev_put(out, esc, scnprintf(esc, sizeof(esc), "\\u%04x", *p));
			else
				kaev_put(out, (const char *)p, 1);
		}
	}
	kaev_put(out, "\"", 1);
}

/* {"code":C,"fields":{"key":value,...}} and a newline. */
static void kaev_render(const struct tevent *ev, struct kaev_out *out)
{
	const struct kaev_field *field;
	bool first = true;

	kaev_put(out, "{\"code\":", 8);
	kaev_put_s64(out, ev->code);
	kaev_put(out, ",\"fields\":{", 11);
	list_for_each_entry(field, &ev->fields, node) {
		if (!first)
			kaev_put(out, ",", 1);
		first = false;
		kaev_put_string(out, field->data);
		kaev_put(out, ":", 1);
		if (field->text)
			kaev_put_string(out, field->text);
		else
			kaev_put_s64(out, field->value);
	}
	kaev_put(out, "}}\n", 3);
}

/*
 * Queues the record's line.  A full queue drops it and counts the loss, which
 * the next read of "records" reports; the writer is not told, as a real
 * service's backlog would not tell it either.
 */
int cdev_tevent_write(struct tevent *ev)
{
	struct kaev_out out = {};
	struct kaev_line *line;
	int ret = 0;

	mutex_lock(&kaev_lock);
	if (!kaev_find_live(ev)) {
		ret = -EINVAL;
		goto out_unlock;
	}
	kaev_render(ev, &out);
	if (kaev_nr_queued >= KAEV_MAX_LINES || kaev_queued_bytes + out.len > KAEV_MAX_BYTES) {
		kaev_dropped++;
		goto out_unlock;
	}
	line = kmalloc(struct_size(line, text, out.len), GFP_KERNEL);
	if (!line) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	out.buf = line->text;
	out.len = 0;
	kaev_render(ev, &out);
	line->len = out.len;
	list_add_tail(&line->node, &kaev_queue);
	kaev_nr_queued++;
	kaev_queued_bytes += line->len;
	if (kaev_record_hook)
		kaev_record_hook(line->text, line->len - 1);
out_unlock:
	mutex_unlock(&kaev_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(cdev_tevent_write);

/* Set and called under kaev_lock: once this returns, the old hook is not running. */
void kaev_set_record_hook(kaev_record_hook_t hook)
{
	mutex_lock(&kaev_lock);
	kaev_record_hook = hook;
	mutex_unlock(&kaev_lock);
}
EXPORT_SYMBOL_GPL(kaev_set_record_hook);

void cdev_tevent_destroy(struct tevent *ev)
{
	struct tevent *live;

	mutex_lock(&kaev_lock);
	live = kaev_find_live(ev);
	if (live) {
		list_del(&live->node);
		kaev_nr_live--;
	}
	mutex_unlock(&kaev_lock);
	if (live)
		kaev_free_record(live);
}
EXPORT_SYMBOL_GPL(cdev_tevent_destroy);

/*
 * Start state: allocation succeeds, nothing queued or dropped.  Live records
 * stay: they belong to whoever allocated them.
 */
static void kaev_reset(void)
{
	LIST_HEAD(lines);

	mutex_lock(&kaev_lock);
	kaev_fail_alloc = false;
	list_splice_init(&kaev_queue, &lines);
	kaev_nr_queued = 0;
	kaev_queued_bytes = 0;
	kaev_dropped = 0;
	mutex_unlock(&kaev_lock);
	kaev_free_lines(&lines);
}

/* Writes of a file that takes no command but `reset`. */
static ssize_t kaev_reset_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	return qe_cmd_reset_only(ubuf, count, kaev_reset);
}

/* --- debugfs "kaev": alloc=fail / alloc=ok / reset; reads live=N --------- */

static int kaev_show(struct seq_file *m, void *v)
{
	unsigned int live;

	mutex_lock(&kaev_lock);
	live = kaev_nr_live;
	mutex_unlock(&kaev_lock);
	seq_printf(m, "live=%u\n", live);
	return 0;
}

static int kaev_open(struct inode *inode, struct file *file)
{
	return single_open(file, kaev_show, NULL);
}

static ssize_t kaev_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char *cmd = qe_cmd_copy(ubuf, count);
	ssize_t ret = count;

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	if (!strcmp(cmd, "reset")) {
		kaev_reset();
	} else if (!strcmp(cmd, "alloc=fail") || !strcmp(cmd, "alloc=ok")) {
		mutex_lock(&kaev_lock);
		kaev_fail_alloc = !strcmp(cmd, "alloc=fail");
		mutex_unlock(&kaev_lock);
	} else {
		pr_err("kaev: unknown command (alloc=fail, alloc=ok, reset)\n");
		ret = -EINVAL;
	}
	kfree(cmd);
	return ret;
}

static const struct file_operations kaev_fops = {
	.owner = THIS_MODULE,
	.open = kaev_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = kaev_write,
	.release = single_release,
};

/* --- debugfs "records": drains the queue ------------------------------------ */

/*
 * An open "records" file: the lines taken off the queue and not yet read
 * out.  A read with nothing left takes everything queued since, so reading
 * until end of file yields each record once; lines taken but never read are
 * forgotten at close.
 */
struct kaev_reader {
	struct mutex lock; /* one read at a time; guards the members below */
	struct list_head lines;
	size_t offset; /* into the first line */
};

static int kaev_records_open(struct inode *inode, struct file *file)
{
	struct kaev_reader *reader;

	reader = kzalloc(sizeof(*reader), GFP_KERNEL);
	if (!reader)
		return -ENOMEM;
	mutex_init(&reader->lock);
	INIT_LIST_HEAD(&reader->lines);
	file->private_data = reader;
	return stream_open(inode, file);
}

static int kaev_records_release(struct inode *inode, struct file *file)
{
	struct kaev_reader *reader = file->private_data;

	kaev_free_lines(&reader->lines);
	mutex_destroy(&reader->lock);
	kfree(reader);
	return 0;
}

/* Moves the queue to lines; -EOVERFLOW (once) if records were dropped. */
static int kaev_take_queue(struct list_head *lines)
{
	unsigned long dropped;

	mutex_lock(&kaev_lock);
	dropped = kaev_dropped;
	if (dropped) {
		kaev_dropped = 0;
	} else {
		list_splice_tail_init(&kaev_queue, lines);
		kaev_nr_queued = 0;
		kaev_queued_bytes = 0;
	}
	mutex_unlock(&kaev_lock);
	if (dropped) {
		pr_err("%lu records dropped: more than %u lines or %u bytes were waiting\n", dropped,
		       KAEV_MAX_LINES, KAEV_MAX_BYTES);
		return -EOVERFLOW;
	}
	return 0;
}

static ssize_t kaev_records_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct kaev_reader *reader = file->private_data;
	struct kaev_line *line;
	size_t done = 0, n;
	ssize_t ret;

	mutex_lock(&reader->lock);
	if (list_empty(&reader->lines)) {
		ret = kaev_take_queue(&reader->lines);
		if (ret)
			goto out_unlock;
	}
	while (done < count && !list_empty(&reader->lines)) {
		line = list_first_entry(&reader->lines, struct kaev_line, node);
		n = min(count - done, line->len - reader->offset);
		if (copy_to_user(ubuf + done, line->text + reader->offset, n)) {
			ret = done ? done : -EFAULT;
			goto out_unlock;
		}
		done += n;
		reader->offset += n;
		if (reader->offset == line->len) {
			list_del(&line->node);
			kfree(line);
			reader->offset = 0;
		}
	}
	ret = done;
out_unlock:
	mutex_unlock(&reader->lock);
	return ret;
}

static const struct file_operations kaev_records_fops = {
	.owner = THIS_MODULE,
	.open = kaev_records_open,
	.read = kaev_records_read,
	.write = kaev_reset_write,
	.release = kaev_records_release,
};

static int __init kaev_init(void)
{
	int ret;

	kaev_dir = qe_test_dir_get();
	if (IS_ERR(kaev_dir))
		return PTR_ERR(kaev_dir);
	kaev_file_kaev = debugfs_create_file("kaev", 0644, kaev_dir, NULL, &kaev_fops);
	if (IS_ERR(kaev_file_kaev)) {
		ret = PTR_ERR(kaev_file_kaev);
		goto err_put_dir;
	}
	kaev_file_records = debugfs_create_file("records", 0644, kaev_dir, NULL, &kaev_records_fops);
	if (IS_ERR(kaev_file_records)) {
		ret = PTR_ERR(kaev_file_records);
		goto err_remove_kaev;
	}
	return 0;

err_remove_kaev:
	debugfs_remove(kaev_file_kaev);
err_put_dir:
	dput(kaev_dir);
	return ret;
}

/*
 * The users of the service are gone (they import its symbols); records they
 * never destroyed are freed with the queue.
 */
static void __exit kaev_exit(void)
{
	struct tevent *ev, *next;

	debugfs_remove(kaev_file_records);
	debugfs_remove(kaev_file_kaev);
	dput(kaev_dir);

	kaev_reset();
	list_for_each_entry_safe(ev, next, &kaev_live, node) {
		list_del(&ev->node);
		kaev_free_record(ev);
	}
	kaev_nr_live = 0;
}

module_init(kaev_init);
module_exit(kaev_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test world: event-reporting service recording written events for debugfs");
