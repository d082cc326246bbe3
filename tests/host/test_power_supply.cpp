// SPDX-License-Identifier: GPL-2.0-only
// Host power-supply class: counted references, property reads, removal,
// driver data and change notifications.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/fault.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <sys/single_threaded.h>
#include <thread>
#include <vector>

namespace qe::host::testing {
namespace {

using PsyTest = qe::test::PlatformTest;

int read_prop(power_supply *psy, power_supply_property prop, int *out)
{
	power_supply_propval val;
	val.intval = -12345;
	int rc = power_supply_get_property(psy, prop, &val);
	*out = val.intval;
	return rc;
}

TEST_F(PsyTest, ReferencesAreCountedUntilPut)
{
	EXPECT_EQ(power_supply_get_by_name("usb"), nullptr);
	EXPECT_EQ(psy_references(), 0u);

	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	power_supply *a = power_supply_get_by_name("usb");
	power_supply *b = power_supply_get_by_name("usb");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_STREQ(qe_psy_name(a), "usb");
	EXPECT_EQ(psy_references(), 2u);
	EXPECT_EQ(leaks().psy_references, 2u);
	power_supply_put(a);
	EXPECT_EQ(psy_references(), 1u);
	power_supply_put(b);
	EXPECT_EQ(psy_references(), 0u);

	expect_misuse("no reference left");
	power_supply_put(a);
}

TEST_F(PsyTest, PutOfSomethingElseIsReported)
{
	int not_a_supply = 0;
	expect_misuse("not a supply");
	power_supply_put(reinterpret_cast<power_supply *>(&not_a_supply));
	expect_misuse("not a supply");
	power_supply_put(nullptr);
}

TEST_F(PsyTest, PropertiesReadAsSetAndAbsentOnesFail)
{
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, -15);
	psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
	psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
	psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, std::nullopt);
	power_supply *psy = power_supply_get_by_name("battery");
	ASSERT_NE(psy, nullptr);

	struct Case {
		power_supply_property prop;
		int rc;
		int value; // -12345: left untouched
	};
	const Case cases[] = {
		{POWER_SUPPLY_PROP_TEMP, 0, -15},
		{POWER_SUPPLY_PROP_STATUS, 0, POWER_SUPPLY_STATUS_FULL},
		{POWER_SUPPLY_PROP_CAPACITY, -EINVAL, -12345},	  // set, then taken away
		{POWER_SUPPLY_PROP_CYCLE_COUNT, -EINVAL, -12345}, // never set
	};
	for (const Case &c : cases) {
		int value;
		EXPECT_EQ(read_prop(psy, c.prop, &value), c.rc) << c.prop;
		EXPECT_EQ(value, c.value) << c.prop;
	}
	power_supply_put(psy);
}

// The properties of the platform's list each have a slot, any other
// number is kept in a list: numbers of both kinds, on both sides of the
// slot table's end (63, 64) and far past it, read as set and fail once
// taken away.
TEST_F(PsyTest, PropertiesOfAnyNumberReadAsSet)
{
	const int props[] = {POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_PROP_TEMP, 1, 53, 62, 63, 64, 65, 200};
	for (int prop : props)
		psy_set("bms", static_cast<power_supply_property>(prop), 1000 + prop);
	power_supply *psy = power_supply_get_by_name("bms");
	ASSERT_NE(psy, nullptr);
	for (int prop : props) {
		int value;
		EXPECT_EQ(read_prop(psy, static_cast<power_supply_property>(prop), &value), 0) << prop;
		EXPECT_EQ(value, 1000 + prop) << prop;
	}
	for (int prop : {int{POWER_SUPPLY_PROP_TEMP}, 63, 64})
		psy_set("bms", static_cast<power_supply_property>(prop), std::nullopt);
	for (int prop : props) {
		int value;
		const bool gone = prop == POWER_SUPPLY_PROP_TEMP || prop == 63 || prop == 64;
		EXPECT_EQ(read_prop(psy, static_cast<power_supply_property>(prop), &value), gone ? -EINVAL : 0) << prop;
		EXPECT_EQ(value, gone ? -12345 : 1000 + prop) << prop;
	}
	int value;
	EXPECT_EQ(read_prop(psy, static_cast<power_supply_property>(-1), &value), -EINVAL);
	power_supply_put(psy);
}

