/* SPDX-License-Identifier: GPL-2.0-only */
// Fixture for tests that reach the module's internals: its objects are
// linked into the test, so its data lives as long as the process.  Each test
// starts from the data as a fresh load has it, and ends with the platform
// holding nothing the module took.
#pragma once

#include <qe_host/charger.h>
#include <qe_host/battery.h>
#include <qe_host/clock.h>
#include <qe_host/power_supply.h>

#include <string>
#include <vector>

#include "core/qe_dfs_info.h"
#include "monitor/qe_dfs_psy.h"
#include "report/qe_dfs_cond.h"
#include "platform_fixture.h"

namespace qe::test {

using host::LogRecord;

// The module's writable data, as loading the module gives it.
struct ModuleData {
	dfs_evt_cond conds[QE_DFS_EVT_CONDS];
	qe_dfx_data dfx;
	qe_dfs_psy_state psy;
};

class ModuleTest : public ModuleOutputTest {
protected:
	explicit ModuleTest(host::SchedMode mode = host::SchedMode::kDeterministic);

	void SetUp() override;
	void TearDown() override;

	// Sets up the shared state record as start-up does, and forgets the
	// log lines that took.
	void make_state();

	// Event numbers the intake received, in order, from its log lines.
	std::vector<unsigned long> received_events() const;
};

// Bits of a one-word bitmap.
inline bool bit(const unsigned long *map, unsigned n)
{
	return (map[0] >> n) & 1UL;
}

// The pending events' word, read by a test while no pass runs: without the
// lock, which the analysis would ask for.
inline unsigned long pending_word() QE_NO_THREAD_SAFETY_ANALYSIS
{
	return dfs_info->evt_pending[0];
}

} // namespace qe::test
