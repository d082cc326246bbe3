// SPDX-License-Identifier: GPL-2.0-only
// The power-supply watcher, driven through the host power-supply class.
#include <platform/power_supply.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/world.h>

#include <algorithm>

#include "module_fixture.h"

namespace qe::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the module's power-supply notifier with a simulated phone and clock. A test changes
// supply properties, sends a notification through change() or battery_at(), and gets back the
// event numbers that the intake logged. Battery notifications lead to the temperature, full-charge
// and cycle-count checks, while charger supplies update charger_online and reset the plug-in
// period on unplug. Results are also read from dfx_data and from dfs_psy_state, which carries the
// previous status, cycle count and report time between notifications. SetUp creates the state
// record before subscribing the notifier, and TearDown withdraws it before the record is released.
constexpr ktime_t kSecond = 1'000'000'000;
constexpr ktime_t kInterval = 300 * kSecond;

// A phone with every supply the watcher looks at, charger plugged in and
// enabled, battery at 25.0 degC and charging.
class WatcherTest : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		make_state();
		host::world_set_up(
			{.usb_online = std::nullopt,
			 .bms_temp = 310,
			 .battery = host::BatterySupply{.capacity = 80, .voltage_uv = 4200000, .cycle_count = 12},
			 .raw_soc = 97});
		// Subscribed after the world is built, so building it can raise no event.
		ASSERT_EQ(power_supply_reg_notifier(&chg_psy_nb), 0);
		// Set by hand because no charger notification has arrived yet; the low and high
		// temperature events need a charger online.
		WRITE_ONCE(dfs_info->charger_online, 1);
	}

	void TearDown() override
	{
		// The notifier works on dfs_info, so it is withdrawn before the base TearDown releases
		// that record.
		power_supply_unreg_notifier(&chg_psy_nb);
		ModuleTest::TearDown();
	}

	// A notification for the battery with a new temperature; returns the
	// events it raised.
	std::vector<unsigned long> battery_at(int tbat)
	{
		host::psy_set("battery", POWER_SUPPLY_PROP_TEMP, tbat);
		return change("battery");
	}

	// Clearing the log first limits the result to this notification's events. The log is kept
	// afterwards for the test: entry 0 is the line naming the supply, so checks on what followed
	// start at entry 1.
	std::vector<unsigned long> change(const char *supply)
	{
		clear_log();
		host::psy_changed(supply);
		return received_events();
	}

	// Events other than the cycle event, which the first battery change raises.
	static std::vector<unsigned long> without_cycle(std::vector<unsigned long> events)
	{
		events.erase(std::remove(events.begin(), events.end(), 7ul), events.end());
		return events;
	}
};

// One temperature reading with the charger state around it. Temperatures are in tenths of a
// degree, so 451 is 45.1 degC.
struct TempCase {
	const char *name;
	int tbat;
	int status; // of "primary_chg"
	host::ChargerAnswer charger;
	bool online;
	std::vector<unsigned long> events;
	// Notified inside the hot/cold interval rather than past it.
	bool within_interval = false;
};

class WatcherTempTest : public WatcherTest, public ::testing::WithParamInterface<TempCase> {};

// Past the hot/cold interval unless the case says otherwise, so that every
// event the temperature calls for can be raised.
TEST_P(WatcherTempTest, RaisesTheEventsOfItsTemperature)
{
	const TempCase &c = GetParam();
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, c.status);
	host::charger_set("primary_chg", c.charger);
	WRITE_ONCE(dfs_info->charger_online, c.online ? 1 : 0);
	// Gets the one-off effects out of the way: without this call the cycle event 7 would appear
	// among the events compared below.
	change("battery"); // at 25.0 degC: starts the interval, takes the first cycle count
	if (!c.within_interval)
		host::clock_advance_ns(kInterval + 1);
	EXPECT_EQ(battery_at(c.tbat), c.events);
	// The reading is stored whether or not it raises an event.
	EXPECT_EQ(dfx_data.tbat, c.tbat);
}

