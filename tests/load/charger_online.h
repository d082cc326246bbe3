/* SPDX-License-Identifier: GPL-2.0-only */
// The module's charger state as the stress tests read it at an idle point
// (Trace::idle(), tools/stress/stress_trace.h): through its shared state,
// a symbol of the loaded object.
#pragma once

#include <qe_host/loader.h>

#include <core/qe_dfs_info.h>

#include <cstdint>
#include <optional>

namespace qe::test::stress {

// The module's charger_online as it is now, read through its dfs_info (a
// symbol of the loaded object), for Trace::idle(); nullopt while the module
// holds no state (a failed load).  Only while nothing runs in the module.
inline std::optional<std::int32_t> charger_online(const host::LoadedModule &module)
{
	const auto *info = static_cast<qe_dfs_info *const *>(module.symbol("dfs_info"));
	if (!info || !*info)
		return std::nullopt;
	return *static_cast<const volatile s32 *>(&(*info)->charger_online);
}

} // namespace qe::test::stress
