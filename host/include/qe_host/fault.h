/* SPDX-License-Identifier: GPL-2.0-only */
// Fault injection: the host services' calls a test can make fail, each a
// point with a count of the calls still to fail.  Every point is cleared by
// the session set-up and teardown.
#pragma once

namespace qe::host {

enum class FaultPoint {
	kKmalloc,	 // kmalloc() yields null
	kKthreadCreate,	 // kthread_create_on_node() yields ERR_PTR(-ENOMEM)
	kChainRegister,	 // register_qe_charger_dfs_notifier() yields -EINVAL
	kPsyRegNotifier, // power_supply_reg_notifier() yields -EINVAL
	kTeventAlloc,	 // cdev_tevent_alloc() yields null
};

inline constexpr unsigned kFailAlways = ~0u;

// The next n calls at `point` fail (kFailAlways: every call until
// fail_next(point, 0)); replaces what was pending there.
void fail_next(FaultPoint point, unsigned n);
// Calls still to fail at `point` (kFailAlways while it always fails).
unsigned fail_pending(FaultPoint point);

} // namespace qe::host
