// SPDX-License-Identifier: GPL-2.0-only
/*
 * The facts of the kernel being built against that the module's C++ code
 * needs but cannot take from the kernel's C headers: sizes and alignments of
 * the objects it holds by value, and the constants it passes.  Compiled to
 * assembly only (as the kernel's asm-offsets.c); the build turns the markers
 * into qe_kernel_layout.h, which changes with the configuration (lockdep
 * makes struct mutex larger).
 *
 * It also gives the type of each integer and time type the facade names, as
 * a code (QE_K_TYPE() below; kernel/backend/qe_facade_check.cpp has the C++
 * side), and whether each callback type through which the kernel calls the
 * module is the one the facade declares: under the kernel's control-flow
 * integrity an indirect call checks a hash of the callee's exact type, in
 * which long and long long differ.
 */
#include <linux/kbuild.h>
#include <linux/errno.h>
#include <linux/err.h>
#include <linux/gfp.h>
#include <linux/init.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/lockdep_types.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/numa.h>
#include <linux/power_supply.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/wait.h>

/* 0 for a type that is none of these. */
#define QE_K_TYPE(t)                                                                                   \
	_Generic((t)0, signed char: 1, unsigned char: 2, short: 3, unsigned short: 4, int: 5, unsigned int: 6, \
		 long: 7, unsigned long: 8, long long: 9, unsigned long long: 10, default: 0)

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
	/* How the module reaches mutex_lock() and kmalloc() (qe_backend/symbols.h). */
	DEFINE(QE_K_MUTEX_LOCK_NESTED, IS_ENABLED(CONFIG_DEBUG_LOCK_ALLOC));
#if IS_ENABLED(CONFIG_MEM_ALLOC_PROFILING)
	DEFINE(QE_K_KMALLOC_ENTRY, 0); /* the glue's kmalloc() */
#elif defined(alloc_hooks)
	DEFINE(QE_K_KMALLOC_ENTRY, 1); /* __kmalloc_noprof() */
#else
	DEFINE(QE_K_KMALLOC_ENTRY, 2); /* __kmalloc() */
#endif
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
	DEFINE(QE_K_TYPE_S8, QE_K_TYPE(s8));
	DEFINE(QE_K_TYPE_U8, QE_K_TYPE(u8));
	DEFINE(QE_K_TYPE_S16, QE_K_TYPE(s16));
	DEFINE(QE_K_TYPE_U16, QE_K_TYPE(u16));
	DEFINE(QE_K_TYPE_S32, QE_K_TYPE(s32));
	DEFINE(QE_K_TYPE_U32, QE_K_TYPE(u32));
	DEFINE(QE_K_TYPE_S64, QE_K_TYPE(s64));
	DEFINE(QE_K_TYPE_U64, QE_K_TYPE(u64));
	DEFINE(QE_K_TYPE_SIZE_T, QE_K_TYPE(size_t));
	DEFINE(QE_K_TYPE_UINTPTR_T, QE_K_TYPE(uintptr_t));
	DEFINE(QE_K_TYPE_KTIME_T, QE_K_TYPE(ktime_t));
	DEFINE(QE_K_TYPE_GFP_T, QE_K_TYPE(gfp_t));
	/* The callbacks, with the types the facade gives them. */
	DEFINE(QE_K_NOTIFIER_FN_IS_FACADES,
	       __builtin_types_compatible_p(notifier_fn_t, int (*)(struct notifier_block *, unsigned long, void *)));
	DEFINE(QE_K_KTHREAD_CREATE_IS_FACADES,
	       __builtin_types_compatible_p(__typeof__(&kthread_create_on_node),
					    struct task_struct *(*)(int (*)(void *), void *, int, const char *, ...)));
	DEFINE(QE_K_INITCALL_IS_FACADES, __builtin_types_compatible_p(initcall_t, int (*)(void)));
	DEFINE(QE_K_EXITCALL_IS_FACADES, __builtin_types_compatible_p(exitcall_t, void (*)(void)));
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
