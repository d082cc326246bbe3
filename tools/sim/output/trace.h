/* SPDX-License-Identifier: GPL-2.0-only */
// --trace: the run in the Trace Event Format (a JSON object whose
// "traceEvents" array the trace viewers read), written as the run goes.
//
// One process, the input's; in it the battery's temperature (degC),
// capacity (%) and voltage (mV) as counters; a track per supply with an
// online property, with a span for each time it is online; a track of the
// battery status, a span per status; the tracks "events raised",
// "events admitted" and "events uploaded", an instant each, with the
// event's number and label or the record's code and fields as arguments;
// and, for a capture that rebooted, the track "boots": a "reboot" instant
// across the whole process at each new boot, with the boot's number and
// its first input line.  Times are microseconds of device time.
//
// Every event is written when it is complete (a span when it ends, so a
// track's events are in time order); finish() ends the spans still open at
// the run's last time and closes the JSON, so an interrupted run's trace is
// whole too.  Memory stays flat in the run's length: the writer keeps the
// open spans and one buffered line.
#pragma once

#include <sim/output/output.h>
#include <sim/output/run_marks.h>
#include <sim/replay/step.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim {

class TraceWriter {
public:
	// Writes the head of the file at once; `title` names the process (the
	// input's name).
	TraceWriter(Output &out, std::string_view title);
	TraceWriter(const TraceWriter &) = delete;
	TraceWriter &operator=(const TraceWriter &) = delete;

	// A step that set the device up before the run (a capture's world):
	// what it sets holds from the run's first time on.
	void on_setup_step(const Step &step);
	// A step just carried out, at its device time; a reboot's load is the
	// new boot's instant.
	void on_step(const Step &step);
	// One log message of the module at device time `time_ns`.
	void on_log(TimeNs time_ns, std::string_view text);
	// One uploaded record.
	void on_record(const host::TeventRecord &record);
	// Ends the open spans and the JSON.  Nothing is written after it.
	void finish();

private:
	struct Span {
		int tid = 0;
		bool open = false;
		TimeNs since = 0;
		std::string name;
		std::string args; // a JSON object's text, or empty
	};

	void at(TimeNs t);
	void apply(const Step &step, TimeNs t);
	void counter(TimeNs t, const char *name, const char *unit, long long value, long long divisor);
	void thread_name(int tid, std::string_view name, int sort_index);
	void start_span(Span &span, TimeNs t, std::string name, std::string args);
	void end_span(Span &span, TimeNs t);
	void instant(MarkKind kind, TimeNs t, std::string_view name, const std::string &args);
	void event(const std::string &text);
	void reboot(const Step &step);

	Output &out_;
	bool started_ = false; // a timed observation came
	bool finished_ = false;
	bool first_event_ = true;
	TimeNs last_ = 0;
	std::vector<Step> setup_;			  // set-up steps before the first time
	std::map<std::string, Span, std::less<>> online_; // by supply name
	int next_tid_;
	Span status_;
	MarkReader marks_;
	std::uint64_t boots_ = 1; // the boot under way
	std::string line_;
};

} // namespace qe::sim
