/* SPDX-License-Identifier: GPL-2.0-only */
// The kernel differential check: the plans qe-vm-run carries out in the test
// VM, made from scenario files by the simulator's own reader and runner, and
// the comparison of what the kernel printed for each step with what the host
// platform does for the same scenario.
#pragma once

#include <sim/replay/step.h>
#include <stress/stress_trace.h>

#include <compare>
#include <cstddef>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::kcheck {

// One log line of the module: its level and its text without the final
// line end.
struct LogLine {
	int level;
	std::string text;

	auto operator<=>(const LogLine &) const = default;
};

// One step as the host carried it out, with the plan lines that make the
// kernel do the same.
struct HostStep {
	std::size_t index = 0;
	TimeNs time_ns = 0;
	std::size_t line = 0; // scenario line; 0 for the final unload
	// The input line the scenario's line came from, as a scenario written
	// by --emit-scenario names it ("# from dmesg.txt:5203"); empty when it
	// names none.  The final unload's is the last step's.
	std::string from;
	std::vector<std::string> commands; // after "write clock TIME_NS"
	std::vector<LogLine> log;	   // in the order logged
	std::vector<std::string> records;  // tevent_to_json lines, in the order written
};

struct HostRun {
	std::string name;
	std::vector<HostStep> steps;
	std::string stopped; // "FILE:LINE: what" of the bad line the run stopped at; empty: it all ran
	std::string failure; // why the host run itself is not sound (module not mapped, platform misuse)
};

// The scenario's input failed while being read (not a bad line).
class ReadError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// "dir/hot_battery.scn" -> "hot_battery".
std::string scenario_name(const std::string &path);

// The step the kernel carries out for `step`, given whether its supply
// exists before it and whether the module is loaded.
Step kernel_form(const Step &step, bool supply_exists, bool loaded);

// The plan lines of a step (kernel form), without its "write clock" line.
std::vector<std::string> plan_commands(const Step &step);

// Runs the scenario read from `in` (named `file` in messages) on the host
// platform in deterministic mode, as qe-smart-chg-sim does, with every step
// in its kernel form; a module still loaded at the end is unloaded in one
// more step.  Sets up and tears down its own platform session.  Throws
// ReadError when the input cannot be read.
// `as_written`: every step as the scenario says, as qe-smart-chg-sim runs
// it (what the golden files hold), not in its kernel form.
HostRun run_host(std::istream &in, const std::string &file, const std::string &name, const std::string &module_path,
		 bool as_written = false);

// "scenario NAME", the steps, "end": the plan of one scenario.
std::string plan_text(const HostRun &run);

// Why the run cannot be carried out by the shipped module (the build
// without test hooks, on the kernel's own clock): the first step that needs
// the virtual clock to move or a fault point; empty when it can.
std::string shipped_unfit(const HostRun &run);

// The plan of a run carried out by the shipped module: plan_text() with
// "insmod shipped" for every load.  The run must be shipped_unfit()-free.
std::string shipped_plan_text(const HostRun &run);

// What the console shows of one step.
struct ConsoleStep {
	std::size_t index = 0;
	std::vector<LogLine> log;	  // decoded, every kernel record of the step
	std::vector<std::string> records; // in the order received
	std::vector<std::string> errors;  // @@error texts
	std::vector<std::string> bad;	  // @@ lines that do not read
};

struct ConsoleScenario {
	std::string name;
	unsigned sections = 0; // @@scenario lines with this name
	ConsoleStep before;    // between @@scenario and the first @@step
	std::vector<ConsoleStep> steps;
	bool ended = false; // @@end NAME seen
};

// Every scenario section of a console, by name.  Lines not starting with
// "@@", and @@ lines of other kinds, are ignored.
std::map<std::string, ConsoleScenario> parse_console(std::istream &in);

// Undoes /dev/kmsg's \xNN escapes; false when `text` holds a backslash not
// starting one (the kernel escapes every backslash).
bool decode_kmsg(std::string_view text, std::string &out);

// Kernel log lines that are not the module's (the module loader's taint
// warnings).
bool foreign_log_line(std::string_view text);

// Empty when the kernel (`console`, nullptr when the console has no such
// scenario) did what the host did; otherwise the first difference, one line,
// naming the step, its scenario line and the input line that came from
// ("step 4 (line 9, from dmesg.txt:5203): missing record ...").
std::string compare(const HostRun &host, const ConsoleScenario *console);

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

// The files written for a scenario: the records one JSON line each, the log
// in qe-smart-chg-sim's --raw form stamped with the step's time.
std::string host_records_text(const HostRun &host);
std::string host_log_text(const HostRun &host);
std::string console_records_text(const ConsoleScenario &console);
std::string console_log_text(const HostRun &host, const ConsoleScenario &console);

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
// The record of one {"code":C,"fields":{...}} line; false when it does not
// read.
bool parse_record_json(std::string_view json, host::TeventRecord &out);
// Empty when the concurrent run holds by the stress checker's rules, else
// why not; `summary` gets the checker's counts.
std::string stress_verdict(const StressConsole &console, std::string *summary);

} // namespace qe::sim::kcheck
