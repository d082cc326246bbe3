// SPDX-License-Identifier: GPL-2.0-only
// Loading and unloading: a fresh copy each time, nothing left behind.
#include <qe_host/fault.h>
#include <qe_host/memory.h>
#include <qe_host/sched.h>

#include <dlfcn.h>

#include <algorithm>

#include "load_fixture.h"

namespace qe::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Adds no set-up of its own, so each test decides when the world is built, when a fault is armed
// and when the module is loaded.
class LifecycleTest : public LoadedTest {};

TEST_F(LifecycleTest, ManyLoadsLeaveNothingBehindAndStartFresh)
{
	host::world_set_up();
	for (int i = 0; i < 40; i++) {
		SCOPED_TRACE(i);
		log_.clear();
		load();
		EXPECT_EQ(host::chain_subscriber_count(), 1u);
		EXPECT_EQ(host::psy_subscriber_count(), 1u);
		EXPECT_EQ(host::kthread_names(), std::vector<std::string>{"qe_dfs_task"});

		// Accepted in every pass although an event 2 counts once per plug-in period, because no
		// counter survives the reload.
		EXPECT_EQ(host::chain_notify(2, nullptr), 1);
		host::psy_changed("battery");
		// Every load starts from the module's initial data.
		EXPECT_THAT(log_texts(), Contains("pre_cycle:-1 cycle:299 \n"));
		unload();

		const host::Leaks held = host::leaks();
		ASSERT_TRUE(held.clean()) << held.describe();
		// RTLD_NOLOAD yields a handle only for a library still in the process, so null shows that
		// the module was really unmapped.
		EXPECT_EQ(dlopen(host::default_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
	}
	// Each load reported event 2 once: the gate's counters were fresh.
	EXPECT_EQ(records().size(), 40u);
}

TEST_F(LifecycleTest, NothingReachesAnUnloadedModule)
{
	host::world_set_up();
	load();
	unload();
	// Cleared after the unload, so any line found below could only come from the two
	// notifications. With no subscriber left the chain answers NOTIFY_DONE instead of 1.
	log_.clear();
	EXPECT_EQ(host::chain_notify(2, nullptr), NOTIFY_DONE);
	host::psy_changed("battery");
	EXPECT_TRUE(log_texts().empty());
}

TEST_F(LifecycleTest, FailedStartLeavesAnInertModuleThatUnloads)
{
	host::world_set_up();
	// Must be armed before load(), which makes the registration that is to fail. The zero counts
	// are checked before unload(), so the failed start itself has to undo its earlier steps.
	host::fail_next(host::FaultPoint::kPsyRegNotifier, 1);
	load();
	EXPECT_EQ(host::chain_subscriber_count(), 0u);
	EXPECT_EQ(host::psy_subscriber_count(), 0u);
	EXPECT_EQ(host::kthread_live_count(), 0u);
	EXPECT_EQ(host::mem_live_blocks(), 0u);
	EXPECT_THAT(log_texts(), Contains("Fail to retister charger psy notifier!\n"));
	unload();
}

TEST_F(LifecycleTest, SecondCopyCannotBeLoadedAlongside)
{
	load();
	// The constructor already throws, before any init() call, while the first copy stays loaded.
	EXPECT_THROW(host::LoadedModule second, std::runtime_error);
}

} // namespace
} // namespace qe::test