// Names of every length up to past two words, each beside names that
// differ from it in one byte only (at every position) or in length only:
// a look-up, by the module's C string and by the world's name, finds that
// supply and no other, the first time and again from the names found last.
TEST_F(PsyTest, EachNameFindsItsOwnSupply)
{
	std::vector<std::string> names;
	for (std::size_t len = 1; len <= 20; ++len) {
		const std::string base = std::string("abcdefghijklmnopqrstu").substr(0, len);
		names.push_back(base);
		for (std::size_t at = 0; at < len; ++at) {
			std::string other = base;
			other[at] = 'Z';
			names.push_back(other);
		}
	}
	for (std::size_t i = 0; i < names.size(); ++i)
		psy_set(names[i], POWER_SUPPLY_PROP_CAPACITY, static_cast<int>(i));
	for (int round = 0; round < 2; ++round) {
		for (std::size_t i = 0; i < names.size(); ++i) {
			// Twice in a row: the second from the names found last.
			for (int again = 0; again < 2; ++again) {
				power_supply *psy = power_supply_get_by_name(names[i].c_str());
				ASSERT_NE(psy, nullptr) << names[i];
				int value;
				EXPECT_EQ(read_prop(psy, POWER_SUPPLY_PROP_CAPACITY, &value), 0);
				EXPECT_EQ(value, static_cast<int>(i)) << names[i];
				EXPECT_STREQ(qe_psy_name(psy), names[i].c_str());
				power_supply_put(psy);
				EXPECT_TRUE(psy_exists(names[i]));
			}
		}
	}
	EXPECT_FALSE(psy_exists("abcdefghijklmnopqrstuv"));
	EXPECT_FALSE(psy_exists(""));
	EXPECT_EQ(power_supply_get_by_name("abcdefgh_"), nullptr);
}

// A name is found by what it says, not by where it lies: the module's
// names are constants, but a caller's buffer may say another name, or a
// longer or shorter one, each time it asks.
TEST_F(PsyTest, NameInAReusedBufferFindsWhatItSaysNow)
{
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	psy_set("bms", POWER_SUPPLY_PROP_TEMP, 260);
	psy_set("batteryX", POWER_SUPPLY_PROP_TEMP, 270);
	power_supply *battery = power_supply_get_by_name("battery");
	power_supply *bms = power_supply_get_by_name("bms");
	power_supply *longer = power_supply_get_by_name("batteryX");
	char buffer[16];
	const struct {
		const char *says;
		power_supply *found;
	} asks[] = {
		{"battery", battery}, {"battery", battery}, {"bms", bms},	  {"batteryX", longer},
		{"battery", battery}, {"batter", nullptr},  {"battery", battery}, {"", nullptr},
	};
	for (const auto &ask : asks) {
		std::snprintf(buffer, sizeof buffer, "%s", ask.says);
		power_supply *psy = power_supply_get_by_name(buffer);
		EXPECT_EQ(psy, ask.found) << ask.says;
		if (psy)
			power_supply_put(psy);
	}

	// Gone from under the name just asked for, and back as a new supply.
	std::snprintf(buffer, sizeof buffer, "bms");
	psy_remove("bms");
	EXPECT_EQ(power_supply_get_by_name(buffer), nullptr);
	psy_set("bms", POWER_SUPPLY_PROP_TEMP, 261);
	power_supply *again = power_supply_get_by_name(buffer);
	ASSERT_NE(again, nullptr);
	EXPECT_NE(again, bms);
	int value;
	EXPECT_EQ(read_prop(again, POWER_SUPPLY_PROP_TEMP, &value), 0);
	EXPECT_EQ(value, 261);
	for (power_supply *psy : {battery, bms, longer, again})
		power_supply_put(psy);
	EXPECT_EQ(psy_references(), 0u);
}

