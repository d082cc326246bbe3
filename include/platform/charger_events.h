/* SPDX-License-Identifier: GPL-2.0-only */
/* The charger driver's event chain and the payload its senders lay out. */
#pragma once

#include <platform/types.h>
#include <platform/declare.h>
#include <platform/notifier.h>

/* Payload of a charger event, laid out by the sender (little-endian).  The
 * receiver reads sender, adapter_id and master_ok only. */
struct dfs_chain_msg {
	const char *sender; /* sender's NUL-terminated name; may be null */
	s32 reserved0;
	s32 adapter_id; /* carried by event 1 */
	s32 reserved1;
	s32 master_ok; /* carried by event 10 */
};

static_assert(offsetof(dfs_chain_msg, sender) == 0, "dfs_chain_msg.sender at byte 0");
static_assert(offsetof(dfs_chain_msg, adapter_id) == 12, "dfs_chain_msg.adapter_id at byte 12");
static_assert(offsetof(dfs_chain_msg, master_ok) == 20, "dfs_chain_msg.master_ok at byte 20");
static_assert(sizeof(dfs_chain_msg) == 24, "dfs_chain_msg size");

extern "C" {
#include <platform/charger_events.syms>
}
