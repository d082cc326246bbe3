/* SPDX-License-Identifier: GPL-2.0-only */
// The default world: what a capture does not show, when no --world is given.
// Defined once here; the replay's world lines and the words of --help and of
// the man page are made from it.
#pragma once

#include <string>

namespace qe::sim {

// Every supply the module looks up by name, the charger unplugged, the board
// at 25.0 degC: the charger's supply (offline, discharging) and the charger
// device of the same name (charging enabled), the battery's supply at this
// temperature, and the battery driver data with a gauge at this raw_soc.
inline constexpr const char *kWorldCharger = "primary_chg";
inline constexpr const char *kWorldBattery = "bms";
inline constexpr int kWorldBatteryTemp_dC = 250;
inline constexpr int kWorldRawSoc = 0;

// The world as the lines of a --world file.
const std::string &default_world_lines();
// The world in --world's --help text, broken as the help is.
const char *default_world_help();
// The world in --world's man page paragraph (roff).
const char *default_world_man();

} // namespace qe::sim