TEST_F(PsyTest, RemovedSupplyStaysValidForItsHoldersAndReturnsFresh)
{
	psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, 1);
	power_supply *old_ref = power_supply_get_by_name("primary_chg");
	psy_remove("primary_chg");

	EXPECT_FALSE(psy_exists("primary_chg"));
	EXPECT_EQ(power_supply_get_by_name("primary_chg"), nullptr);
	EXPECT_EQ(psy_references(), 1u);
	EXPECT_STREQ(qe_psy_name(old_ref), "primary_chg");
	int value;
	EXPECT_EQ(read_prop(old_ref, POWER_SUPPLY_PROP_ONLINE, &value), -19);

	psy_set("primary_chg", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_CHARGING);
	power_supply *new_ref = power_supply_get_by_name("primary_chg");
	ASSERT_NE(new_ref, nullptr);
	EXPECT_NE(new_ref, old_ref);
	EXPECT_EQ(read_prop(new_ref, POWER_SUPPLY_PROP_ONLINE, &value), -EINVAL); // starts without properties
	EXPECT_EQ(read_prop(new_ref, POWER_SUPPLY_PROP_STATUS, &value), 0);
	EXPECT_EQ(psy_references(), 2u);

	power_supply_put(old_ref); // last reference: the old object goes
	power_supply_put(new_ref);
	EXPECT_EQ(psy_references(), 0u);
}

// Names and handles just used are found again without a hash look-up; one
// removed or freed right after its use must still be seen as gone.  More
// supplies than are remembered, each read twice, so that remembered ones are
// replaced in turn before they go.
TEST_F(PsyTest, SupplyGoneRightAfterUseIsSeenGone)
{
	const char *const names[] = {"battery", "bms", "primary_chg", "usb", "ac", "wireless"};
	std::vector<power_supply *> handles;
	for (const char *name : names)
		psy_set(name, POWER_SUPPLY_PROP_ONLINE, 1);
	for (int round = 0; round < 2; ++round) {
		for (size_t i = 0; i < std::size(names); ++i) {
			power_supply *psy = power_supply_get_by_name(names[i]);
			ASSERT_NE(psy, nullptr) << names[i];
			int value;
			EXPECT_EQ(read_prop(psy, POWER_SUPPLY_PROP_ONLINE, &value), 0) << names[i];
			if (round == 0)
				handles.push_back(psy);
			else
				power_supply_put(psy);
		}
	}
	for (size_t i = std::size(names); i-- > 0;) {
		psy_remove(names[i]);
		EXPECT_EQ(power_supply_get_by_name(names[i]), nullptr) << names[i];
		power_supply_put(handles[i]); // the last reference: freed
		int value;
		expect_misuse("not a supply");
		EXPECT_EQ(read_prop(handles[i], POWER_SUPPLY_PROP_ONLINE, &value), -EINVAL) << names[i];
	}
	EXPECT_EQ(psy_references(), 0u);
}

TEST_F(PsyTest, DriverDataBelongsToTheNameAndSurvivesRemoval)
{
	int data = 7;
	psy_set_drvdata("battery", &data); // before the supply exists
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	psy_set("bms", POWER_SUPPLY_PROP_TEMP, 260);

	power_supply *psy = power_supply_get_by_name("battery");
	EXPECT_EQ(power_supply_get_drvdata(psy), &data);
	power_supply_put(psy);
	psy = power_supply_get_by_name("bms");
	EXPECT_EQ(power_supply_get_drvdata(psy), nullptr);
	power_supply_put(psy);

	psy_remove("battery");
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	psy = power_supply_get_by_name("battery");
	EXPECT_EQ(power_supply_get_drvdata(psy), &data);

	// Set again, or set first after a read found none: a handle held
	// across it reads the new value.
	int other = 8;
	power_supply *bms = power_supply_get_by_name("bms");
	EXPECT_EQ(power_supply_get_drvdata(bms), nullptr);
	psy_set_drvdata("battery", &other);
	psy_set_drvdata("bms", &data);
	EXPECT_EQ(power_supply_get_drvdata(psy), &other);
	EXPECT_EQ(power_supply_get_drvdata(bms), &data);
	psy_set_drvdata("battery", nullptr);
	EXPECT_EQ(power_supply_get_drvdata(psy), nullptr);
	power_supply_put(bms);
	power_supply_put(psy);
}

