// SPDX-License-Identifier: GPL-2.0-only
/*
 * The platform interface (include/platform/) on the real kernel: the
 * out-of-line equivalents of what the kernel has only as inline functions or
 * macros (where the module cannot call the function they expand to itself:
 * see kernel/backend/qe_backend/symbols.h), the supply's name, and in the
 * test build (QE_KERNEL_TEST_HOOKS) the test hooks: the virtual clock and
 * the one-shot failures that the test world (qe_world) arms.
 *
 * Everything else the module calls is the kernel's own export, called
 * directly.  Nothing here keeps state.
 */
#include <linux/bitops.h>
#include <linux/atomic.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/power_supply.h>
#include <linux/slab.h>

#ifdef QE_KERNEL_TEST_HOOKS
#include <qe_world.h>
#endif

/* Declared for the C++ side in kernel/backend/qe_backend/. */
void *qe_glue_kmalloc(size_t size, gfp_t flags);
void qe_glue_might_sleep(void);
void qe_glue_set_bit(long nr, volatile unsigned long *addr);
void qe_glue_clear_bit(long nr, volatile unsigned long *addr);
int qe_glue_atomic_cmpxchg(atomic_t *v, int old, int new_value);
const char *qe_psy_name(const struct power_supply *psy);

/* Only with allocation profiling, whose kmalloc() tags each call site. */
void *qe_glue_kmalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags);
}

/* The report (with CONFIG_DEBUG_ATOMIC_SLEEP) names this line; its stack, the
 * module's caller. */
void qe_glue_might_sleep(void)
{
	might_sleep();
}

void qe_glue_set_bit(long nr, volatile unsigned long *addr)
{
	set_bit(nr, addr);
}

void qe_glue_clear_bit(long nr, volatile unsigned long *addr)
{
	clear_bit(nr, addr);
}

int qe_glue_atomic_cmpxchg(atomic_t *v, int old, int new_value)
{
	return atomic_cmpxchg(v, old, new_value);
}

const char *qe_psy_name(const struct power_supply *psy)
{
	return psy->desc->name;
}

#ifdef QE_KERNEL_TEST_HOOKS
bool qe_test_kmalloc_fails(void);
ktime_t qe_test_ktime_get(void);
struct task_struct *qe_test_kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						   const char namefmt[], ...) __printf(4, 5);
int qe_test_power_supply_reg_notifier(struct notifier_block *nb);

bool qe_test_kmalloc_fails(void)
{
	return qe_world_fail_take(QE_WORLD_FAIL_ALLOC);
}

ktime_t qe_test_ktime_get(void)
{
	return qe_world_ktime_get();
}

struct task_struct *qe_test_kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						   const char namefmt[], ...)
{
	char name[TASK_COMM_LEN];
	va_list args;

	if (qe_world_fail_take(QE_WORLD_FAIL_THREAD))
		return ERR_PTR(-ENOMEM);
	va_start(args, namefmt);
	vsnprintf(name, sizeof(name), namefmt, args);
	va_end(args);
	return kthread_create_on_node(threadfn, data, node, "%s", name);
}

int qe_test_power_supply_reg_notifier(struct notifier_block *nb)
{
	if (qe_world_fail_take(QE_WORLD_FAIL_PSY))
		return -ENOMEM;
	return power_supply_reg_notifier(nb);
}
#endif
