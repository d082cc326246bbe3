// SPDX-License-Identifier: GPL-2.0-only
/* Pins every constant, layout and type the facade (include/platform/) states
 * on behalf of the kernel against the kernel being built against, as
 * qe_kernel_layout.h reports them.  Compiles to an empty object; a mismatch
 * stops the build. */
#include <platform/atomic.h>
#include <platform/charger_events.h>
#include <platform/kernel.h>
#include <platform/notifier.h>
#include <platform/power_supply.h>

#include "module/qe_smart_chg.h"

/* Type identity without the standard library: the codes of the layout
 * probe's QE_K_TYPE(), and exact sameness of two types. */
template <class T> struct qe_type_code {
	static constexpr int value = 0;
};
#define QE_TYPE_CODE(type, code)                   \
	template <> struct qe_type_code<type> {    \
		static constexpr int value = code; \
	}
QE_TYPE_CODE(signed char, 1);
QE_TYPE_CODE(unsigned char, 2);
QE_TYPE_CODE(short, 3);
QE_TYPE_CODE(unsigned short, 4);
QE_TYPE_CODE(int, 5);
QE_TYPE_CODE(unsigned int, 6);
QE_TYPE_CODE(long, 7);
QE_TYPE_CODE(unsigned long, 8);
QE_TYPE_CODE(long long, 9);
QE_TYPE_CODE(unsigned long long, 10);

template <class A, class B> struct qe_same {
	static constexpr bool value = false;
};
template <class A> struct qe_same<A, A> {
	static constexpr bool value = true;
};
/* A function type without its noexcept, which the type hash leaves out. */
template <class F> struct qe_plain_fn {
	using type = F;
};
template <class R, class... A> struct qe_plain_fn<R(A...) noexcept> {
	using type = R(A...);
};
template <class R, class... A> struct qe_plain_fn<R(A..., ...) noexcept> {
	using type = R(A..., ...);
};

#define QE_PIN_TYPE(type, code) \
	static_assert(qe_type_code<type>::value != 0 && qe_type_code<type>::value == (code), #type " is the kernel's")
QE_PIN_TYPE(s8, QE_K_TYPE_S8);
QE_PIN_TYPE(u8, QE_K_TYPE_U8);
QE_PIN_TYPE(s16, QE_K_TYPE_S16);
QE_PIN_TYPE(u16, QE_K_TYPE_U16);
QE_PIN_TYPE(s32, QE_K_TYPE_S32);
QE_PIN_TYPE(u32, QE_K_TYPE_U32);
QE_PIN_TYPE(s64, QE_K_TYPE_S64);
QE_PIN_TYPE(u64, QE_K_TYPE_U64);
QE_PIN_TYPE(size_t, QE_K_TYPE_SIZE_T);
QE_PIN_TYPE(uintptr_t, QE_K_TYPE_UINTPTR_T);
QE_PIN_TYPE(ktime_t, QE_K_TYPE_KTIME_T);
QE_PIN_TYPE(gfp_t, QE_K_TYPE_GFP_T);

/* What the kernel calls through a pointer: the facade's types, and the
 * kernel's are the same (the probe compares its side). */
static_assert(qe_same<notifier_fn_t, int (*)(notifier_block *, unsigned long, void *)>::value &&
		      QE_K_NOTIFIER_FN_IS_FACADES,
	      "notifier callbacks have the kernel's type");
static_assert(qe_same<qe_plain_fn<decltype(kthread_create_on_node)>::type,
		      task_struct *(int (*)(void *), void *, int, const char *, ...)>::value &&
		      QE_K_KTHREAD_CREATE_IS_FACADES,
	      "thread functions have the kernel's type");
static_assert(qe_same<qe_plain_fn<decltype(init_module)>::type, int()>::value && QE_K_INITCALL_IS_FACADES,
	      "init_module has the type of the kernel's initcall_t");
static_assert(qe_same<qe_plain_fn<decltype(cleanup_module)>::type, void()>::value && QE_K_EXITCALL_IS_FACADES,
	      "cleanup_module has the type of the kernel's exitcall_t");

static_assert(TASK_INTERRUPTIBLE == QE_K_TASK_INTERRUPTIBLE, "TASK_INTERRUPTIBLE");
static_assert(TASK_UNINTERRUPTIBLE == QE_K_TASK_UNINTERRUPTIBLE, "TASK_UNINTERRUPTIBLE");
static_assert(NUMA_NO_NODE == QE_K_NUMA_NO_NODE, "NUMA_NO_NODE");
static_assert(ENOENT == QE_K_ENOENT && EINTR == QE_K_EINTR && EIO == QE_K_EIO && ENOMEM == QE_K_ENOMEM &&
		      EBUSY == QE_K_EBUSY && EEXIST == QE_K_EEXIST && ENODEV == QE_K_ENODEV && EINVAL == QE_K_EINVAL &&
		      ERANGE == QE_K_ERANGE && ENODATA == QE_K_ENODATA,
	      "error numbers");
static_assert(MAX_ERRNO == QE_K_MAX_ERRNO, "MAX_ERRNO");
static_assert(NOTIFY_OK == QE_K_NOTIFY_OK, "NOTIFY_OK");

static_assert(sizeof(notifier_block) == QE_K_SIZEOF_NOTIFIER_BLOCK &&
		      offsetof(notifier_block, notifier_call) == QE_K_NOTIFIER_BLOCK_CALL &&
		      offsetof(notifier_block, next) == QE_K_NOTIFIER_BLOCK_NEXT &&
		      offsetof(notifier_block, priority) == QE_K_NOTIFIER_BLOCK_PRIORITY,
	      "struct notifier_block has the kernel's layout");

static_assert(sizeof(power_supply_propval) == QE_K_SIZEOF_PROPVAL, "union power_supply_propval");
static_assert(POWER_SUPPLY_PROP_STATUS == QE_K_PSY_PROP_STATUS && POWER_SUPPLY_PROP_ONLINE == QE_K_PSY_PROP_ONLINE &&
		      POWER_SUPPLY_PROP_CYCLE_COUNT == QE_K_PSY_PROP_CYCLE_COUNT &&
		      POWER_SUPPLY_PROP_VOLTAGE_NOW == QE_K_PSY_PROP_VOLTAGE_NOW &&
		      POWER_SUPPLY_PROP_CAPACITY == QE_K_PSY_PROP_CAPACITY &&
		      POWER_SUPPLY_PROP_TEMP == QE_K_PSY_PROP_TEMP,
	      "power-supply property numbers");
static_assert(POWER_SUPPLY_STATUS_CHARGING == QE_K_PSY_STATUS_CHARGING &&
		      POWER_SUPPLY_STATUS_NOT_CHARGING == QE_K_PSY_STATUS_NOT_CHARGING &&
		      POWER_SUPPLY_STATUS_FULL == QE_K_PSY_STATUS_FULL,
	      "power-supply status values");
static_assert(PSY_EVENT_PROP_CHANGED == QE_K_PSY_EVENT_PROP_CHANGED, "PSY_EVENT_PROP_CHANGED");
