// SPDX-License-Identifier: GPL-2.0
/*
 * The facts of the kernel being built against that the module's C++ code
 * needs but cannot take from the kernel's C headers: sizes and alignments of
 * the objects it holds by value, and the constants it passes.  Compiled to
 * assembly only (as the kernel's asm-offsets.c); the build turns the markers
 * into qe_kernel_layout.h, which changes with the configuration (lockdep
 * makes struct mutex larger).
 */
#include <linux/kbuild.h>
#include <linux/errno.h>
#include <linux/err.h>
#include <linux/gfp.h>
#include <linux/lockdep_types.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/numa.h>
#include <linux/power_supply.h>
#include <linux/sched.h>
#include <linux/wait.h>

int main(void);

int main(void)
{
	DEFINE(QE_K_SIZEOF_MUTEX, sizeof(struct mutex));
	DEFINE(QE_K_ALIGNOF_MUTEX, __alignof__(struct mutex));
	DEFINE(QE_K_SIZEOF_WAIT_QUEUE_HEAD, sizeof(struct wait_queue_head));
	DEFINE(QE_K_ALIGNOF_WAIT_QUEUE_HEAD, __alignof__(struct wait_queue_head));
	DEFINE(QE_K_SIZEOF_WAIT_QUEUE_ENTRY, sizeof(struct wait_queue_entry));
	DEFINE(QE_K_ALIGNOF_WAIT_QUEUE_ENTRY, __alignof__(struct wait_queue_entry));
	DEFINE(QE_K_SIZEOF_LOCK_CLASS_KEY, sizeof(struct lock_class_key));
	DEFINE(QE_K_ALIGNOF_LOCK_CLASS_KEY, __alignof__(struct lock_class_key));
	BLANK();
	DEFINE(QE_K_SIZEOF_GFP_T, sizeof(gfp_t));
	DEFINE(QE_K_GFP_KERNEL, (unsigned long)GFP_KERNEL);
	DEFINE(QE_K_TASK_INTERRUPTIBLE, TASK_INTERRUPTIBLE);
	DEFINE(QE_K_TASK_UNINTERRUPTIBLE, TASK_UNINTERRUPTIBLE);
	DEFINE(QE_K_NUMA_NO_NODE, NUMA_NO_NODE);
	DEFINE(QE_K_ENOENT, ENOENT);
	DEFINE(QE_K_EINTR, EINTR);
	DEFINE(QE_K_EIO, EIO);
	DEFINE(QE_K_ENOMEM, ENOMEM);
	DEFINE(QE_K_EBUSY, EBUSY);
	DEFINE(QE_K_EEXIST, EEXIST);
	DEFINE(QE_K_ENODEV, ENODEV);
	DEFINE(QE_K_EINVAL, EINVAL);
	DEFINE(QE_K_ERANGE, ERANGE);
	DEFINE(QE_K_ENODATA, ENODATA);
	DEFINE(QE_K_MAX_ERRNO, MAX_ERRNO);
	DEFINE(QE_K_NOTIFY_OK, NOTIFY_OK);
	BLANK();
	DEFINE(QE_K_SIZEOF_NOTIFIER_BLOCK, sizeof(struct notifier_block));
	OFFSET(QE_K_NOTIFIER_BLOCK_CALL, notifier_block, notifier_call);
	OFFSET(QE_K_NOTIFIER_BLOCK_NEXT, notifier_block, next);
	OFFSET(QE_K_NOTIFIER_BLOCK_PRIORITY, notifier_block, priority);
	BLANK();
	DEFINE(QE_K_SIZEOF_PROPVAL, sizeof(union power_supply_propval));
	DEFINE(QE_K_PSY_PROP_STATUS, POWER_SUPPLY_PROP_STATUS);
	DEFINE(QE_K_PSY_PROP_ONLINE, POWER_SUPPLY_PROP_ONLINE);
	DEFINE(QE_K_PSY_PROP_CYCLE_COUNT, POWER_SUPPLY_PROP_CYCLE_COUNT);
	DEFINE(QE_K_PSY_PROP_VOLTAGE_NOW, POWER_SUPPLY_PROP_VOLTAGE_NOW);
	DEFINE(QE_K_PSY_PROP_CAPACITY, POWER_SUPPLY_PROP_CAPACITY);
	DEFINE(QE_K_PSY_PROP_TEMP, POWER_SUPPLY_PROP_TEMP);
	DEFINE(QE_K_PSY_STATUS_CHARGING, POWER_SUPPLY_STATUS_CHARGING);
	DEFINE(QE_K_PSY_STATUS_NOT_CHARGING, POWER_SUPPLY_STATUS_NOT_CHARGING);
	DEFINE(QE_K_PSY_STATUS_FULL, POWER_SUPPLY_STATUS_FULL);
	DEFINE(QE_K_PSY_EVENT_PROP_CHANGED, PSY_EVENT_PROP_CHANGED);
	return 0;
}
