/* SPDX-License-Identifier: GPL-2.0-only */
/* Power-supply class: lookup by name, properties, driver data and change
 * notifications.  Property numbers and status values are Linux 6.6's. */
#pragma once

#include <platform/types.h>
#include <platform/declare.h>
#include <platform/notifier.h>

/* Opaque: the platform's supply record. */
struct power_supply;

enum power_supply_property : int {
	POWER_SUPPLY_PROP_STATUS = 0,
	POWER_SUPPLY_PROP_ONLINE = 4,
	POWER_SUPPLY_PROP_CYCLE_COUNT = 7,
	POWER_SUPPLY_PROP_VOLTAGE_NOW = 12,
	POWER_SUPPLY_PROP_CAPACITY = 47,
	POWER_SUPPLY_PROP_TEMP = 52,
};

enum power_supply_status : int {
	POWER_SUPPLY_STATUS_UNKNOWN = 0,
	POWER_SUPPLY_STATUS_CHARGING = 1,
	POWER_SUPPLY_STATUS_DISCHARGING = 2,
	POWER_SUPPLY_STATUS_NOT_CHARGING = 3,
	POWER_SUPPLY_STATUS_FULL = 4,
};

/* Notification kinds delivered to power_supply_reg_notifier() subscribers.
 *
 * The callback contract: a subscriber's callback runs in process context and
 * may sleep; callbacks for different supplies may run at the same time (each
 * supply's change is its own work item), while those for one supply are
 * serialised. */
enum power_supply_notifier_events : unsigned long {
	PSY_EVENT_PROP_CHANGED = 0,
};

union power_supply_propval {
	int intval;
	const char *strval;
};
static_assert(sizeof(power_supply_propval) == 8, "power_supply_propval layout");

extern "C" {
#include <platform/power_supply.syms>
/* Operations that only the build's backend provides (the kernel exports no
 * such function): */
#include <qe_backend/power_supply.syms>
}
