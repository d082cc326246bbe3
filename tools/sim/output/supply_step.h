/* SPDX-License-Identifier: GPL-2.0-only */
// What a supply step changes in the picture of a run that --plot and
// --report draw: the battery's temperature and status, and which charger is
// plugged in.
#pragma once

#include <sim/replay/step.h>

#include <qe_dfs_vocab.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qe::sim {

// The supplies whose online property means the charger is plugged in.
inline constexpr std::string_view kChargerSupplies[] = {QE_DFS_CHARGER_PSYS};
inline constexpr std::string_view kBatterySupply = QE_DFS_PSY_BATTERY;

// Hands what `step` changes to `on`, property by property in the step's
// order: on.temp(reading), nullopt for a reading that is not there;
// on.status(present, value); on.charger(index in kChargerSupplies, online).
// A removed battery is a missing reading and no status, a removed charger
// one unplugged; other steps and supplies change none of it.
template <typename On> void visit_supply_step(const Step &step, On &&on)
{
	std::size_t charger = std::size(kChargerSupplies);
	for (std::size_t i = 0; i < std::size(kChargerSupplies); ++i)
		if (step.supply == kChargerSupplies[i]) {
			charger = i;
			break;
		}
	const bool battery = step.supply == kBatterySupply;
	switch (step.kind) {
	case StepKind::kSet:
	case StepKind::kChange:
		if (battery) {
			for (const PropValue &p : step.props) {
				if (p.prop == Prop::kTemp)
					on.temp(p.value);
				else if (p.prop == Prop::kStatus)
					on.status(p.value.has_value(), p.value.value_or(0));
			}
		} else if (charger < std::size(kChargerSupplies)) {
			for (const PropValue &p : step.props)
				if (p.prop == Prop::kOnline)
					on.charger(charger, p.value && *p.value != 0);
		}
		break;
	case StepKind::kRemove:
		if (battery) {
			on.temp(std::optional<std::int32_t>());
			on.status(false, 0);
		} else if (charger < std::size(kChargerSupplies)) {
			on.charger(charger, false);
		}
		break;
	default:
		break;
	}
}

} // namespace qe::sim
