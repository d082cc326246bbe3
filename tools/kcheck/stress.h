/* SPDX-License-Identifier: GPL-2.0-only */
// The stress verdict: the concurrent run's part of a console, read into the
// host stress test's trace and judged by its checker.
#pragma once

#include <qe_host/event_service.h>

#include <stress/stress_trace.h>

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::kcheck {

// The concurrent run's part of a console, as the VM prints it:
//   @@stress-log TID TEXT       a log line, written by kernel thread TID
//   @@stress-call TID N SENDER  TID's next chain call ("Unknow": no sender)
//   @@stress-done TID RESULT    that call returned RESULT
//   @@stress-mark TID           TID's other call (a supply change, a load,
//                               an unload) returned
//   @@stress-idle               the module was idle
//   @@stress-record TID         TID wrote a record (the next of the list)
//   @@stress-json RECORD        the records, in the order written
//   @@stress-expect KEY=N,N...  the values fed in (temps, tboards, cycles,
//                               voltages, capacities, raw_socs)
//   @@stress-end                the run is complete
// Log texts carry /dev/kmsg's escapes.
struct StressConsole {
	test::stress::Run run;
	test::stress::Expect expect;
	std::size_t record_marks = 0; // @@stress-record lines
	std::vector<std::string> bad; // lines that do not read, described
	bool seen = false;	      // any @@stress line
	bool ended = false;	      // @@stress-end seen
};
StressConsole parse_stress(std::istream &in);
// The record of one {"code":C,"fields":{...}} line, read by the host's
// record reader; false when it does not read, or when the host's writer
// would not write that record as exactly this line (the kernel's writer and
// the host's agree byte for byte).
bool parse_record_json(std::string_view json, host::TeventRecord &out);
// Empty when the concurrent run holds by the stress checker's rules, else
// why not; `summary` gets the checker's counts.
std::string stress_verdict(const StressConsole &console, std::string *summary);

} // namespace qe::sim::kcheck
