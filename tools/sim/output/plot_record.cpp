// SPDX-License-Identifier: GPL-2.0-only
// --plot, what the run did (see plot_record.h).
#include <sim/output/plot_record.h>

#include <sim/output/summary.h>
#include <sim/output/supply_step.h>

#include <qe_host/event_service.h>

#include <qe_dfs_vocab.h>

#include <algorithm>

namespace qe::sim {

using namespace plot;

namespace {

// The bounds past which a series is thinned (see plot::Record), and the
// most buckets a thinned series spans: well over the drawing's pixel
// columns, so a bucket stays within one column.
constexpr std::size_t kMaxSamples = 32768;
constexpr std::size_t kMaxStatus = 2048;
constexpr std::size_t kMaxPeriods = 2048;
constexpr std::size_t kMaxMarks = 2048;
constexpr std::size_t kMaxReboots = 2048;
constexpr TimeNs kBuckets = 4096;
constexpr TimeNs kMaxBucketNs = TimeNs{1} << 61;

} // namespace

struct PlotRecorder::State : plot::Record {
	std::array<bool, std::size(kChargerSupplies)> charger_online{};
	// The summary's reading of the log, and what of it became marks.
	Summary summary;
	std::array<std::uint64_t, kEventCount> raised{}, admitted{};
	std::uint64_t out_of_range = 0;
	// The series thinned so far.  What came after a series' last thinning
	// is thinned the same way before the record is read (even_out), so the
	// picture of a long run looks alike from its start to its end.
	bool temps_thinned = false, status_thinned = false, periods_thinned = false, reboots_thinned = false;
	std::array<bool, kMarkKinds> marks_thinned{};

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
		push_status({t, present ? value : 0, present});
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
			push_period({online_since, t});
		}
	}

	void add_mark(int kind, TimeNs t, int event)
	{
		push_mark(kind, {t, event, event >= 0 ? event_label(event) : "(out of range)", {}});
	}
	void push_mark(int kind, Mark m)
	{
		++mark_counts[kind];
		marks[kind].push_back(std::move(m));
		if (marks[kind].size() > kMaxMarks)
			thin([&] { return thin_marks(marks[kind]); }, [&] { return marks[kind].size(); }, kMaxMarks,
			     marks_thinned[kind]);
	}
	void push_reboot(Reboot r)
	{
		++reboot_count;
		reboots.push_back(r);
		if (reboots.size() > kMaxReboots)
			thin([&] { thin_reboots(); }, [&] { return reboots.size(); }, kMaxReboots, reboots_thinned);
	}
	void push_temp(Sample s)
	{
		++readings;
		temps.push_back(s);
		if (temps.size() > kMaxSamples)
			thin([&] { thin_temps(); }, [&] { return temps.size(); }, kMaxSamples, temps_thinned);
	}
	void push_status(StatusPoint p)
	{
		status.push_back(p);
		if (status.size() > kMaxStatus)
			thin([&] { thin_status(); }, [&] { return status.size(); }, kMaxStatus, status_thinned);
	}
	void push_period(Interval p)
	{
		online_periods.push_back(p);
		if (online_periods.size() > kMaxPeriods)
			thin([&] { thin_periods(); }, [&] { return online_periods.size(); }, kMaxPeriods,
			     periods_thinned);
	}

	// Thinning.  Buckets are bucket_ns wide from bucket_origin; the width
	// only ever doubles, so a bucket of a coarser thinning is whole buckets
	// of every finer one and thinning again keeps what thinning the
	// original would, and thinning what is thinned already at the same
	// width keeps it as it is.  Each series is thinned to half its bound,
	// so a thinning is paid for by as many appends.
	TimeNs bucket_of(TimeNs t) const
	{
		const TimeNs d = t - bucket_origin;
		return d >= 0 ? d / bucket_ns : -((-d + bucket_ns - 1) / bucket_ns);
	}
	template <class Thin, class Size> void thin(Thin &&run, Size &&size, std::size_t bound, bool &thinned)
	{
		thinned = true;
		if (bucket_ns == 0) {
			bucket_origin = first;
			bucket_ns = 1;
		}
		// At most kBuckets over what the run spans so far.
		while ((last - bucket_origin) / bucket_ns > kBuckets && bucket_ns <= kMaxBucketNs)
			bucket_ns *= 2;
		run();
		while (size() > bound / 2 && bucket_ns <= kMaxBucketNs) {
			bucket_ns *= 2;
			run();
		}
	}
	void thin_temps()
	{
		std::vector<Sample> kept;
		std::vector<std::size_t> kept_breaks;
		std::size_t next_break = 0;
		for (std::size_t i = 0; i < temps.size();) {
			const TimeNs b = bucket_of(temps[i].t);
			std::size_t j = i, lo = i, hi = i;
			bool gap = false; // a run starts within the bucket: it starts a run
			for (; j < temps.size() && bucket_of(temps[j].t) == b; ++j) {
				for (; next_break < breaks.size() && breaks[next_break] <= j; ++next_break)
					gap = gap || breaks[next_break] == j;
				if (temps[j].temp_dC < temps[lo].temp_dC)
					lo = j;
				if (temps[j].temp_dC > temps[hi].temp_dC)
					hi = j;
			}
			if (gap && !kept.empty())
				kept_breaks.push_back(kept.size());
			std::size_t keep[] = {i, lo, hi, j - 1};
			std::sort(std::begin(keep), std::end(keep));
			for (std::size_t k = 0; k < 4; ++k)
				if (k == 0 || keep[k] != keep[k - 1])
					kept.push_back(temps[keep[k]]);
			i = j;
		}
		// A gap after the last reading: the next one starts a run.
		if (!breaks.empty() && breaks.back() == temps.size())
			kept_breaks.push_back(kept.size());
		temps = std::move(kept);
		breaks = std::move(kept_breaks);
	}
	void thin_status()
	{
		// Each bucket's first and last point: the status going in and
		// coming out.
		std::vector<StatusPoint> kept;
		for (std::size_t i = 0; i < status.size();) {
			std::size_t j = i;
			while (j + 1 < status.size() && bucket_of(status[j + 1].t) == bucket_of(status[i].t))
				++j;
			kept.push_back(status[i]);
			if (j != i)
				kept.push_back(status[j]);
			i = j + 1;
		}
		status = std::move(kept);
	}
	void thin_periods()
	{
		// Periods apart by less than a bucket become one.
		std::vector<Interval> kept;
		for (const Interval &p : online_periods) {
			if (!kept.empty() && bucket_of(kept.back().end) == bucket_of(p.start))
				kept.back().end = std::max(kept.back().end, p.end);
			else
				kept.push_back(p);
		}
		online_periods = std::move(kept);
	}
	void thin_reboots()
	{
		// A bucket's reboots: its first, counting the others.
		std::vector<Reboot> kept;
		for (const Reboot &r : reboots) {
			if (!kept.empty() && bucket_of(kept.back().t) == bucket_of(r.t))
				kept.back().count += r.count;
			else
				kept.push_back(r);
		}
		reboots = std::move(kept);
	}
	void thin_marks(std::vector<Mark> &list)
	{
		std::vector<Mark> kept;
		std::size_t bucket_start = 0; // kept's marks of the current bucket
		for (Mark &m : list) {
			if (!kept.empty() && bucket_of(kept[bucket_start].t) != bucket_of(m.t))
				bucket_start = kept.size();
			bool merged = false;
			for (std::size_t k = bucket_start; k < kept.size() && !merged; ++k) {
				if (kept[k].label == m.label && kept[k].event == m.event) {
					kept[k].count += m.count;
					merged = true;
				}
			}
			if (!merged)
				kept.push_back(std::move(m));
		}
		list = std::move(kept);
	}

	// Every series thinned before at the width of now: the entries since
	// its last thinning become buckets like the ones before them.
	void even_out()
	{
		if (temps_thinned)
			thin_temps();
		if (status_thinned)
			thin_status();
		if (periods_thinned)
			thin_periods();
		if (reboots_thinned)
			thin_reboots();
		for (int k = 0; k < kMarkKinds; ++k)
			if (marks_thinned[k])
				thin_marks(marks[k]);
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
	if (step.kind == StepKind::kLoad && step.reboot)
		state_->push_reboot({step.time_ns, step.line});
	state_->apply(step);
}

void PlotRecorder::on_setup_step(const Step &step)
{
	state_->apply(step);
}

void PlotRecorder::State::apply(const Step &step)
{
	struct On {
		State &s;
		TimeNs t;

		void temp(std::optional<std::int32_t> value) const
		{
			if (value)
				s.push_temp({t, *value});
			else
				s.temp_gap();
		}
		void status(bool present, std::int32_t value) const { s.set_status(t, present, value); }
		void charger(std::size_t i, bool online) const { s.set_charger(i, online, t); }
	};
	visit_supply_step(step, On{*this, step.time_ns});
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
	s.push_mark(kUploaded, std::move(m));
}

const plot::Record &PlotRecorder::record()
{
	state_->even_out();
	return *state_;
}

} // namespace qe::sim
