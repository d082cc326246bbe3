// --plot, what the run did (see plot_record.h).
#include <sim/output/plot_record.h>

#include <sim/output/summary.h>

#include <qe_host/event_service.h>

#include <core/qe_dfs_vocab.h>

#include <algorithm>

namespace qe::sim {

using namespace plot;

namespace {

// The supplies whose online property means the charger is plugged in.
constexpr std::string_view kChargers[] = {QE_DFS_CHARGER_PSYS};
constexpr std::string_view kBattery = QE_DFS_PSY_BATTERY;

} // namespace

struct PlotRecorder::State : plot::Record {
	std::array<bool, std::size(kChargers)> charger_online{};
	// The summary's reading of the log, and what of it became marks.
	Summary summary;
	std::array<std::uint64_t, kEventCount> raised{}, admitted{};
	std::uint64_t out_of_range = 0;

	void note_time(TimeNs t)
	{
		if (!any) {
			any = true;
			first = last = t;
		}
		first = std::min(first, t);
		last = std::max(last, t);
	}

	void temp_gap()
	{
		if (!temps.empty() && (breaks.empty() || breaks.back() != temps.size()))
			breaks.push_back(temps.size());
	}

	void set_status(TimeNs t, bool present, std::int32_t value)
	{
		const auto same = [&](const StatusPoint &p) {
			return p.present == present && (!present || p.value == value);
		};
		if (!status.empty() && same(status.back()))
			return;
		// A later change at the same time replaces the earlier one.
		if (!status.empty() && status.back().t == t) {
			status.pop_back();
			if (!status.empty() && same(status.back()))
				return;
		}
		if (status.empty() && !present)
			return;
		status.push_back({t, present ? value : 0, present});
	}

	void set_charger(std::size_t i, bool on, TimeNs t)
	{
		charger_online[i] = on;
		const bool now = std::any_of(charger_online.begin(), charger_online.end(), [](bool b) { return b; });
		if (now == online)
			return;
		online = now;
		if (now) {
			// Plugged in again at the very time it went off: one period.
			if (!online_periods.empty() && online_periods.back().end == t) {
				online_since = online_periods.back().start;
				online_periods.pop_back();
			} else {
				online_since = t;
			}
		} else if (t > online_since) {
			online_periods.push_back({online_since, t});
		}
	}

	void add_mark(int kind, TimeNs t, int event)
	{
		marks[kind].push_back({t, event, event >= 0 ? event_label(event) : "(out of range)", {}});
	}

	void apply(const Step &step);
};

PlotRecorder::PlotRecorder() : state_(new State) {}

PlotRecorder::~PlotRecorder()
{
	delete state_;
}

void PlotRecorder::on_step(const Step &step)
{
	state_->note_time(step.time_ns);
	state_->apply(step);
}

void PlotRecorder::on_setup_step(const Step &step)
{
	state_->apply(step);
}

void PlotRecorder::State::apply(const Step &step)
{
	State &s = *this;
	const auto charger = [&]() -> std::size_t {
		for (std::size_t i = 0; i < std::size(kChargers); ++i)
			if (step.supply == kChargers[i])
				return i;
		return std::size(kChargers);
	};
	switch (step.kind) {
	case StepKind::kSet:
	case StepKind::kChange:
		if (step.supply == kBattery) {
			for (const PropValue &p : step.props) {
				if (p.prop == Prop::kTemp) {
					if (p.value)
						s.temps.push_back({step.time_ns, *p.value});
					else
						s.temp_gap();
				} else if (p.prop == Prop::kStatus) {
					s.set_status(step.time_ns, p.value.has_value(), p.value.value_or(0));
				}
			}
		} else if (const std::size_t i = charger(); i < std::size(kChargers)) {
			for (const PropValue &p : step.props)
				if (p.prop == Prop::kOnline)
					s.set_charger(i, p.value && *p.value != 0, step.time_ns);
		}
		break;
	case StepKind::kRemove:
		if (step.supply == kBattery) {
			s.temp_gap();
			s.set_status(step.time_ns, false, 0);
		} else if (const std::size_t i = charger(); i < std::size(kChargers)) {
			s.set_charger(i, false, step.time_ns);
		}
		break;
	default:
		break;
	}
}

void PlotRecorder::on_log(TimeNs time_ns, std::string_view text)
{
	State &s = *state_;
	s.note_time(time_ns);
	s.summary.on_log(text);
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &row = s.summary.row(n);
		for (; s.raised[n] < row.raised; ++s.raised[n])
			s.add_mark(kRaised, time_ns, n);
		for (; s.admitted[n] < row.admitted; ++s.admitted[n])
			s.add_mark(kAdmitted, time_ns, n);
	}
	for (; s.out_of_range < s.summary.out_of_range_raised(); ++s.out_of_range)
		s.add_mark(kRaised, time_ns, -2);
}

void PlotRecorder::on_record(const host::TeventRecord &record)
{
	State &s = *state_;
	s.note_time(record.time_ns);
	Mark m{record.time_ns, -1, "?", {}};
	const auto value_text = [](const host::TeventField &f) {
		if (const auto *str = std::get_if<std::string>(&f.value))
			return *str;
		return std::to_string(std::get<s64>(f.value));
	};
	if (!record.fields.empty()) {
		m.label = value_text(record.fields.front());
		// As the summary tells records apart: by label, from event 1.
		for (int n = 1; n < kEventCount; ++n)
			if (m.label == event_label(n))
				m.event = n;
	}
	m.detail = "code " + std::to_string(record.code) + ":";
	for (const host::TeventField &f : record.fields)
		m.detail += " " + f.name + "=" + value_text(f);
	s.marks[kUploaded].push_back(std::move(m));
}

const plot::Record &PlotRecorder::record() const
{
	return *state_;
}

} // namespace qe::sim