constexpr int kCharging = POWER_SUPPLY_STATUS_CHARGING;
constexpr int kNotCharging = POWER_SUPPLY_STATUS_NOT_CHARGING;
constexpr auto kOn = host::ChargerAnswer::kEnabled;
constexpr auto kOff = host::ChargerAnswer::kDisabled;
// The driver's enable query itself fails, which the low-temperature case treats like charging
// being disabled.
constexpr auto kFails = host::ChargerAnswer::kFails;

// The cases pin both sides of each limit: below 0 is cold (17), 1 to 99 low (14), 451 to 559 high
// (15), 560 and up hot (16), and 0 and 100 to 450 raise nothing. Low and high also need a charger
// online, charging enabled and a status of not charging; hot and cold need none of these.
INSTANTIATE_TEST_SUITE_P(Boundaries, WatcherTempTest,
			 ::testing::Values(TempCase{"ColdAtMinusOneIsNotLow", -1, kNotCharging, kOn, true, {17}},
					   TempCase{"Zero", 0, kNotCharging, kOn, true, {}},
					   TempCase{"LowFrom1", 1, kNotCharging, kOn, true, {14}},
					   TempCase{"LowTo99", 99, kNotCharging, kOn, true, {14}},
					   TempCase{"Hundred", 100, kNotCharging, kOn, true, {}},
					   TempCase{"FourFifty", 450, kNotCharging, kOn, true, {}},
					   TempCase{"HighFrom451", 451, kNotCharging, kOn, true, {15}},
					   TempCase{"HighTo559IsNotHot", 559, kNotCharging, kOn, true, {15}},
					   TempCase{"HotFrom560IsNotHigh", 560, kNotCharging, kOn, true, {16}},
					   TempCase{"Hot561", 561, kNotCharging, kOn, true, {16}},
					   TempCase{"LowButCharging", 50, kCharging, kOn, true, {}},
					   TempCase{"LowButChargingDisabled", 50, kNotCharging, kOff, true, {}},
					   TempCase{"LowButEnableQueryFails", 50, kNotCharging, kFails, true, {}},
					   TempCase{"LowButOffline", 50, kNotCharging, kOn, false, {}},
					   TempCase{"LowButFull", 50, POWER_SUPPLY_STATUS_FULL, kOn, true, {}},
					   TempCase{"HighButCharging", 500, kCharging, kOn, true, {}},
					   TempCase{"HighButChargingDisabled", 500, kNotCharging, kOff, true, {}},
					   TempCase{"HighButOffline", 500, kNotCharging, kOn, false, {}},
					   // hot and cold whatever the charger does
					   TempCase{"HotUnpluggedCharging", 600, kCharging, kFails, false, {16}},
					   TempCase{"ColdUnpluggedCharging", -50, kCharging, kOff, false, {17}},
					   // the interval holds back hot and cold only
					   TempCase{"LowWithinInterval", 50, kNotCharging, kOn, true, {14}, true},
					   TempCase{"HighWithinInterval", 500, kNotCharging, kOn, true, {15}, true}),
			 [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(WatcherTest, HotAndColdShareOneIntervalFromTheFirstNotification)
{
	host::clock_set_ns(10 * kSecond);
	EXPECT_THAT(change("bms"), IsEmpty()); // the first notification of any supply starts the interval
	// The interval began at 10 s, so this is 310 s, exactly 300 s later; the hot event comes 1 ns
	// after that.
	host::clock_set_ns(10 * kSecond + kInterval);
	EXPECT_THAT(without_cycle(battery_at(570)), IsEmpty()) << "300 s exactly is not more than 300 s";
	host::clock_advance_ns(1);
	EXPECT_THAT(battery_at(570), ElementsAre(16));
	host::clock_advance_ns(kInterval);
	// Exactly 300 s after the hot event. That 1 ns more is enough for the cold one also shows that
	// a held-back event does not restart the interval.
	EXPECT_THAT(battery_at(-50), IsEmpty()) << "a cold event waits for the hot one's interval";
	host::clock_advance_ns(1);
	EXPECT_THAT(battery_at(-50), ElementsAre(17));
	host::clock_advance_ns(kInterval + 1);
	EXPECT_THAT(battery_at(250), IsEmpty());
}

TEST_F(WatcherTest, RunningExtremesStartAtTheFirstReading)
{
	// The first reading must set both extremes: a minimum starting from 0 would stay at 0 here
	// instead of becoming 312.
	battery_at(312);
	EXPECT_EQ(dfx_data.tbat_max, 312);
	EXPECT_EQ(dfx_data.tbat_min, 312);
	battery_at(-40);
	battery_at(100);
	EXPECT_EQ(dfx_data.tbat_max, 312);
	EXPECT_EQ(dfx_data.tbat_min, -40);
	EXPECT_EQ(dfx_data.tbat, 100);
	EXPECT_EQ(dfx_data.tboard, 310);
	EXPECT_TRUE(dfx_data.is_charging);
	// Full counts as not charging, although the charger is still plugged in.
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	battery_at(100);
	EXPECT_FALSE(dfx_data.is_charging);
}

TEST_F(WatcherTest, FullBelowHundredRaisesOncePerEntryIntoFull)
{
	change("battery"); // first cycle read; status charging
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
	host::psy_set("battery", POWER_SUPPLY_PROP_VOLTAGE_NOW, 4380000);
	EXPECT_THAT(change("battery"), ElementsAre(8));
	EXPECT_EQ(log_texts().at(1), "uisoc:98 vbat:4380000 rawsoc:97 \n");
	EXPECT_EQ(dfx_data.soc, 98);
	EXPECT_EQ(dfx_data.vbat, 4380000);
	EXPECT_EQ(dfx_data.rsoc, 97);
	EXPECT_THAT(change("battery"), IsEmpty()) << "still full";
	// From here the status read fails. The remembered status must stay at full, or the next good
	// read would look like a new entry and raise event 8 again.
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, std::nullopt);
	EXPECT_THAT(change("battery"), IsEmpty());
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	EXPECT_THAT(change("battery"), IsEmpty()) << "a failed read is no leaving full";
	// A status other than full, actually read, is what arms the event again.
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_DISCHARGING);
	EXPECT_THAT(change("battery"), IsEmpty());
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	EXPECT_THAT(change("battery"), ElementsAre(8));
}

