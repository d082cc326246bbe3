// Fixture for tests that load the module object as the kernel's loader
// would, and drive it from outside: the charger side's event chain and the
// power-supply class.
#pragma once

#include <qe_host/battery.h>
#include <qe_host/chain.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qe::test {

class LoadedTest : public ::testing::Test {
protected:
	explicit LoadedTest(host::SchedMode mode = host::SchedMode::kDeterministic)
		: session_(host::Options{ .mode = mode })
	{
	}

	// A phone: charger plugged in and charging, battery at 25.0 degC.
	static void phone_world()
	{
		host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, 1);
		host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_CHARGING);
		host::psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
		host::psy_set("bms", POWER_SUPPLY_PROP_TEMP, 320);
		host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_CHARGING);
		host::psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
		host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 60);
		host::psy_set("battery", POWER_SUPPLY_PROP_VOLTAGE_NOW, 4000000);
		host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, 299);
		host::charger_set("primary_chg", host::ChargerAnswer::kEnabled);
		host::battery_bm_with_gauge(58);
	}

	void load()
	{
		module_ = std::make_unique<host::LoadedModule>();
		ASSERT_EQ(module_->init(), 0);
	}

	void unload() { module_.reset(); }

	void TearDown() override
	{
		unload();
		host::Leaks held = host::leaks();
		EXPECT_TRUE(held.clean()) << held.describe();
	}

	std::vector<host::TeventRecord> records() const { return records_.records(); }
	std::vector<std::string> log_texts() const { return log_.texts(); }

	host::Session session_;
	host::LogCapture log_;
	host::TeventCapture records_;
	std::unique_ptr<host::LoadedModule> module_;
};

} // namespace qe::test
