/* SPDX-License-Identifier: GPL-2.0-only */
// Host battery driver: the driver data of the "battery" supply, laid out as
// the battery driver lays it out (gauge pointer at byte 312, raw_soc at byte
// 1500 of the gauge record).
#pragma once

#include <platform/battery_bm.h>

namespace qe::host {

void battery_bm_absent();		 // "battery" has no driver data
void battery_bm_without_gauge();	 // data present, gauge pointer null
void battery_bm_with_gauge(s32 raw_soc); // data present with a gauge

} // namespace qe::host
