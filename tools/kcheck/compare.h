/* SPDX-License-Identifier: GPL-2.0-only */
// The comparison of what the kernel printed for each step with what the host
// platform did for the same scenario.
#pragma once

#include <kcheck/console.h>
#include <kcheck/host_run.h>

#include <string>

namespace qe::sim::kcheck {

// Empty when the kernel (`console`, nullptr when the console has no such
// scenario) did what the host did; otherwise the first difference, one line,
// naming the step, its scenario line and the input line that came from
// ("step 4 (line 9, from dmesg.txt:5203): missing record ...").
std::string compare(const HostRun &host, const ConsoleScenario *console);

} // namespace qe::sim::kcheck