// A subscriber whose callback is a test-supplied function; the block finds
// its owner through a table, as the owner is not standard-layout.
struct Subscriber;
std::map<const notifier_block *, Subscriber *> g_owner;

struct Subscriber {
	notifier_block nb{&Subscriber::call, nullptr, 0};
	std::function<void(unsigned long, power_supply *)> on_call;

	Subscriber() { g_owner[&nb] = this; }
	~Subscriber() { g_owner.erase(&nb); }
	Subscriber(const Subscriber &) = delete;
	Subscriber &operator=(const Subscriber &) = delete;

	static int call(notifier_block *nb, unsigned long event, void *data)
	{
		g_owner.at(nb)->on_call(event, static_cast<power_supply *>(data));
		return NOTIFY_OK;
	}
};

TEST_F(PsyTest, ChangeReachesEverySubscriberInOrderWithKindAndSupply)
{
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 570);
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 0);
	std::vector<std::string> calls;
	Subscriber first, second;
	for (auto [sub, name] : {std::pair{&first, "first"}, std::pair{&second, "second"}})
		sub->on_call = [&calls, tag = name](unsigned long event, power_supply *psy) {
			// The class can be used from the callback, as the watcher does.
			power_supply *again = power_supply_get_by_name(qe_psy_name(psy));
			EXPECT_EQ(again, psy);
			power_supply_put(again);
			calls.push_back(std::string(tag) + ":" + std::to_string(event) + ":" + qe_psy_name(psy));
		};
	ASSERT_EQ(power_supply_reg_notifier(&first.nb), 0);
	ASSERT_EQ(power_supply_reg_notifier(&second.nb), 0);
	EXPECT_EQ(psy_subscriber_count(), 2u);

	psy_changed("battery");
	psy_changed("usb");
	power_supply_unreg_notifier(&first.nb);
	psy_changed("battery");
	power_supply_unreg_notifier(&second.nb);
	psy_changed("battery");

	EXPECT_EQ(calls, (std::vector<std::string>{"first:0:battery", "second:0:battery", "first:0:usb", "second:0:usb",
						   "second:0:battery"}));
	EXPECT_EQ(psy_subscriber_count(), 0u);
}

TEST_F(PsyTest, SupplyRemovedDuringDeliveryStaysValidForTheCallback)
{
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 0);
	Subscriber remover, reader;
	remover.on_call = [](unsigned long, power_supply *) { psy_remove("usb"); };
	std::string seen;
	reader.on_call = [&seen](unsigned long, power_supply *psy) { seen = qe_psy_name(psy); };
	ASSERT_EQ(power_supply_reg_notifier(&remover.nb), 0);
	ASSERT_EQ(power_supply_reg_notifier(&reader.nb), 0);
	psy_changed("usb");
	EXPECT_EQ(seen, "usb");
	EXPECT_FALSE(psy_exists("usb"));
	power_supply_unreg_notifier(&remover.nb);
	power_supply_unreg_notifier(&reader.nb);
}

TEST_F(PsyTest, SubscriberMayWithdrawItselfFromItsCallback)
{
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	Subscriber once;
	int calls = 0;
	once.on_call = [&](unsigned long, power_supply *) {
		++calls;
		power_supply_unreg_notifier(&once.nb);
	};
	ASSERT_EQ(power_supply_reg_notifier(&once.nb), 0);
	psy_changed("usb");
	psy_changed("usb");
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(psy_subscriber_count(), 0u);
}

