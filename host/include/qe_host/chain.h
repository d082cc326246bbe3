/* SPDX-License-Identifier: GPL-2.0-only */
// Host side of the charger driver's event chain: the charger side (a test,
// the simulator) calls every subscriber with an event and a payload.
#pragma once

#include <platform/charger_events.h>

namespace qe::host {

// Calls the subscribers in registration order; yields the last callback's
// result, NOTIFY_DONE when there is none.
int chain_notify(unsigned long event, const dfs_chain_msg *payload);
size_t chain_subscriber_count();
// Registration is refused (-EINVAL) with fail_next(FaultPoint::kChainRegister,
// n) (fault.h).

} // namespace qe::host
