// SPDX-License-Identifier: GPL-2.0-only
// Events from the outside world come out of the event service as records.
#include <platform/charger_events.h>
#include <qe_host/sched.h>

#include <algorithm>

#include "load_fixture.h"

namespace qe::test {
namespace {

using host::TeventField;
using ::testing::ElementsAre;
using Fields = std::vector<TeventField>;

// ktime_t counts nanoseconds, so clock values in these tests are written as multiples of this.
constexpr ktime_t kSecond = 1'000'000'000;

TeventField text(const char *name, const char *value)
{
	return {name, std::string(value)};
}
TeventField integer(const char *name, s64 value)
{
	return {name, value};
}

// Each test gets a fresh world and then a loaded module, drives it through the notifier chain or
// the power supplies, and reads the result back from records() or the log.
class EndToEndTest : public LoadedTest {
protected:
	void SetUp() override
	{
		host::world_set_up();
		load();
	}
	// The value must be stored before the change is announced, because psy_set alone triggers
	// nothing. Tests use that to prepare several properties for one notification.
	void battery(power_supply_property prop, int value)
	{
		host::psy_set("battery", prop, value);
		host::psy_changed("battery");
	}
};

TEST_F(EndToEndTest, HotBatteryIsReportedUnderItsCode)
{
	host::clock_set_ns(2 * kSecond);
	battery(POWER_SUPPLY_PROP_TEMP, 571); // starts the interval, sets the maximum
	host::clock_set_ns(303 * kSecond);
	battery(POWER_SUPPLY_PROP_TEMP, 565);

	// The maximum comes from the earlier, hotter reading and is kept in whole degrees, while tbat
	// stays in tenths: 571 / 10 = 57, where the current 565 would give 56.
	const auto written = records();
	ASSERT_FALSE(written.empty());
	const host::TeventRecord &hot = written.back();
	EXPECT_EQ(hot.code, 909009001);
	EXPECT_EQ(hot.time_ns, 303 * kSecond);
	EXPECT_EQ(hot.fields, (Fields{text("chgStatInfo", "TbatHot"), integer("tbat", 565), integer("tbatMax", 57),
				      integer("isCharging", 1), integer("tboard", 320)}));
}

TEST_F(EndToEndTest, EveryAdmissibleEventYieldsItsRecord)
{
	// Returns a copy of the newest record, so it outlives the list it came from. At least one
	// record must exist.
	const auto last = [&] { return records().back(); };

	EXPECT_EQ(host::chain_notify(2, nullptr), 1);
	EXPECT_EQ(last().code, 909002001);
	EXPECT_EQ(last().fields, (Fields{text("chgErrInfo", "noneStandartChg")}));

	dfs_chain_msg msg{};
	msg.sender = "bms_gauge";
	EXPECT_EQ(host::chain_notify(11, &msg), 1);
	EXPECT_EQ(last().code, 909005003);
	EXPECT_EQ(last().fields, (Fields{text("chgErrInfo", "BattLinkerAbsent")}));

	battery(POWER_SUPPLY_PROP_CYCLE_COUNT, 300);
	EXPECT_EQ(last().code, 909003001);
	EXPECT_EQ(last().fields, (Fields{text("chgStatInfo", "chgBattCycle"), integer("cycleCnt", 300)}));

	// Capacity and voltage are set silently, so the single status change below finds all three
	// values in place. No step sets rsoc; its 58 comes from the world's set-up.
	host::psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
	host::psy_set("battery", POWER_SUPPLY_PROP_VOLTAGE_NOW, 4380000);
	battery(POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	EXPECT_EQ(last().code, 909003002);
	EXPECT_EQ(last().fields, (Fields{text("chgErrInfo", "SocNotFull"), integer("vbat", 4380000), integer("soc", 98),
					 integer("rsoc", 58)}));

	// Stays in force for the rest of the test: the later temperature records carry isCharging 0,
	// where the previous test has 1.
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_NOT_CHARGING);
	battery(POWER_SUPPLY_PROP_TEMP, 50);
	EXPECT_EQ(last().code, 909005007);
	EXPECT_EQ(last().fields, (Fields{text("chgErrInfo", "NotChgInLowTemp"), integer("tbat", 50)}));

	battery(POWER_SUPPLY_PROP_TEMP, 500);
	EXPECT_EQ(last().code, 909005008);
	EXPECT_EQ(last().fields, (Fields{text("chgErrInfo", "NotChgInHighTemp"), integer("tbat", 500)}));

	// Moves past the reporting interval, as 301 s did in the previous test. The minimum is cut
	// toward zero: -15 / 10 gives -1, not -2.
	host::clock_advance_ns(301 * kSecond);
	battery(POWER_SUPPLY_PROP_TEMP, -15);
	EXPECT_EQ(last().code, 909009002);
	EXPECT_EQ(last().fields, (Fields{text("chgStatInfo", "TbatCold"), integer("tbat", -15), integer("tbatMin", -1),
					 integer("isCharging", 0), integer("tboard", 320)}));

	host::clock_advance_ns(301 * kSecond);
	battery(POWER_SUPPLY_PROP_TEMP, 600);
	EXPECT_EQ(last().code, 909009001);
	EXPECT_EQ(last().fields, (Fields{text("chgStatInfo", "TbatHot"), integer("tbat", 600), integer("tbatMax", 60),
					 integer("isCharging", 0), integer("tboard", 320)}));
	// last() sees only the newest record, so the total proves that no step wrote an extra one,
	// such as a second low-temperature report at -15.
	EXPECT_EQ(records().size(), 8u);
}

TEST_F(EndToEndTest, OneEventLogsIntakeGateAndUploadInOrder)
{
	// Drops the lines written by the load, since ElementsAre accepts exactly the nine listed, in
	// order. The null message appears as sender [Unknow].
	log_.clear();
	EXPECT_EQ(host::chain_notify(2, nullptr), 1);
	EXPECT_THAT(log_texts(), ElementsAre("Receive event:2 from [Unknow].\n", "start. \n", " evt:2 Start. \n",
					     "evt:2 condition: 1 0 1 1 0  \n", " evt:2 conds_met:1 end. \n",
					     "CHG:DFX: report noneStandartChg\n", "[CHG_DFX] key:chgErrInfo\n",
					     "[CHG_DFX] value:noneStandartChg\n",
					     "code:909002001 key:chgErrInfo value:noneStandartChg \n"));
}

// A return of 1 means the event was taken in, not that it was recorded. Of four calls the second
// is refused with -22 and the third passes intake but yields nothing, which leaves two records.
TEST_F(EndToEndTest, UnplugOpensANewPeriod)
{
	EXPECT_EQ(host::chain_notify(2, nullptr), 1);
	EXPECT_EQ(host::chain_notify(2, nullptr), -22) << "once per plug-in period";
	host::psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 0);
	host::psy_changed("usb");
	EXPECT_EQ(host::chain_notify(2, nullptr), 1) << "enabled again, but refused while offline";
	host::psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	host::psy_changed("usb");
	EXPECT_EQ(host::chain_notify(2, nullptr), 1);
	EXPECT_EQ(records().size(), 2u);
}

TEST_F(EndToEndTest, SameInputGivesTheSameLogEveryTime)
{
	// The clock moves on from its current value, so the second run happens at later times and the
	// log text must not depend on them.
	const auto run = [&] {
		log_.clear();
		host::clock_set_ns(host::clock_now_ns() + 400 * kSecond);
		battery(POWER_SUPPLY_PROP_TEMP, 580);
		host::chain_notify(11, nullptr);
		battery(POWER_SUPPLY_PROP_TEMP, 250);
		// Taken before the reload, which gives the next run fresh module data but also writes
		// lines of its own.
		std::vector<std::string> out = log_texts();
		unload();
		load();
		return out;
	};
	const auto first = run();
	EXPECT_FALSE(first.empty());
	EXPECT_EQ(run(), first);
}

} // namespace
} // namespace qe::test
