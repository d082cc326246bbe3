/* SPDX-License-Identifier: GPL-2.0-only */
// --trace: the run in the Trace Event Format (a JSON object whose
// "traceEvents" array the trace viewers read), written as the run goes.
//
// One process per capture (its own pid, named after the input, so that the
// traces of several captures open together); in it the battery's
// temperature ("temp", degC), capacity (%) and voltage (mV) as counters, a
// value written when it changes and once more at the run's end; a track per
// supply with an online property, with a span for each time it is online;
// a track of the battery status, a span per status; the tracks "events
// raised", "events admitted" and "events uploaded", an instant each, with
// the event's number and label or the record's code and fields as
// arguments; and, for a capture that rebooted, the track "boots": a
// "reboot" instant across the whole process at each new boot, with the
// boot's number and its first input line.  For a capture with a wall
// clock the first event is the instant "wall clock", whose arguments give
// the wall-clock time at device time 0.  Times are microseconds of device
// time.
//
// Events are written in time order as the observations come: a span as its
// begin ("B") once its state has held past the time it began (a state
// replaced at the very time it began leaves none) and its end ("E") when it
// ends.  finish() ends the spans still open at the run's last time and
// closes the JSON, so an interrupted run's trace is whole too.  A file
// named *.gz is written gzip-compressed.  The text stops short of what a
// viewer reads as one string (kTraceTextLimit): there the open spans are
// ended, the JSON is closed, and the stop is told once; the run goes on.
// Memory stays flat in the run's length: the writer keeps the open spans,
// the counters' last values and one buffered line.
#pragma once

#include <sim/output/output.h>
#include <sim/output/run_marks.h>
#include <sim/replay/step.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim {

struct WallAnchor;

// The longest string V8 makes (2^29 - 24 characters): a viewer that reads
// the file as one string, as the browser-based ones do, reads no more.
// Counted in bytes, which are never fewer than the string's characters.
inline constexpr std::size_t kTraceTextLimit = 536'870'888;

// The pid of a capture's process, from its name: the same name gives the
// same pid, other names most likely others (100 to 999).
int trace_pid(std::string_view name);
// The pids of several captures, one per name in order, no two alike.
std::vector<int> trace_pids(const std::vector<std::string> &names);
// Whether the trace file `path` is written gzip-compressed (named *.gz).
bool trace_gzipped(std::string_view path);

struct TraceSettings {
	int pid = 1;
	bool gzip = false;
	// The most bytes of JSON text (before compression) the file holds.
	std::size_t limit = kTraceTextLimit;
	// The file's name, for the message of a trace stopped at the limit.
	std::string file;
	// Asked at the run's first time: the input's wall-clock time of device
	// time 0, or null.
	std::function<const WallAnchor *()> wall_anchor;
	// Told once, with the message, when the trace stops at the limit.
	std::function<void(const std::string &)> on_stop;
};

class TraceWriter {
public:
	// `title` names the process (the input's name).  Nothing is written
	// before the run's first time (or finish()).
	TraceWriter(Output &out, std::string_view title, TraceSettings settings = {});
	~TraceWriter();
	TraceWriter(const TraceWriter &) = delete;
	TraceWriter &operator=(const TraceWriter &) = delete;

	// A step that set the device up before the run (a capture's world):
	// what it sets holds from the run's first time on; a reboot's load
	// before what the trace shows counts the boots.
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
	// The text stopped at the limit; and at which device time.
	bool stopped() const { return stopped_; }
	TimeNs stopped_at() const { return stopped_at_; }

private:
	struct Span {
		int tid = 0;
		bool open = false;    // its state holds
		bool written = false; // its begin is in the file
		TimeNs since = 0;
		std::string name;
		std::string args; // a JSON object's text, or empty
	};
	struct Counter {
		const char *name;
		const char *unit;
		long long divisor;
		bool known = false;
		long long value = 0;
		TimeNs ts = 0;
	};
	class Text;

	void start(TimeNs t);
	void at(TimeNs t);
	void apply(const Step &step, TimeNs t);
	void counter(Counter &c, TimeNs t, long long value);
	void write_counter(const Counter &c, TimeNs t);
	void thread_name(int tid, std::string_view name, int sort_index);
	void start_span(Span &span, TimeNs t, std::string name, std::string args);
	void end_span(Span &span, TimeNs t);
	void write_begins();
	void instant(MarkKind kind, TimeNs t, std::string_view name, const std::string &args);
	void reboot(const Step &step);
	// One event at `ts` (metadata: the latest time written), which adds
	// `closing` bytes to what the file's end needs; false, and nothing
	// written, once the text has stopped.
	bool event(const std::string &text, TimeNs ts, std::size_t closing = 0);
	// What the end of the file needs: the open spans' ends, the counters'
	// last values and the JSON's close.
	std::size_t closing_bytes() const;
	// Ends what is open at `t` and closes the JSON.
	void close(TimeNs t);
	void stop();

	Output &out_;
	std::string title_;
	TraceSettings settings_;
	std::unique_ptr<Text> text_;
	std::string pid_;      // ",\"pid\":N"
	bool started_ = false; // a timed observation came, the head is written
	bool finished_ = false;
	bool stopped_ = false;
	TimeNs stopped_at_ = 0;
	bool first_event_ = true;
	TimeNs last_ = 0;				  // the latest time observed
	TimeNs written_ts_ = 0;				  // the latest time in the file
	std::vector<Step> setup_;			  // set-up steps before the first time
	std::map<std::string, Span, std::less<>> online_; // by supply name
	int next_tid_;
	Span status_;
	std::vector<Span *> begins_;	// spans whose begin is not written yet
	std::size_t written_spans_ = 0; // spans begun in the file, not ended
	Counter counters_[3];
	MarkReader marks_;
	std::uint64_t boots_ = 1; // the boot under way
	std::string line_;
};

} // namespace qe::sim