TEST_F(WatcherTest, FullRaisesBelowHundredOnly)
{
	const struct {
		int capacity;
		std::vector<unsigned long> events;
	} cases[] = {{100, {}}, {99, {8}}};
	change("battery"); // first cycle read; status charging
	for (const auto &c : cases) {
		SCOPED_TRACE(c.capacity);
		host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
		host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, c.capacity);
		EXPECT_EQ(change("battery"), c.events);
		// The entry into full is remembered even at capacity 100, where no event was raised; that
		// is why the fall to 90 below raises none either.
		EXPECT_EQ(dfs_psy_state.pre_full_status, POWER_SUPPLY_STATUS_FULL);
		host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 90);
		EXPECT_THAT(change("battery"), IsEmpty()) << "falling while full is no new entry";
		// Leaves full, so that the next case starts with a new entry.
		host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_DISCHARGING);
		EXPECT_THAT(change("battery"), IsEmpty());
	}
}

TEST_F(WatcherTest, WithoutDriverDataOrGaugeSkipsTheFullCheckOnly)
{
	host::psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
	for (auto set_bm : {host::battery_bm_absent, host::battery_bm_without_gauge}) {
		set_bm();
		const auto events = change("battery");
		const auto logged = log_records();
		ASSERT_GE(logged.size(), 2u);
		EXPECT_EQ(logged[1].text, "can not get bm! \n");
		EXPECT_EQ(logged[1].level, 3);
		// Just event 8 is counted, because the first round also raises the cycle event.
		EXPECT_EQ(std::count(events.begin(), events.end(), 8ul), 0);
		// Still the initial -1: with the check skipped, the full status was not remembered.
		EXPECT_EQ(dfs_psy_state.pre_full_status, -1);
	}
	// This is the second round's log. The first round stored the count of 12, so previous and
	// current are equal.
	const auto texts = log_texts();
	EXPECT_EQ(texts.at(2), "pre_cycle:12 cycle:12 \n") << "the cycle check still ran";
}

