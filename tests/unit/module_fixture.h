// Fixture for tests that reach the module's internals: its objects are
// linked into the test, so its data lives as long as the process.  Each test
// starts from the data as a fresh load has it, and ends with the platform
// holding nothing the module took.
#pragma once

#include <qe_host/charger.h>
#include <qe_host/battery.h>
#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qe_dfs_info.h"
#include "monitor/qe_dfs_psy.h"
#include "report/qe_dfs_cond.h"

namespace qe::test {

using host::LogRecord;

// The module's writable data, as loading the module gives it.
struct ModuleData {
	dfs_evt_cond conds[QE_DFS_EVT_CONDS];
	qe_dfx_data dfx;
	qe_dfs_psy_state psy;
};

class ModuleTest : public ::testing::Test {
protected:
	explicit ModuleTest(host::SchedMode mode = host::SchedMode::kDeterministic);

	void SetUp() override;
	void TearDown() override;

	// Sets up the shared state record as start-up does, and forgets the
	// log lines that took.
	void make_state();

	std::vector<std::string> log_texts() const { return log_.texts(); }
	std::vector<LogRecord> log_records() const { return log_.records(); }
	std::vector<host::TeventRecord> records() const { return records_.records(); }
	void clear_log() { log_.clear(); }

	// Event numbers the intake received, in order, from its log lines.
	std::vector<unsigned long> received_events() const;

	host::Session session_;
	host::LogCapture log_;
	host::TeventCapture records_;
};

// Bits of a one-word bitmap.
inline bool bit(const unsigned long *map, unsigned n) { return (map[0] >> n) & 1UL; }

} // namespace qe::test
