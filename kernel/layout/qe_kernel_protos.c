// SPDX-License-Identifier: GPL-2.0-only
/*
 * The prototypes the module's C++ declares from include/platform's *.syms
 * lists, held to the declarations of the kernel being built against (and,
 * for the module's peers, of the companions' qe_world.h, their one C
 * declaration): each list entry becomes a pointer of the list's type
 * initialised with the kernel's function, and incompatible pointer types
 * are an error here, whose message names both types at the list's line.
 * kCFI checks an indirect call against a hash of the callee's exact type
 * and modversions takes CRCs by name only, so nothing else would notice.
 * Compiled to assembly only, as the layout probe.
 *
 * Where the kernel has a macro or an inline, the entry is held to what the
 * module's C++ calls instead (qe_backend/symbols.h): kmalloc() to the
 * allocator's entry, mutex_lock() under lockdep to mutex_lock_nested(), and
 * might_sleep() to the glue's C wrapper, declared here as the glue defines
 * it.
 */
#include <linux/kernel.h>
#include <linux/kstrtox.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/power_supply.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/wait.h>

#include "qe_world.h"

#pragma GCC diagnostic error "-Wincompatible-pointer-types"

#define QE_PROTO(name, ret, params) static ret(*const qe_proto_##name) params __maybe_unused = &name;

#if IS_ENABLED(CONFIG_MEM_ALLOC_PROFILING)
void *qe_glue_kmalloc(size_t size, gfp_t flags);
#define QE_PROTO_kmalloc(name, ret, params) QE_PROTO(qe_glue_kmalloc, ret, params)
#elif defined(alloc_hooks)
#define QE_PROTO_kmalloc(name, ret, params) QE_PROTO(__kmalloc_noprof, ret, params)
#else
#define QE_PROTO_kmalloc(name, ret, params) QE_PROTO(__kmalloc, ret, params)
#endif

#ifdef CONFIG_DEBUG_LOCK_ALLOC
/* mutex_lock(lock) is mutex_lock_nested(lock, 0). */
#define QE_PROTO_mutex_lock(name, ret, params) QE_PROTO(mutex_lock_nested, ret, (struct mutex * lock, unsigned int subclass))
#else
#define QE_PROTO_mutex_lock QE_PROTO
#endif

void qe_glue_might_sleep(void);
#define QE_PROTO_might_sleep(name, ret, params) QE_PROTO(qe_glue_might_sleep, ret, params)

#include "qe_kernel_protos.inc"
