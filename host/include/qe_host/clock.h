/* SPDX-License-Identifier: GPL-2.0-only */
// Virtual monotonic clock behind ktime_get(): moves only when told.
#pragma once

#include <platform/types.h>

namespace qe::host {

ktime_t clock_now_ns();
// Both report misuse (and leave the clock alone) if time would go back or
// reach 0 or below.
void clock_set_ns(ktime_t now_ns);
void clock_advance_ns(ktime_t delta_ns);

} // namespace qe::host
