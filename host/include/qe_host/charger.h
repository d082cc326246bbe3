/* SPDX-License-Identifier: GPL-2.0-only */
// Host charger class: devices by name, each answering
// charger_dev_is_enabled() as it was told.
#pragma once

#include <platform/charger_class.h>

#include <string_view>

namespace qe::host {

enum class ChargerAnswer : u8 {
	kEnabled,  // fills true, yields 0
	kDisabled, // fills false, yields 0
	kFails,	   // fills nothing, yields -EINVAL
};

void charger_set(std::string_view name, ChargerAnswer answer); // creates if missing
void charger_remove(std::string_view name);

} // namespace qe::host
