/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel core services: log, memory, mutex, wait queues, kernel threads,
 * clock and text helpers.
 *
 * The layouts of struct mutex, struct wait_queue_head,
 * struct wait_queue_entry and struct lock_class_key, and the allocation flag
 * values (gfp_t, GFP_KERNEL), come from the build's backend (qe_backend/):
 * the module holds those objects by value and never looks inside them.  The
 * backend may also map an operation that is inline or a macro in its kernel
 * onto an out-of-line equivalent of its own.
 */
#pragma once

#include <platform/types.h>
#include <platform/compiler.h>
#include <platform/declare.h>
#include <platform/errno.h>
#include <qe_backend/kernel_types.h>

/* Log levels, as the kernel's KERN_* prefixes. */
#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_INFO KERN_SOH "6"

#define pr_err(fmt, ...) _printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) _printk(KERN_INFO fmt, ##__VA_ARGS__)

/* Pointer-encoded errors. */
static inline void *ERR_PTR(long error)
{
	return (void *)error;
}
static inline long PTR_ERR(const void *ptr)
{
	return (long)ptr;
}
static inline bool IS_ERR(const void *ptr)
{
	return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO;
}
static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR(ptr);
}

/* Task states used with wait queues. */
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define NUMA_NO_NODE (-1)

/* Opaque: the platform's thread record. */
struct task_struct;

extern "C" {
#include <platform/kernel.syms>

int _printk(const char *fmt, ...) noexcept __printf(1, 2);
void mutex_lock(struct mutex *lock) noexcept QE_ACQUIRE(lock);
void mutex_unlock(struct mutex *lock) noexcept QE_RELEASE(lock);
int scnprintf(char *buf, size_t size, const char *fmt, ...) noexcept __printf(3, 4);
}

/* wake_up_interruptible(): wake one exclusive interruptible sleeper. */
static inline void wake_up_interruptible(struct wait_queue_head *wq_head)
{
	__wake_up(wq_head, TASK_INTERRUPTIBLE, 1, nullptr);
}