TEST_F(WatcherTest, CycleCountRaisesOnEveryChange)
{
	host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, 0);
	EXPECT_THAT(change("battery"), ElementsAre(7)) << "the first read always differs from -1";
	EXPECT_EQ(log_texts().at(1), "pre_cycle:-1 cycle:0 \n");
	EXPECT_THAT(change("battery"), IsEmpty());
	host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, 300);
	EXPECT_THAT(change("battery"), ElementsAre(7));
	EXPECT_EQ(dfx_data.cycle_cnt, 300);
	// Falling from 300 to 200 raises the event too: the check is for a difference, not for growth.
	host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, 200); // a swapped battery or a gauge reset
	EXPECT_THAT(change("battery"), ElementsAre(7));
	EXPECT_EQ(dfx_data.cycle_cnt, 200);
	host::psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, std::nullopt);
	change("battery");
	EXPECT_EQ(log_texts().at(1), "debug \n");
	// The failed read leaves the last good count, so the next successful read is compared with
	// 200.
	EXPECT_EQ(dfs_psy_state.pre_cycle, 200);
}

TEST_F(WatcherTest, ChargerSuppliesTrackOnlineAndResetOnUnplug)
{
	for (const char *supply : {"primary_chg", "mtk-master-charger", "usb"}) {
		SCOPED_TRACE(supply);
		// A marker for the reset, which would set this bit again: while it stays clear, no reset
		// has run.
		clear_bit(2, dfs_info->evt_enabled);
		// 2: online and programmable; any other non-zero value is online too
		for (int online : {1, 2, -1}) {
			SCOPED_TRACE(online);
			// Back to 0 for each value, so the 1 expected below must come from this notification.
			WRITE_ONCE(dfs_info->charger_online, 0);
			host::psy_set(supply, POWER_SUPPLY_PROP_ONLINE, online);
			change(supply);
			EXPECT_EQ(dfs_info->charger_online, 1);
			EXPECT_THAT(log_texts(),
				    ElementsAre("Receive power supply change from [" + std::string(supply) + "] \n"));
			EXPECT_FALSE(bit(dfs_info->evt_enabled, 2)) << "online changes nothing else";
		}

		host::psy_set(supply, POWER_SUPPLY_PROP_ONLINE, 0);
		change(supply);
		EXPECT_EQ(dfs_info->charger_online, 0);
		EXPECT_THAT(
			log_texts(),
			ElementsAre("Receive power supply change from [" + std::string(supply) + "] \n", "Start. \n"));
		// The marker bit is set again, and the extra Start line is the one the plug-out reset
		// logs.
		EXPECT_EQ(dfs_info->evt_enabled[0], ~0ul);

		host::psy_set(supply, POWER_SUPPLY_PROP_ONLINE, std::nullopt);
		// The last good read said offline. With the flag at 1, a failed read mistaken for offline
		// would show as a change to 0.
		WRITE_ONCE(dfs_info->charger_online, 1);
		change(supply);
		EXPECT_EQ(dfs_info->charger_online, 1) << "a failed read leaves the state alone";
	}
}

TEST_F(WatcherTest, OtherSuppliesOnlyLogTheirName)
{
	// Offline on purpose: if this supply were treated as a charger, charger_online would drop to
	// 0.
	host::psy_set("ac", POWER_SUPPLY_PROP_ONLINE, 0);
	host::clock_set_ns(42 * kSecond);
	change("ac");
	EXPECT_THAT(log_texts(), ElementsAre("Receive power supply change from [ac] \n"));
	EXPECT_EQ(dfs_psy_state.pre_report_time, 42 * kSecond);
	EXPECT_EQ(dfs_info->charger_online, 1);
}