// A subscriber withdrawn by an earlier one's callback is not called by the
// delivery in progress (nor freed from under it); one subscribed meanwhile
// is called from the next delivery on.
TEST_F(PsyTest, SubscribersChangedDuringADeliveryTakeEffectAfterIt)
{
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	std::vector<std::string> calls;
	Subscriber first, second, third;
	first.on_call = [&](unsigned long, power_supply *) {
		calls.push_back("first");
		if (calls.size() == 1) {
			power_supply_unreg_notifier(&second.nb);
			EXPECT_EQ(power_supply_reg_notifier(&third.nb), 0);
		}
	};
	second.on_call = [&](unsigned long, power_supply *) { calls.push_back("second"); };
	third.on_call = [&](unsigned long, power_supply *) { calls.push_back("third"); };
	ASSERT_EQ(power_supply_reg_notifier(&first.nb), 0);
	ASSERT_EQ(power_supply_reg_notifier(&second.nb), 0);
	psy_changed("usb");
	EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
	psy_changed("usb");
	EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "third"}));
	EXPECT_EQ(psy_subscriber_count(), 2u);
	power_supply_unreg_notifier(&first.nb);
	power_supply_unreg_notifier(&third.nb);
}

// Deterministic mode: a task's unregistration waits, under the scheduler,
// for a delivery another task has in progress, as a thread's would.
TEST_F(PsyTest, UnregistrationWaitsForAnotherTasksDelivery)
{
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	static lock_class_key key;
	struct mutex gate;
	__mutex_init(&gate, "gate", &key);
	std::vector<std::string> steps;
	Subscriber sub;
	sub.on_call = [&](unsigned long, power_supply *) {
		steps.push_back("called");
		mutex_lock(&gate); // held by the test until it lets the delivery end
		mutex_unlock(&gate);
		steps.push_back("returned");
	};
	ASSERT_EQ(power_supply_reg_notifier(&sub.nb), 0);
	mutex_lock(&gate);
	sched_spawn("deliverer", [] { psy_changed("usb"); });
	sched_settle();
	sched_spawn("unregisterer", [&] {
		power_supply_unreg_notifier(&sub.nb);
		steps.push_back("withdrawn");
	});
	sched_settle();
	EXPECT_EQ(steps, (std::vector<std::string>{"called"}));
	EXPECT_EQ(psy_subscriber_count(), 1u);
	mutex_unlock(&gate);
	sched_settle();
	EXPECT_EQ(steps, (std::vector<std::string>{"called", "returned", "withdrawn"}));
	EXPECT_EQ(psy_subscriber_count(), 0u);
}

TEST_F(PsyTest, RegistrationFaultInjectionRefusesTheNextN)
{
	Subscriber sub;
	fail_next(FaultPoint::kPsyRegNotifier, 2);
	EXPECT_EQ(power_supply_reg_notifier(&sub.nb), -EINVAL);
	EXPECT_EQ(power_supply_reg_notifier(&sub.nb), -EINVAL);
	EXPECT_EQ(psy_subscriber_count(), 0u);
	EXPECT_EQ(power_supply_reg_notifier(&sub.nb), 0);
	EXPECT_EQ(psy_subscriber_count(), 1u);
	power_supply_unreg_notifier(&sub.nb);
}

TEST_F(PsyTest, SubscriptionMisuseIsReported)
{
	Subscriber sub;
	sub.on_call = [](unsigned long, power_supply *) {};
	ASSERT_EQ(power_supply_reg_notifier(&sub.nb), 0);
	expect_misuse("already registered");
	EXPECT_NE(power_supply_reg_notifier(&sub.nb), 0);
	EXPECT_EQ(psy_subscriber_count(), 1u);
	power_supply_unreg_notifier(&sub.nb);
	expect_misuse("not registered");
	power_supply_unreg_notifier(&sub.nb);
	expect_misuse("psy_changed(\"gone\"): no such supply");
	psy_changed("gone");
	expect_misuse("psy_remove(\"gone\"): no such supply");
	psy_remove("gone");
}

