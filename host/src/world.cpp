// SPDX-License-Identifier: GPL-2.0-only
// The phone the module meets when it starts (see qe_host/world.h): a World
// carried out on the power-supply class, the battery driver and the charger
// class.
#include <qe_host/battery.h>
#include <qe_host/charger.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

namespace qe::host {

void world_set_up(const World &world)
{
	if (world.primary_chg) {
		psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, world.primary_chg->online);
		psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, world.primary_chg->status);
	}
	if (world.usb_online)
		psy_set("usb", POWER_SUPPLY_PROP_ONLINE, *world.usb_online);
	if (world.bms_temp)
		psy_set("bms", POWER_SUPPLY_PROP_TEMP, *world.bms_temp);
	if (world.battery) {
		psy_set("battery", POWER_SUPPLY_PROP_STATUS, world.battery->status);
		psy_set("battery", POWER_SUPPLY_PROP_TEMP, world.battery->temp);
		psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, world.battery->capacity);
		psy_set("battery", POWER_SUPPLY_PROP_VOLTAGE_NOW, world.battery->voltage_uv);
		psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, world.battery->cycle_count);
	}
	battery_bm_with_gauge(world.raw_soc);
	charger_set("primary_chg", world.charger);
}

} // namespace qe::host
