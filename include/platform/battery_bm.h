/* SPDX-License-Identifier: GPL-2.0-only */
/* Driver data of the "battery" supply, owned by the battery driver.  Only the
 * two members this module reads are described; their byte offsets are the
 * binding part and are pinned below. */
#pragma once

#include <platform/types.h>

struct battery_gauge {
	u8 opaque0[1500];
	s32 raw_soc; /* gauge's raw state of charge */
};

struct battery_bm {
	u8 opaque0[312];
	struct battery_gauge *gauge; /* may be null */
};

static_assert(offsetof(battery_bm, gauge) == 312, "bm->gauge lives at byte 312");
static_assert(offsetof(battery_gauge, raw_soc) == 1500, "gauge->raw_soc lives at byte 1500");
