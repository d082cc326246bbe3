/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel backend: operations that are inline functions or macros in the
 * kernel's headers become calls to the out-of-line functions they expand
 * to, made here, inline, from the module's own code: the kernel records the
 * return address of those calls (_RET_IP_) as the place a lock was taken or
 * memory allocated, so lockdep and KASAN reports, kmemleak and the slab's
 * own tracking name the module's function, not a wrapper.
 *   - mutex_lock(): with lockdep (CONFIG_DEBUG_LOCK_ALLOC) a macro for
 *     mutex_lock_nested(lock, 0); otherwise the kernel's own export.
 *   - kmalloc(): the allocator's entry for a size known only at run time,
 *     __kmalloc_noprof() (kernels with allocation profiling's hooks) or
 *     __kmalloc() (older ones).  With allocation profiling enabled, the
 *     glue's kmalloc() instead, so that the allocation has its tag.
 * The layout probe (qe_kernel_layout.h) says which applies.
 *
 * In the test build (QE_KERNEL_TEST_HOOKS), the clock, the start-up steps a
 * test makes fail and allocation failures go through the glue's test hooks:
 * a virtual clock that the test world sets, and one-shot failures of an
 * allocation, of the worker's creation and of the power-supply
 * subscription.  The production build calls the kernel for them directly. */
#pragma once

#include <qe_backend/kernel_types.h>

extern "C" {
#if QE_K_MUTEX_LOCK_NESTED
void mutex_lock_nested(struct mutex *lock, unsigned int subclass) noexcept;

[[gnu::always_inline]] static inline void qe_mutex_lock(struct mutex *lock) noexcept
	QE_ACQUIRE(lock) QE_NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock_nested(lock, 0);
}
#define mutex_lock qe_mutex_lock
#endif

#if QE_K_KMALLOC_ENTRY == 1
void *__kmalloc_noprof(size_t size, gfp_t flags) noexcept;
#define QE_KMALLOC_ENTRY __kmalloc_noprof
#elif QE_K_KMALLOC_ENTRY == 2
void *__kmalloc(size_t size, gfp_t flags) noexcept;
#define QE_KMALLOC_ENTRY __kmalloc
#else
void *qe_glue_kmalloc(size_t size, gfp_t flags) noexcept;
#define QE_KMALLOC_ENTRY qe_glue_kmalloc
#endif

#ifdef QE_KERNEL_TEST_HOOKS
bool qe_test_kmalloc_fails(void) noexcept;
#endif

[[gnu::always_inline]] static inline void *qe_kmalloc(size_t size, gfp_t flags) noexcept
{
#ifdef QE_KERNEL_TEST_HOOKS
	if (qe_test_kmalloc_fails())
		return nullptr;
#endif
	return QE_KMALLOC_ENTRY(size, flags);
}
#define kmalloc qe_kmalloc
}

/* might_sleep() is a macro of the kernel's: the glue's is C. */
#define might_sleep qe_glue_might_sleep

#ifdef QE_KERNEL_TEST_HOOKS
#define ktime_get qe_test_ktime_get
#define kthread_create_on_node qe_test_kthread_create_on_node
#define power_supply_reg_notifier qe_test_power_supply_reg_notifier
#endif
