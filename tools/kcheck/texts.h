/* SPDX-License-Identifier: GPL-2.0-only */
// The files written for a scenario, of the host run and of the console.
#pragma once

#include <kcheck/console.h>
#include <kcheck/host_run.h>

#include <string>

namespace qe::sim::kcheck {

// The files written for a scenario: the records one JSON line each, the log
// in qe-smart-chg-sim's --raw form stamped with the step's time.
std::string host_records_text(const HostRun &host);
std::string host_log_text(const HostRun &host);
std::string console_records_text(const ConsoleScenario &console);
std::string console_log_text(const HostRun &host, const ConsoleScenario &console);

} // namespace qe::sim::kcheck
