/* SPDX-License-Identifier: GPL-2.0-only */
// What watches a run: each observer sees every log line and uploaded record
// as the module writes them, and every step after it is carried out; at the
// end each closes what it writes.  The outputs, the summary, the picture and
// the progress line are observers; another view of a run is one more.
#pragma once

#include <sim/output/plot_record.h>
#include <sim/output/progress.h>
#include <sim/output/report.h>
#include <sim/output/summary.h>
#include <sim/output/trace.h>
#include <sim/program/outputs.h>
#include <sim/replay/step.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qe::host {
struct LogRecord;
struct TeventRecord;
} // namespace qe::host

namespace qe::sim {

class RunObserver {
public:
	virtual ~RunObserver() = default;
	virtual void on_log(const host::LogRecord &) {}
	virtual void on_record(const host::TeventRecord &) {}
	// `timed`: a step of the run; otherwise one that set the device up
	// before it (a capture's world), which covers no device time.
	virtual void on_step(const Step &, bool /*timed*/) {}
	// Before a step is carried out (on_step follows it); only for an
	// observer added to see it.
	virtual void on_step_begin(const Step &, bool /*timed*/) {}
	virtual void on_end() {}
};

// The run stops at this step, told at its end (an output failed).
struct RunStopped {};

// The device time the outputs show (--from, --to, each end included); the
// replay itself always runs whole.
struct OutputWindow {
	std::optional<TimeNs> from, to;
};

// The fan-out: the host's log and records go to every observer while it is
// attached, steps and the end as the run calls them.  Each event reaches the
// observers in the order they were added; the end, in the reverse order.
//
// An observer added as windowed sees only what falls in the window: the log
// messages, records and steps of its times.  Of a run under way before the
// window it is handed what held at the window's start (each supply's last
// properties, the boots before it) as set-up steps, then a time step at
// that start; steps before the window are held that way, folded into one
// step per supply, so memory stays flat however much of the run comes
// before it.  A run that goes on past the window's end hands it a time
// step at that end: what held then held to it.
class RunObservers {
public:
	RunObservers() = default;
	~RunObservers() { detach(); }
	RunObservers(const RunObservers &) = delete;
	RunObservers &operator=(const RunObservers &) = delete;

	// With `step_begin`, the observer sees each step begin too.
	void add(RunObserver &observer, bool step_begin = false)
	{
		observers_.push_back({&observer, false});
		if (step_begin)
			step_begin_.push_back(&observer);
	}
	// `of_events`: it sees only the records of the events set_events()
	// keeps (--events).
	void add_windowed(RunObserver &observer, bool of_events = false)
	{
		observers_.push_back({&observer, true, of_events});
	}
	void set_window(const OutputWindow &window) { window_ = window; }
	// The events whose records reach the observers added `of_events`, by
	// number; empty: every record.
	void set_events(std::vector<bool> events) { events_ = std::move(events); }
	void attach();
	void detach();
	void step(const Step &step, bool timed);
	void step_begin(const Step &step, bool timed);
	void end();
	// Something of the run fell in the window.
	bool window_reached() const { return window_open_; }

private:
	struct Entry {
		RunObserver *observer;
		bool windowed;
		bool of_events = false;
	};
	// What a step before the window leaves: a supply's properties.
	struct Held {
		std::string supply;
		std::vector<PropValue> props;
	};

	// A log line to the observers that see it.
	void log(const host::LogRecord &record);
	// Whether an event at `t` is in the window; the first one opens it.
	bool shown(TimeNs t);
	void hold(const Step &step);
	void open_window(TimeNs t);
	// A step that only moves the windowed observers' clock to `t`.
	void time_step(TimeNs t);

