// SPDX-License-Identifier: GPL-2.0-only
// What watches a run (see observers.h).
#include <sim/program/observers.h>

#include <sim/output/plot_svg.h>
#include <sim/output/summary.h>

#include <qe_host/event_service.h>
#include <qe_host/log.h>

#include <algorithm>
#include <cstdio>

namespace qe::sim {

// Fans the host's log lines and records, and the run's steps, out to a list of observers, and
// keeps from the windowed ones what lies outside the output window. attach() has the host call in
// for logs and records, while the run calls step() and end() itself. Log lines, records and timed
// steps all pass through shown(), which opens the window when it is first needed. Until then
// hold() folds earlier steps into one state per supply, and open_window() hands that over as
// set-up steps. The observers below pass events on to a writer or counter, and those with an
// output close it in on_end().
void RunObservers::attach()
{
	// A plain call, on the path of every log line.
	sink_ = host::add_log_sink(
		[](void *self, const host::LogRecord &record) { static_cast<RunObservers *>(self)->log(record); },
		this);
	subscriber_ = host::tevent_subscribe([this](const host::TeventRecord &record) {
		// Asked before the loop because shown() may open the window: the windowed observers then
		// get the held state ahead of this record.
		const bool in = shown(record.time_ns);
		bool kept = true;
		if (!events_.empty()) {
			const int n = record_event(record);
			// Once events are chosen, a record whose number comes out negative is kept from the
			// of_events observers too.
			kept = n >= 0 && events_[static_cast<std::size_t>(n)];
		}
		for (const Entry &e : observers_)
			if ((in || !e.windowed) && (kept || !e.of_events))
				e.observer->on_record(record);
	});
}

void RunObservers::log(const host::LogRecord &record)
{
	const bool in = shown(record.time_ns);
	for (const Entry &e : observers_)
		if (in || !e.windowed)
			e.observer->on_log(record);
}

// With from 100 and to 200, an event at 50 only sets before_, one at 100 opens the window, one at
// 200 is still in, and a first one at 201 sends a time step at 200.
bool RunObservers::shown(TimeNs t)
{
	if (window_.from && t < *window_.from) {
		before_ = true;
		return false;
	}
	if (window_.to && t > *window_.to) {
		// The window ends at its end: what held then, held to it.
		if (!after_ && (window_open_ || before_)) {
			// The run jumped over the whole window, say from 50 to 250: opening it now still shows
			// what held from 100 to 200.
			if (!window_open_)
				open_window(t);
			time_step(*window_.to);
		}
		after_ = true;
		return false;
	}
	if (!window_open_)
		open_window(t);
	return true;
}

void RunObservers::time_step(TimeNs t)
{
	Step step;
	step.kind = StepKind::kTime;
	step.time_ns = t;
	for (const Entry &e : observers_)
		if (e.windowed)
			e.observer->on_step(step, true);
}

void RunObservers::hold(const Step &step)
{
	if (step.kind == StepKind::kLoad && step.reboot) {
		++held_reboots_;
		return;
	}
	if (step.kind != StepKind::kSet && step.kind != StepKind::kChange && step.kind != StepKind::kRemove)
		return;
	auto held = std::find_if(held_.begin(), held_.end(), [&](const Held &h) { return h.supply == step.supply; });
	if (step.kind == StepKind::kRemove) {
		// A supply removed before the window must not turn up in its set-up.
		if (held != held_.end())
			held_.erase(held);
		return;
	}
	if (held == held_.end())
		held = held_.insert(held_.end(), Held{step.supply, {}});
	for (const PropValue &p : step.props) {
		// The newest value wins, so 40 and then 41 leaves 41; properties the step does not name
		// keep theirs.
		auto same = std::find_if(held->props.begin(), held->props.end(),
					 [&](const PropValue &q) { return q.prop == p.prop; });
		if (same != held->props.end())
			same->value = p.value;
		else
			held->props.push_back(p);
	}
}

void RunObservers::open_window(TimeNs t)
{
	window_open_ = true;
	// Only the windowed observers get these, as the others saw the original steps when they came.
	const auto set_up = [&](const Step &step) {
		for (const Entry &e : observers_)
			if (e.windowed)
				e.observer->on_step(step, false);
	};
	// A run under way before the window: the outputs start at its start,
	// with what held then.
	if (before_)
		t = *window_.from;
	Step step;
	step.time_ns = t;
	step.kind = StepKind::kLoad;
	step.reboot = true;
	for (std::uint64_t i = 0; i < held_reboots_; ++i)
		set_up(step);
	step.kind = StepKind::kSet;
	step.reboot = false;
	for (Held &h : held_) {
		step.supply = std::move(h.supply);
		step.props = std::move(h.props);
		set_up(step);
	}
	held_.clear();
	if (before_)
		time_step(t);
}

void RunObservers::detach()
{
	if (sink_ >= 0)
		host::remove_log_sink(sink_);
	if (subscriber_ >= 0)
		host::tevent_unsubscribe(subscriber_);
	sink_ = subscriber_ = -1;
}

void RunObservers::step(const Step &step, bool timed)
{
	// A set-up step is before any window that has a start.
	const bool in = timed ? shown(step.time_ns) : !window_.from;
	// Comes after shown(), so a step that has just opened the window is passed on below and not
	// held as well.
	if (!in && !window_open_ && !after_)
		hold(step);
	for (const Entry &e : observers_)
		if (in || !e.windowed)
			e.observer->on_step(step, timed);
}

void RunObservers::step_begin(const Step &step, bool timed)
{
	for (RunObserver *o : step_begin_)
		o->on_step_begin(step, timed);
}

void RunObservers::end()
{
	// This does not detach: log lines and records still reach the observers until detach().
	for (auto it = observers_.rbegin(); it != observers_.rend(); ++it)
		it->observer->on_end();
}

void OutputObserver::on_log(const host::LogRecord &record)
{
	outputs_.log.put_with(host::kLogHeadMax + record.text.size(),
			      [&](char *to) { return host::put_log_line(to, record, raw_); });
}

void OutputObserver::on_record(const host::TeventRecord &record)
{
	outputs_.records.write(host::tevent_to_json(record));
}

void OutputObserver::on_step(const Step &, bool)
{
	// Failed writes are noticed here, not in on_log() or on_record(). The throw leaves the fan-out
	// loop, so observers added later miss this step.
	if (outputs_.failed())
		throw RunStopped{};
}

void OutputObserver::on_end()
{
	outputs_.log.close();
	outputs_.records.close();
}

void SummaryObserver::on_log(const host::LogRecord &record)
{
	heard_ = true;
	summary.on_log(record.text);
}

void SummaryObserver::on_record(const host::TeventRecord &record)
{
	summary.on_record(record);
}

void SummaryObserver::on_step(const Step &step, bool timed)
{
	if (timed)
		summary.on_step(step);
}

void SummaryObserver::on_end()
{
	if (!show_)
		return;
	const std::string table = summary.render();
	std::fwrite(table.data(), 1, table.size(), stderr);
}

void PlotObserver::on_log(const host::LogRecord &record)
{
	recorder_.on_log(record.time_ns, record.text);
}

void PlotObserver::on_record(const host::TeventRecord &record)
{
	recorder_.on_record(record);
}

void PlotObserver::on_step(const Step &step, bool timed)
{
	if (timed)
		recorder_.on_step(step);
	else
		recorder_.on_setup_step(step);
}

void PlotObserver::on_end()
{
	out_.write_text(render_plot_svg(recorder_.record(), title_));
	out_.close();
}

void ReportObserver::on_log(const host::LogRecord &record)
{
	writer_.on_log(record.time_ns, record.text);
}

void ReportObserver::on_record(const host::TeventRecord &record)
{
	writer_.on_record(record);
}

void ReportObserver::on_step(const Step &step, bool timed)
{
	if (timed)
		writer_.on_step(step);
	else
		writer_.on_setup_step(step);
}

void ReportObserver::on_end()
{
	// The status and wall clock are asked for only now, and an empty wall_ must not be called.
	// finish() comes before the output is closed.
	writer_.finish(summary_, status_(), wall_ ? wall_() : nullptr);
	out_.close();
}

void TraceObserver::on_log(const host::LogRecord &record)
{
	writer_.on_log(record.time_ns, record.text);
}

void TraceObserver::on_record(const host::TeventRecord &record)
{
	writer_.on_record(record);
}

void TraceObserver::on_step(const Step &step, bool timed)
{
	if (timed)
		writer_.on_step(step);
	else
		writer_.on_setup_step(step);
}

void TraceObserver::on_end()
{
	writer_.finish();
	out_.close();
}

void ProgressObserver::on_step(const Step &, bool)
{
	// Steps arrive in the order observers were added, so a summary added earlier has already
	// counted this one.
	if (progress_.due())
		progress_.draw(lines_read_(), summary_.last_ns(), summary_.records());
}

void ProgressObserver::tick()
{
	if (progress_.due_now())
		progress_.draw(lines_read_(), summary_.last_ns(), summary_.records());
}

} // namespace qe::sim