TEST_F(WatcherTest, WithoutStateOnlyStartsTheInterval)
{
	// The record's pointer is kept and put back so that TearDown can still release it.
	qe_dfs_info *info = dfs_info;
	dfs_info = nullptr;
	change("battery");
	dfs_info = info;
	EXPECT_THAT(log_texts(),
		    ElementsAre("Receive power supply change from [battery] \n", "dfs_info is not ready!\n"));
	// The report time is stored before the state is checked, so the interval starts even without a
	// record.
	EXPECT_EQ(dfs_psy_state.pre_report_time, host::clock_now_ns());
}

// One way a battery notification can fail: break_world removes a supply, a device or a property,
// and last_line is the message the handling must end with.
struct MissingCase {
	const char *name;
	void (*break_world)();
	const char *last_line;
	int level;
	bool measured; // tbat, its extremes and is_charging taken before the failure
};

class WatcherMissingTest : public WatcherTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(WatcherMissingTest, StopsAtTheFailureWithItsLine)
{
	const MissingCase &c = GetParam();
	battery_at(250); // a whole reading first: charging, board at 31.0 degC
	ASSERT_TRUE(dfx_data.is_charging);
	// The three new values all differ from the first reading, so each stored field shows whether
	// it was updated before the failure.
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, kNotCharging);
	host::psy_set("bms", POWER_SUPPLY_PROP_TEMP, 330);
	host::psy_set("battery", POWER_SUPPLY_PROP_TEMP, 570);
	// Runs after the new values are set; earlier, the battery temperature set above would undo the
	// BatteryTemp case.
	c.break_world();
	change("battery");
	const auto logged = log_records();
	// The cycle check logs a line even when the count is unchanged, so a failure message in last
	// place shows that the handling stopped there.
	EXPECT_EQ(logged.back().text, c.last_line);
	EXPECT_EQ(logged.back().level, c.level);
	EXPECT_EQ(dfx_data.tbat, c.measured ? 570 : 250);
	EXPECT_EQ(dfx_data.tbat_max, c.measured ? 570 : 250);
	EXPECT_EQ(dfx_data.tbat_min, 250);
	EXPECT_EQ(dfx_data.is_charging, !c.measured) << "follows the status just read";
	// The board temperature is read last, so no case gets as far as storing the new 330.
	EXPECT_EQ(dfx_data.tboard, 310);
	EXPECT_EQ(host::psy_references(), 0u) << "every reference taken was put";
}

// Listed in the order the reads happen. The first four fail before anything is stored; the two bms
// cases fail after the battery temperature, its maximum and the charging flag were updated.
INSTANTIATE_TEST_SUITE_P(
	Failures, WatcherMissingTest,
	::testing::Values(MissingCase{"BatteryTemp",
				      [] { host::psy_set("battery", POWER_SUPPLY_PROP_TEMP, std::nullopt); },
				      "get battery temp fail\n", 6, false},
			  MissingCase{"PrimaryChgSupply", [] { host::psy_remove("primary_chg"); },
				      "get charger dev fail or get primary_chg psy fail \n", 3, false},
			  MissingCase{"ChargerDevice", [] { host::charger_remove("primary_chg"); },
				      "get charger dev fail or get primary_chg psy fail \n", 3, false},
			  MissingCase{"ChargerStatus",
				      [] { host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, std::nullopt); },
				      "get charge status fail\n", 3, false},
			  MissingCase{"BmsSupply", [] { host::psy_remove("bms"); }, "get bms psy fail \n", 3, true},
			  MissingCase{"BmsTemp", [] { host::psy_set("bms", POWER_SUPPLY_PROP_TEMP, std::nullopt); },
				      "get bms temp fail\n", 6, true}),
	[](const auto &tp) { return std::string(tp.param.name); });

} // namespace
} // namespace qe::test