// Free-running mode, with real threads: each supply's change is delivered
// as the kernel's work item for that supply runs it.
class PsyFreeRunningTest : public qe::test::PlatformTest {
protected:
	PsyFreeRunningTest() : PlatformTest(Options{.mode = SchedMode::kFreeRunning}) {}
};

// The hang guard of a test whose threads wait for each other: if the test
// has not ended within the limit, it names the step it is stuck at and
// aborts, so a lost hand-over fails the test rather than hanging it.  Its
// timed wait is the only one in these tests; nothing waits for time.
class Watchdog {
public:
	Watchdog() : thread_([this] { watch(); }) {}
	~Watchdog()
	{
		{
			std::lock_guard<std::mutex> guard(mutex_);
			done_ = true;
		}
		ended_.notify_all();
		thread_.join();
	}
	Watchdog(const Watchdog &) = delete;
	Watchdog &operator=(const Watchdog &) = delete;

	void step(std::string what)
	{
		std::lock_guard<std::mutex> guard(mutex_);
		step_ = std::move(what);
	}

private:
	void watch()
	{
		std::unique_lock<std::mutex> held(mutex_);
		if (!ended_.wait_for(held, std::chrono::seconds(30), [this] { return done_; })) {
			std::fprintf(stderr, "watchdog: stuck at: %s\n", step_.c_str());
			std::abort();
		}
	}

	std::mutex mutex_;
	std::condition_variable ended_;
	bool done_ = false;
	std::string step_ = "start";
	std::thread thread_;
};

TEST_F(PsyFreeRunningTest, CallbacksOfDifferentSuppliesRunAtTheSameTime)
{
	Watchdog watchdog;
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	// Each supply's callback lets the other know it started, then waits
	// until the other's has started: both return only if both run at once.
	std::latch usb_started(1), battery_started(1);
	std::atomic<int> reads{0};
	Subscriber sub;
	sub.on_call = [&](unsigned long, power_supply *psy) {
		const std::string name = qe_psy_name(psy);
		const bool usb = name == "usb";
		(usb ? usb_started : battery_started).count_down();
		(usb ? battery_started : usb_started).wait();
		// Both callbacks use the class at once, as the watcher does.
		power_supply *again = power_supply_get_by_name(name.c_str());
		power_supply_propval val;
		if (power_supply_get_property(again, usb ? POWER_SUPPLY_PROP_ONLINE : POWER_SUPPLY_PROP_TEMP, &val) ==
			    0 &&
		    val.intval == (usb ? 1 : 250))
			++reads;
		power_supply_put(again);
	};
	ASSERT_EQ(power_supply_reg_notifier(&sub.nb), 0);

	watchdog.step("usb and battery callbacks waiting for each other");
	std::thread usb([] { psy_changed("usb"); });
	std::thread battery([] { psy_changed("battery"); });
	usb.join();
	battery.join();
	EXPECT_EQ(reads.load(), 2);
	EXPECT_EQ(psy_references(), 0u);
	power_supply_unreg_notifier(&sub.nb);
}

