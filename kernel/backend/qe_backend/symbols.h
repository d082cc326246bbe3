/* Kernel backend: operations that are inline functions or macros in the
 * kernel's headers are the glue's out-of-line functions, under names of
 * their own: kmalloc() wraps the allocation-profiling macros, and with
 * lockdep mutex_lock() is a macro for mutex_lock_nested().
 *
 * In the test build (QE_KERNEL_TEST_HOOKS), the clock and the start-up steps
 * a test makes fail go through the glue's test hooks instead of the kernel:
 * a virtual clock that the test world sets, and one-shot failures of the
 * worker's creation and of the power-supply subscription.  The production
 * build calls the kernel for them directly. */
#pragma once

#define kmalloc qe_glue_kmalloc
#define mutex_lock qe_glue_mutex_lock

#ifdef QE_KERNEL_TEST_HOOKS
#define ktime_get qe_test_ktime_get
#define kthread_create_on_node qe_test_kthread_create_on_node
#define power_supply_reg_notifier qe_test_power_supply_reg_notifier
#endif
