/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the test world's companion modules export (to the module's test glue
 * and to the module itself), and the small helpers all of them use for their
 * control files under /sys/kernel/debug/qe_test/.
 */
#ifndef QE_WORLD_H
#define QE_WORLD_H

#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/debugfs.h>
#include <linux/err.h>
#include <linux/ktime.h>
#include <linux/notifier.h>
#include <linux/slab.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>

/* --- qe_world: hooks of the test glue ------------------------------------- */

/* Virtual monotonic clock, ns, as set through debugfs "clock". */
ktime_t qe_world_ktime_get(void);
/* Fault points of the test glue; yields true once after `fail` armed it. */
enum qe_world_fail { QE_WORLD_FAIL_ALLOC = 1, QE_WORLD_FAIL_THREAD, QE_WORLD_FAIL_PSY };
bool qe_world_fail_take(enum qe_world_fail point);

/* --- qe_world: for the concurrent run ------------------------------------- */

/* A command of debugfs "psy" (its text as written there); 0 or -errno. */
int qe_world_psy_command(const char *cmd);
/*
 * Sets PROP=VALUE words on a registered supply and notifies at once: no
 * wait for earlier notifications, which may so be merged.  Any thread.
 */
int qe_world_psy_change_now(const char *name, const char *props);
/* Once no thread changes supplies: waits until all changes were delivered. */
void qe_world_flush(void);
/* Waits (bounded) until all was delivered and the module's worker sleeps. */
int qe_world_wait_idle(void);
void qe_world_clock_advance(s64 ns);

/* --- kaev: the event-reporting service ------------------------------------ */

struct tevent;
struct tevent *cdev_tevent_alloc(s32 code);
int cdev_tevent_add_str(struct tevent *ev, const char *key, const char *value);
int cdev_tevent_add_int(struct tevent *ev, const char *key, s64 value);
int cdev_tevent_write(struct tevent *ev);
void cdev_tevent_destroy(struct tevent *ev);
/*
 * Called with each record queued, under the service's lock, with its JSON
 * line (no line end); NULL: none.  The hook must not call the service.
 */
typedef void (*kaev_record_hook_t)(const char *json, size_t len);
void kaev_set_record_hook(kaev_record_hook_t hook);

/* --- qe_logtap: the concurrent run's ordered account ---------------------- */

void qe_logtap_arm(void);
unsigned long qe_logtap_disarm(void); /* entries lost for want of room */
void qe_logtap_add(const char *fmt, ...) __printf(1, 2);
void qe_logtap_add_text(const char *prefix, const char *text, size_t len);

/* --- charger_class: charger devices and the charger-event chain ----------- */

struct charger_device;
struct charger_device *get_charger_by_name(const char *name);
int charger_dev_is_enabled(struct charger_device *chg_dev, bool *en);
int register_qe_charger_dfs_notifier(struct notifier_block *nb);
int unregister_qe_charger_dfs_notifier(struct notifier_block *nb);
/* Raises an event on the chain (payload may be NULL): the chain's result. */
int qe_charger_chain_raise(unsigned long event, void *payload);

/* Payload of a charger event as its senders lay it out (little-endian). */
struct dfs_chain_msg {
	const char *sender; /* NUL-terminated; may be NULL */
	s32 reserved0;
	s32 adapter_id;
	s32 reserved1;
	s32 master_ok;
};

static_assert(offsetof(struct dfs_chain_msg, sender) == 0);
static_assert(offsetof(struct dfs_chain_msg, adapter_id) == 12);
static_assert(offsetof(struct dfs_chain_msg, master_ok) == 20);
static_assert(sizeof(struct dfs_chain_msg) == 24);

/* --- Control-file helpers of the companions ------------------------------- */

#define QE_TEST_DIR "qe_test"
/* Longest control command accepted, in bytes. */
#define QE_CMD_MAX 256

/*
 * The shared debugfs directory, with a reference the caller drops with
 * dput().  The first companion to load creates it; it is never removed (each
 * companion removes only its own files), so whatever order the companions
 * load and unload in, no companion is left holding a removed dentry.  A
 * companion loading at the same time may win the creation: look it up again.
 */
static inline struct dentry *qe_test_dir_get(void)
{
	struct dentry *dir;
	int attempt;

	for (attempt = 0; attempt < 2; attempt++) {
		dir = debugfs_lookup(QE_TEST_DIR, NULL);
		if (dir)
			return dir;
		dir = debugfs_create_dir(QE_TEST_DIR, NULL);
		if (!IS_ERR(dir))
			return dget(dir);
		if (PTR_ERR(dir) != -EEXIST)
			return dir;
	}
	return ERR_PTR(-EEXIST);
}

/*
 * One control command from a write(): a NUL-terminated copy without its one
 * optional trailing newline, to be kfree()d.  -EINVAL for an empty or
 * overlong write or one holding a NUL byte or another newline (which
 * kstrto*() would let pass at the end of a number).
 */
static inline char *qe_cmd_copy(const char __user *ubuf, size_t count)
{
	char *cmd;

	if (!count || count > QE_CMD_MAX)
		return ERR_PTR(-EINVAL);
	cmd = memdup_user_nul(ubuf, count);
	if (IS_ERR(cmd))
		return cmd;
	if (cmd[count - 1] == '\n')
		cmd[--count] = '\0';
	if (strlen(cmd) != count || strchr(cmd, '\n')) {
		kfree(cmd);
		return ERR_PTR(-EINVAL);
	}
	return cmd;
}

/* A write of a file that takes no command but `reset`: runs reset(). */
static inline ssize_t qe_cmd_reset_only(const char __user *ubuf, size_t count, void (*reset)(void))
{
	char *cmd = qe_cmd_copy(ubuf, count);

	if (IS_ERR(cmd))
		return PTR_ERR(cmd);
	if (strcmp(cmd, "reset")) {
		pr_err("bad command for this file (only `reset`)\n");
		kfree(cmd);
		return -EINVAL;
	}
	kfree(cmd);
	reset();
	return count;
}

/* The next space-separated word of a command, or NULL after the last. */
static inline char *qe_cmd_word(char **cursor)
{
	char *word;

	do {
		word = strsep(cursor, " ");
	} while (word && !*word);
	return word;
}

#endif /* QE_WORLD_H */