TEST_F(PsyFreeRunningTest, ChangesOfOneSupplyAreDeliveredOneAfterTheOtherAndMergeWhileOneWaits)
{
	Watchdog watchdog;
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	std::latch first_started(1), release_first(1);
	std::atomic<int> usb_calls{0}, usb_running{0}, battery_calls{0};
	std::atomic<bool> overlapped{false};
	std::atomic<int> last_online{-1};
	Subscriber sub;
	sub.on_call = [&](unsigned long, power_supply *psy) {
		if (std::string(qe_psy_name(psy)) != "usb") {
			++battery_calls;
			return;
		}
		union power_supply_propval val;
		if (power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &val) == 0)
			last_online = val.intval;
		if (++usb_running > 1)
			overlapped = true;
		if (++usb_calls == 1) {
			first_started.count_down();
			release_first.wait();
		}
		--usb_running;
	};
	ASSERT_EQ(power_supply_reg_notifier(&sub.nb), 0);

	watchdog.step("first usb change starting");
	std::thread first([] { psy_changed("usb"); });
	first_started.wait();
	watchdog.step("second usb change reaching its turn");
	std::thread second([] { psy_changed("usb"); });
	psy_await_waiting_changes("usb", 1);
	EXPECT_EQ(usb_calls.load(), 1) << "the second change started before the first ended";
	// Another supply is not held up meanwhile.
	watchdog.step("battery change while usb is held");
	psy_changed("battery");
	EXPECT_EQ(battery_calls.load(), 1);
	// A third change while the second waits is merged into it: it returns
	// at once, and the waiting delivery reads what the third one set.
	watchdog.step("third usb change merging into the waiting one");
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 0);
	psy_changed("usb");

	watchdog.step("usb changes ending");
	release_first.count_down();
	first.join();
	second.join();
	EXPECT_EQ(usb_calls.load(), 2);
	EXPECT_EQ(last_online.load(), 0);
	EXPECT_FALSE(overlapped.load());
	power_supply_unreg_notifier(&sub.nb);
}

TEST_F(PsyFreeRunningTest, ChangeFromInsideItsOwnDeliveryDoesNotWaitForItself)
{
	Watchdog watchdog;
	watchdog.step("usb change from inside a usb callback");
	psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 1);
	int calls = 0;
	Subscriber sub;
	sub.on_call = [&](unsigned long, power_supply *) {
		if (++calls == 1)
			psy_changed("usb");
	};
	ASSERT_EQ(power_supply_reg_notifier(&sub.nb), 0);
	psy_changed("usb");
	EXPECT_EQ(calls, 2);
	power_supply_unreg_notifier(&sub.nb);
}

// The common calls skip the class's lock while the process has one thread:
// a thread started in the middle of a call (here by the read observer) must
// find every call after it, the starter's and its own, taking the lock
// again.  Both threads take and put references of the same supply at once,
// so a call that still skipped the lock loses a count (and the thread
// sanitizer reports the race).
TEST_F(PsyFreeRunningTest, ThreadStartedDuringACallMakesTheCallsTakeTheLock)
{
	if (!__libc_single_threaded)
		GTEST_SKIP() << "a thread ran in this process before the test";
	psy_set("battery", POWER_SUPPLY_PROP_TEMP, 250);
	power_supply *battery = power_supply_get_by_name("battery");
	ASSERT_NE(battery, nullptr);
	constexpr int kRounds = 100000;
	std::atomic<int> reads{0};
	std::latch both(2); // the two threads' rounds overlap
	auto use_battery = [&reads, &both] {
		both.arrive_and_wait();
		for (int i = 0; i < kRounds; ++i) {
			power_supply *psy = power_supply_get_by_name("battery");
			int value;
			if (read_prop(psy, POWER_SUPPLY_PROP_TEMP, &value) == 0 && value == 250)
				++reads;
			power_supply_put(psy);
		}
	};
	std::atomic<bool> started{false};
	std::thread second;
	psy_observe_reads([&](const PsyRead &) {
		if (!started.exchange(true))
			second = std::thread(use_battery);
	});
	int value;
	EXPECT_EQ(read_prop(battery, POWER_SUPPLY_PROP_TEMP, &value), 0);
	ASSERT_TRUE(second.joinable());
	psy_observe_reads(nullptr); // before either thread's rounds: they read unobserved
	use_battery();
	second.join();
	EXPECT_EQ(reads.load(), 2 * kRounds);
	EXPECT_EQ(psy_references(), 1u);
	power_supply_put(battery);
}

} // namespace
} // namespace qe::host::testing
