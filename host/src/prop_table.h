/* SPDX-License-Identifier: GPL-2.0-only */
// The property table of a host power supply (power_supply.cpp).
#pragma once

#include <platform/power_supply.h>

#include <array>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace qe::host::internal {

// A supply's properties, the way a driver answers from a table of its
// own: each property of the platform's list has a slot and a bit saying the
// supply has it, so a read is a look-up of the slot, one test and one load;
// any other number (none the module reads) is kept in a few pairs searched
// in place.  A supply's table takes 28 bytes and the pairs.
class PropTable {
public:
	void set(int prop, std::optional<int> value)
	{
		if (const int slot = slot_of(prop); slot >= 0) {
			const u8 bit = static_cast<u8>(1u << slot);
			if (value) {
				values_[static_cast<size_t>(slot)] = *value;
				present_ |= bit;
			} else {
				present_ &= static_cast<u8>(~bit);
			}
			return;
		}
		for (auto it = others_.begin(); it != others_.end(); ++it) {
			if (it->first != prop)
				continue;
			if (value)
				it->second = *value;
			else
				others_.erase(it);
			return;
		}
		if (value)
			others_.emplace_back(prop, *value);
	}
	// The value, or null when the supply does not have the property.
	const int *find(int prop) const
	{
		if (const int slot = slot_of(prop); slot >= 0)
			return (present_ >> slot) & 1 ? &values_[static_cast<size_t>(slot)] : nullptr;
		for (const auto &entry : others_)
			if (entry.first == prop)
				return &entry.second;
		return nullptr;
	}

private:
	static constexpr int kListed[] = {
		POWER_SUPPLY_PROP_STATUS,      POWER_SUPPLY_PROP_ONLINE,   POWER_SUPPLY_PROP_CYCLE_COUNT,
		POWER_SUPPLY_PROP_VOLTAGE_NOW, POWER_SUPPLY_PROP_CAPACITY, POWER_SUPPLY_PROP_TEMP,
	};
	static constexpr int kSlots = static_cast<int>(std::size(kListed));
	static_assert(kSlots <= 8, "one bit of present_ a slot");
	// The slot of each property number below 64, -1 for none.
	static constexpr std::array<s8, 64> kSlotOf = [] {
		std::array<s8, 64> table{};
		table.fill(-1);
		for (int i = 0; i < kSlots; ++i)
			table[static_cast<size_t>(kListed[i])] = static_cast<s8>(i);
		return table;
	}();
	static int slot_of(int prop)
	{
		return static_cast<unsigned>(prop) < kSlotOf.size() ? kSlotOf[static_cast<size_t>(prop)] : -1;
	}

	u8 present_ = 0;
	std::array<int, kSlots> values_{};
	std::vector<std::pair<int, int>> others_;
};

} // namespace qe::host::internal
