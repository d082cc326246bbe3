// SPDX-License-Identifier: GPL-2.0-only
// Host charger class and battery driver data.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/battery.h>
#include <qe_host/charger.h>
#include <qe_host/power_supply.h>

#include <cstdio>
#include <cstring>

namespace qe::host::testing {
namespace {

using ChargerTest = qe::test::PlatformTest;

TEST_F(ChargerTest, DeviceAnswersAsTold)
{
	EXPECT_EQ(get_charger_by_name("primary_chg"), nullptr);
	// before is what the caller's flag holds going in and after what it must hold coming out, so a
	// row shows whether the call wrote the flag.
	struct Case {
		ChargerAnswer answer;
		bool before;
		int rc;
		bool after;
	};
	// The successful rows start from the opposite value, so the flag has to be written. The
	// failing answer runs with both true and false, since with one alone a call that always stored
	// that value on failure would pass.
	const Case cases[] = {
		{ChargerAnswer::kEnabled, false, 0, true},
		{ChargerAnswer::kDisabled, true, 0, false},
		{ChargerAnswer::kFails, true, -EINVAL, true},
		{ChargerAnswer::kFails, false, -EINVAL, false},
	};
	charger_set("primary_chg", ChargerAnswer::kEnabled);
	charger_device *dev = get_charger_by_name("primary_chg");
	ASSERT_NE(dev, nullptr);
	for (const Case &c : cases) {
		charger_set("primary_chg", c.answer);
		EXPECT_EQ(get_charger_by_name("primary_chg"), dev); // same device, new answer
		bool en = c.before;
		EXPECT_EQ(charger_dev_is_enabled(dev, &en), c.rc);
		EXPECT_EQ(en, c.after);
	}
}

TEST_F(ChargerTest, RemovedDeviceStaysValidButIsGone)
{
	charger_set("primary_chg", ChargerAnswer::kEnabled);
	charger_device *old_dev = get_charger_by_name("primary_chg");
	charger_remove("primary_chg");
	EXPECT_EQ(get_charger_by_name("primary_chg"), nullptr);
	bool en = false;
	// -19 is -ENODEV: the old handle can still be asked, but it answers that the device is gone
	// and leaves the flag as it was.
	EXPECT_EQ(charger_dev_is_enabled(old_dev, &en), -19);
	EXPECT_FALSE(en);

	charger_set("primary_chg", ChargerAnswer::kDisabled);
	charger_device *new_dev = get_charger_by_name("primary_chg");
	// Setting the same name again makes a new device; a handle taken before the removal does not
	// come back to life.
	EXPECT_NE(new_dev, old_dev);
	// Set to true first, so the false checked below must come from the call.
	en = true;
	EXPECT_EQ(charger_dev_is_enabled(new_dev, &en), 0);
	EXPECT_FALSE(en);

	expect_misuse("charger_remove(\"other\"): no such device");
	charger_remove("other");
	int not_a_device = 0;
	expect_misuse("not a charger device");
	EXPECT_EQ(charger_dev_is_enabled(reinterpret_cast<charger_device *>(&not_a_device), &en), -EINVAL);
}

// As for supplies: a name is found by what it says now, wherever it lies.
TEST_F(ChargerTest, NameInAReusedBufferFindsWhatItSaysNow)
{
	charger_set("primary_chg", ChargerAnswer::kEnabled);
	charger_set("primary_chgX", ChargerAnswer::kDisabled);
	charger_device *primary = get_charger_by_name("primary_chg");
	charger_device *longer = get_charger_by_name("primary_chgX");
	ASSERT_NE(primary, nullptr);
	ASSERT_NE(longer, nullptr);
	char buffer[16];
	// Every name is asked from the same buffer, so only its text changes, never its address. The
	// repeated name, the longer one and the prefix "primary_ch" would expose a lookup that
	// remembers addresses or compares only part of a name.
	const struct {
		const char *says;
		charger_device *found;
	} asks[] = {
		{"primary_chg", primary}, {"primary_chg", primary}, {"primary_chgX", longer},
		{"primary_ch", nullptr},  {"primary_chg", primary},
	};
	for (const auto &ask : asks) {
		std::snprintf(buffer, sizeof buffer, "%s", ask.says);
		EXPECT_EQ(get_charger_by_name(buffer), ask.found) << ask.says;
	}
	// The buffer still says "primary_chg" from the last row, so the null below is due to the
	// removal.
	charger_remove("primary_chg");
	EXPECT_EQ(get_charger_by_name(buffer), nullptr);
}

using BatteryTest = qe::test::PlatformTest;

// The driver data as the module reaches it: through the supply, then the
// binding byte offsets.
struct SeenBm {
	bool present;
	bool has_gauge;
	s32 raw_soc;
};

// Needs a supply named "battery", so callers make one with psy_set first. Driver data that is
// absent gives {false, false, 0}; data without a gauge gives {true, false, 0}.
SeenBm seen_through_battery()
{
	power_supply *psy = power_supply_get_by_name("battery");
	EXPECT_NE(psy, nullptr);
	const auto *bm = static_cast<const unsigned char *>(power_supply_get_drvdata(psy));
	power_supply_put(psy);
	SeenBm seen{bm != nullptr, false, 0};
	if (!bm)
		return seen;
	const unsigned char *gauge;
	// Copied bytewise because bm is only a byte pointer here; 312 is the offset at which the gauge
	// pointer must lie.
	std::memcpy(&gauge, bm + 312, sizeof gauge);
	// Checks the fixed offset against the gauge member of battery_bm, so a change of the struct's
	// layout shows here and not as a strange charge value.
	EXPECT_EQ(static_cast<const void *>(gauge),
		  static_cast<const void *>(static_cast<const battery_bm *>(static_cast<const void *>(bm))->gauge));
	seen.has_gauge = gauge != nullptr;
	if (gauge)
		std::memcpy(&seen.raw_soc, gauge + 1500, sizeof seen.raw_soc);
	return seen;
}

TEST_F(BatteryTest, DriverDataTakesEachShapeAtTheBindingOffsets)
{
	psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
	SeenBm seen = seen_through_battery();
	EXPECT_FALSE(seen.present); // absent after set-up

	battery_bm_with_gauge(9731);
	seen = seen_through_battery();
	EXPECT_TRUE(seen.present && seen.has_gauge);
	EXPECT_EQ(seen.raw_soc, 9731);

	// A negative value shows that the four bytes are read as signed.
	battery_bm_with_gauge(-4);
	EXPECT_EQ(seen_through_battery().raw_soc, -4);

	battery_bm_without_gauge();
	seen = seen_through_battery();
	EXPECT_TRUE(seen.present);
	EXPECT_FALSE(seen.has_gauge);

	battery_bm_absent();
	EXPECT_FALSE(seen_through_battery().present);
}

TEST_F(BatteryTest, DriverDataOutlivesTheSupplyEntry)
{
	// Set before any "battery" supply exists in this test. The entry is then made, removed and
	// made again, and the second one still leads to 55.
	battery_bm_with_gauge(55);
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	psy_remove("battery");
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	EXPECT_EQ(seen_through_battery().raw_soc, 55);
}

// Uses plain TEST because it manages its own sessions: the inner scope ends the first one before
// the second begins.
TEST(BatterySession, NewSessionStartsWithoutDriverData)
{
	{
		Session session;
		battery_bm_with_gauge(50);
	}
	Session session;
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	power_supply *psy = power_supply_get_by_name("battery");
	EXPECT_EQ(power_supply_get_drvdata(psy), nullptr);
	power_supply_put(psy);
}

} // namespace
} // namespace qe::host::testing
