/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel backend: the kernel objects the module holds by value, as opaque
 * storage with the size and alignment the kernel being built against gives
 * them (qe_kernel_layout.h, generated from that kernel's headers and
 * configuration at build time), and its allocation flags.  The module never
 * looks inside these objects; only the kernel's functions do. */
#pragma once

#include <platform/compiler.h>
#include <platform/types.h>
#include <qe_kernel_layout.h>

struct lock_class_key {
	alignas(QE_K_ALIGNOF_LOCK_CLASS_KEY) unsigned char opaque[QE_K_SIZEOF_LOCK_CLASS_KEY];
};

struct QE_CAPABILITY("mutex") mutex {
	alignas(QE_K_ALIGNOF_MUTEX) unsigned char opaque[QE_K_SIZEOF_MUTEX];
};

struct wait_queue_head {
	alignas(QE_K_ALIGNOF_WAIT_QUEUE_HEAD) unsigned char opaque[QE_K_SIZEOF_WAIT_QUEUE_HEAD];
};
typedef struct wait_queue_head wait_queue_head_t;

struct wait_queue_entry {
	alignas(QE_K_ALIGNOF_WAIT_QUEUE_ENTRY) unsigned char opaque[QE_K_SIZEOF_WAIT_QUEUE_ENTRY];
};

static_assert(sizeof(lock_class_key) == QE_K_SIZEOF_LOCK_CLASS_KEY &&
		      alignof(lock_class_key) == QE_K_ALIGNOF_LOCK_CLASS_KEY,
	      "struct lock_class_key has the kernel's layout");
static_assert(sizeof(mutex) == QE_K_SIZEOF_MUTEX && alignof(mutex) == QE_K_ALIGNOF_MUTEX,
	      "struct mutex has the kernel's layout");
static_assert(sizeof(wait_queue_head) == QE_K_SIZEOF_WAIT_QUEUE_HEAD &&
		      alignof(wait_queue_head) == QE_K_ALIGNOF_WAIT_QUEUE_HEAD,
	      "struct wait_queue_head has the kernel's layout");
static_assert(sizeof(wait_queue_entry) == QE_K_SIZEOF_WAIT_QUEUE_ENTRY &&
		      alignof(wait_queue_entry) == QE_K_ALIGNOF_WAIT_QUEUE_ENTRY,
	      "struct wait_queue_entry has the kernel's layout");

/* Allocation flags. */
typedef unsigned int gfp_t;
static_assert(sizeof(gfp_t) == QE_K_SIZEOF_GFP_T, "gfp_t has the kernel's width");
#define GFP_KERNEL ((gfp_t)QE_K_GFP_KERNEL)
