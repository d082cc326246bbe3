// SPDX-License-Identifier: GPL-2.0-only
// The unit fixture's reset of the module's data to a fresh load's, and its
// release of what a test left the module holding (see module_fixture.h).
#include "module_fixture.h"

#include <cstdio>
#include <cstring>

#include "module/qe_smart_chg.h"

namespace qe::test {
namespace {

ModuleData snapshot()
{
	ModuleData data;
	std::memcpy(data.conds, dfs_evt_conds, sizeof(data.conds));
	data.dfx = dfx_data;
	data.psy = dfs_psy_state;
	return data;
}

// Taken before any test runs: the module's data is constant-initialised,
// so this is the data a fresh load starts from.
const ModuleData pristine = snapshot();

} // namespace

ModuleTest::ModuleTest(host::SchedMode mode) : ModuleOutputTest(mode) {}

void ModuleTest::SetUp()
{
	std::memcpy(dfs_evt_conds, pristine.conds, sizeof(dfs_evt_conds));
	dfx_data = pristine.dfx;
	dfs_psy_state = pristine.psy;
	dfs_info = nullptr;
}

void ModuleTest::TearDown()
{
	qe_dfs_release_info();
	ModuleOutputTest::TearDown();
}

void ModuleTest::make_state()
{
	ASSERT_EQ(init_qe_dfs_info(), 0);
	ASSERT_NE(dfs_info, nullptr);
	clear_log();
}

std::vector<unsigned long> ModuleTest::received_events() const
{
	std::vector<unsigned long> events;
	for (const std::string &text : log_texts()) {
		unsigned long n;
		if (std::sscanf(text.c_str(), "Receive event:%lu from", &n) == 1)
			events.push_back(n);
	}
	return events;
}

} // namespace qe::test