	std::vector<Entry> observers_;
	std::vector<RunObserver *> step_begin_;
	OutputWindow window_;
	std::vector<bool> events_;
	bool window_open_ = false;
	bool before_ = false; // an event came before the window
	bool after_ = false;  // one came after it
	std::vector<Held> held_;
	std::uint64_t held_reboots_ = 0;
	int sink_ = -1, subscriber_ = -1;
};

// The log and the records into their outputs; a step after which either
// failed stops the run.
class OutputObserver final : public RunObserver {
public:
	OutputObserver(RunOutputs &outputs, bool raw) : outputs_(outputs), raw_(raw) {}
	void on_log(const host::LogRecord &record) override;
	void on_record(const host::TeventRecord &record) override;
	void on_step(const Step &, bool) override;
	void on_end() override;

private:
	RunOutputs &outputs_;
	bool raw_;
};

// The per-event table, shown on standard error at the end when `show`.
class SummaryObserver final : public RunObserver {
public:
	explicit SummaryObserver(bool show) : show_(show) {}
	void on_log(const host::LogRecord &record) override;
	void on_record(const host::TeventRecord &record) override;
	void on_step(const Step &step, bool timed) override;
	void on_end() override;
	// A run that failed before the module said anything: the table would
	// be all zeros after the error, and is not shown.
	void hide_if_silent() { show_ = show_ && heard_; }

	Summary summary;

private:
	bool show_;
	bool heard_ = false; // a line of the module's log
};

// The picture, drawn into `out` at the end with `title` at its top.
class PlotObserver final : public RunObserver {
public:
	PlotObserver(Output &out, std::string title) : out_(out), title_(std::move(title)) {}
	void on_log(const host::LogRecord &record) override;
	void on_record(const host::TeventRecord &record) override;
	void on_step(const Step &step, bool timed) override;
	void on_end() override;

private:
	PlotRecorder recorder_;
	Output &out_;
	std::string title_;
};

// The browser report, written into `out` as the run goes; at the end the
// summary of `summary` and the run's exit status (`status` asked then).
class ReportObserver final : public RunObserver {
public:
	// `wall`: the capture's wall clock at the run's end (null: none).
	ReportObserver(Output &out, const std::string &title, const std::string &world, const Summary &summary,
		       std::function<int()> status, std::function<const WallAnchor *()> wall = nullptr)
	    : writer_(out, title, title, world), out_(out), summary_(summary), status_(std::move(status)),
	      wall_(std::move(wall))
	{
	}
	void on_log(const host::LogRecord &record) override;
	void on_record(const host::TeventRecord &record) override;
	void on_step(const Step &step, bool timed) override;
	void on_end() override;
	// A warning of the input, as told on standard error.
	void on_warning(const std::string &text) { writer_.on_warning(text); }

private:
	ReportWriter writer_;
	Output &out_;
	const Summary &summary_;
	std::function<int()> status_;
	std::function<const WallAnchor *()> wall_;
};

// The trace, written into `out` as the run goes.
class TraceObserver final : public RunObserver {
public:
	TraceObserver(Output &out, const std::string &title, TraceSettings settings)
	    : writer_(out, title, std::move(settings)), out_(out)
	{
	}
	void on_log(const host::LogRecord &record) override;
	void on_record(const host::TeventRecord &record) override;
	void on_step(const Step &step, bool timed) override;
	void on_end() override;

private:
	TraceWriter writer_;
	Output &out_;
};

// The progress line, redrawn after a step when it is due: the lines read
// (`lines_read`), the device time and the records of `summary`.
class ProgressObserver final : public RunObserver {
public:
	ProgressObserver(Progress &progress, const Summary &summary, std::function<std::uint64_t()> lines_read)
	    : progress_(progress), summary_(summary), lines_read_(std::move(lines_read))
	{
	}
	void on_step(const Step &, bool) override;
	void on_end() override { progress_.clear(); }
	// Draws the line if it is due by the clock (the input waits).
	void tick();

private:
	Progress &progress_;
	const Summary &summary_;
	std::function<std::uint64_t()> lines_read_;
};

} // namespace qe::sim
