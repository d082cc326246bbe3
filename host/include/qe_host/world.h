/* SPDX-License-Identifier: GPL-2.0-only */
// The phone the module meets when it starts: the supplies it looks up by
// name, the battery's driver data and the charger device, set up in one
// call.  Tests, the benchmark and the simulator all begin from a World.
#pragma once

#include <platform/power_supply.h>
#include <qe_host/charger.h>

#include <optional>

namespace qe::host {

// "primary_chg": the charger supply, whose online property tells whether a
// charger is plugged in.
struct ChargerSupply {
	int online = 1;
	int status = POWER_SUPPLY_STATUS_CHARGING;
};

// "battery".
struct BatterySupply {
	int status = POWER_SUPPLY_STATUS_CHARGING;
	int temp = 250;		    // tenths of a degree Celsius
	int capacity = 60;	    // percent
	int voltage_uv = 4'000'000; // microvolts
	int cycle_count = 299;
};

// The defaults are a phone with its charger plugged in and charging, the
// battery at 25.0 degC and 60 %; std::nullopt leaves a supply out.
struct World {
	std::optional<ChargerSupply> primary_chg = ChargerSupply{};
	std::optional<int> usb_online = 1; // "usb"
	std::optional<int> bms_temp = 320; // "bms": the board, tenths of a degree Celsius
	std::optional<BatterySupply> battery = BatterySupply{};
	s32 raw_soc = 58;				 // the battery's driver data, with a gauge reading this
	ChargerAnswer charger = ChargerAnswer::kEnabled; // the charger device "primary_chg"
};

// Creates the world's supplies with their properties (no change
// notification goes out), then sets the battery's driver data and the
// charger device.  A supply the world leaves out is not touched.
void world_set_up(const World &world = {});

} // namespace qe::host
