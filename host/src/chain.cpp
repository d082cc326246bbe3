// SPDX-License-Identifier: GPL-2.0-only
// Host charger-event chain: a blocking notifier chain.  As the kernel's,
// subscribers are called in priority order (higher first, equal priorities
// in registration order) with the chain held for reading, so an
// unregistration waits for every call in progress to return; the call stops
// early at a result carrying NOTIFY_STOP_MASK (as a negative errno does).
#include <platform/charger_events.h>
#include <platform/errno.h>
#include <qe_host/chain.h>
#include <qe_host/platform.h>

#include "internal.h"
#include "rwsem.h"

#include <algorithm>
#include <vector>

namespace qe::host {
namespace {

constexpr int kNotifyStopMask = 0x8000;

// Shared while the subscribers are called, exclusive to change them.  A
// callback may block in the module's mutex meanwhile; a writer then waits,
// as in the kernel (a sleeping lock: rwsem.h).
internal::Rwsem g_chain;
std::vector<notifier_block *> g_subscribers QE_GUARDED_BY(g_chain);

} // namespace

int chain_notify(unsigned long event, const dfs_chain_msg *payload)
{
	internal::RwsemReader guard(g_chain);
	int ret = NOTIFY_DONE;
	for (notifier_block *nb : g_subscribers) {
		ret = nb->notifier_call(nb, event, const_cast<dfs_chain_msg *>(payload));
		if (ret & kNotifyStopMask)
			break;
	}
	return ret;
}

size_t chain_subscriber_count()
{
	internal::RwsemReader guard(g_chain);
	return g_subscribers.size();
}

namespace internal {

void chain_reset(const Options &)
{
	RwsemWriter guard(g_chain);
	g_subscribers.clear();
}

} // namespace internal
} // namespace qe::host

extern "C" int register_qe_charger_dfs_notifier(struct notifier_block *nb) noexcept
{
	using namespace qe::host;
	const char *misuse = nullptr;
	{
		internal::RwsemWriter guard(g_chain);
		if (internal::fault_hit(FaultPoint::kChainRegister))
			return -EINVAL;
		if (!nb || !nb->notifier_call) {
			misuse = "register_qe_charger_dfs_notifier() of a block without a callback";
		} else if (std::find(g_subscribers.begin(), g_subscribers.end(), nb) != g_subscribers.end()) {
			misuse = "register_qe_charger_dfs_notifier() of a block already registered";
		} else {
			auto at = std::find_if(
				g_subscribers.begin(), g_subscribers.end(),
				[nb](const notifier_block *other) { return nb->priority > other->priority; });
			g_subscribers.insert(at, nb);
			return 0;
		}
	}
	report_misuse("%s", misuse);
	return -EINVAL;
}

extern "C" int unregister_qe_charger_dfs_notifier(struct notifier_block *nb) noexcept
{
	using namespace qe::host;
	{
		internal::RwsemWriter guard(g_chain);
		auto it = std::find(g_subscribers.begin(), g_subscribers.end(), nb);
		if (it != g_subscribers.end()) {
			g_subscribers.erase(it);
			return 0;
		}
	}
	report_misuse("unregister_qe_charger_dfs_notifier() of a block that is not registered");
	return -ENOENT;
}
