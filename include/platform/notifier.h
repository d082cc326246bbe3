/* SPDX-License-Identifier: GPL-2.0-only */
/* Notifier blocks: a record holding a callback, as the kernel's. */
#pragma once

#include <platform/types.h>

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};

static_assert(offsetof(notifier_block, notifier_call) == 0 && offsetof(notifier_block, next) == 8 &&
		      offsetof(notifier_block, priority) == 16 && sizeof(notifier_block) == 24,
	      "notifier_block must keep the kernel's layout");
