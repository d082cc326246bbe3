/* SPDX-License-Identifier: GPL-2.0-only */
// The golden check: the kernel's log and records of a scenario against the
// golden files qe-smart-chg-sim's output was checked in as.
#pragma once

#include <kcheck/console.h>
#include <kcheck/host_run.h>

#include <string>
#include <string_view>

namespace qe::sim::kcheck {

// Empty when the kernel's log and records for a scenario are its golden
// files' (`golden_log` as qe-smart-chg-sim --raw writes it, with levels and
// times; `golden_records` one JSON object a line), once the kernel form's
// own effect is allowed for: what the host run in kernel form (`kernel_form`)
// logs or records more or less than the run as written (`as_written`) is
// expected of the kernel too.  As in compare(), the kernel may print fewer
// "start. " lines, and records of one time may come in any order.  Otherwise
// the first difference, one line.
std::string compare_golden(const HostRun &kernel_form, const HostRun &as_written, const ConsoleScenario *console,
			   std::string_view golden_log, std::string_view golden_records);

} // namespace qe::sim::kcheck
