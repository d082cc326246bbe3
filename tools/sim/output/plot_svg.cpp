// SPDX-License-Identifier: GPL-2.0-only
// --plot, the picture (see plot_svg.h).
#include <sim/output/plot_svg.h>

#include <sim/output/plot_text.h>
#include <sim/output/temp_bands.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace qe::sim {

using namespace plot;

namespace {

constexpr const char *kMarkKindName[kMarkKinds] = {"raised", "admitted", "uploaded"};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The temperature axis shows at least this much, so that every band is in view.
constexpr std::int32_t kTempFloorDc = -50, kTempCeilingDc = 600;

struct StatusStyle {
	const char *cls;
	const char *name;
};
constexpr StatusStyle kStatuses[] = {
	{"status-unknown", "Unknown"},		 {"status-charging", "Charging"}, {"status-discharging", "Discharging"},
	{"status-not-charging", "Not charging"}, {"status-full", "Full"},
};
constexpr StatusStyle kOtherStatus = {"status-other", "other"};

const StatusStyle &status_style(std::int32_t value)
{
	return value >= 0 && value < 5 ? kStatuses[value] : kOtherStatus;
}

// "6605.000000 s (1h50m05s)": a time as the log shows it, and readable.
std::string describe_time(TimeNs t)
{
	char buf[48];
	std::snprintf(buf, sizeof buf, "%lld.%06lld s", static_cast<long long>(t / kSecond),
		      static_cast<long long>(t % kSecond / 1000));
	return std::string(buf) + " (" + plot::format_time_exact(t) + ")";
}

void attr(std::string &out, const char *name, std::string_view value)
{
	out += ' ';
	out += name;
	out += "=\"";
	append_escaped(out, value);
	out += '"';
}

void attr(std::string &out, const char *name, double value, int decimals = 2)
{
	out += ' ';
	out += name;
	out += "=\"";
	append_number(out, value, decimals);
	out += '"';
}

void attr_int(std::string &out, const char *name, long long value)
{
	out += ' ';
	out += name;
	out += "=\"";
	out += std::to_string(value);
	out += '"';
}

// <text> with its position, class and escaped content.
void text(std::string &out, double x, double y, const char *cls, std::string_view content, const char *anchor = nullptr)
{
	out += "<text";
	attr(out, "class", cls);
	attr(out, "x", x, 1);
	attr(out, "y", y, 1);
	if (anchor)
		attr(out, "text-anchor", anchor);
	out += '>';
	append_escaped(out, content);
	out += "</text>\n";
}

constexpr const char *kStyle = R"(<style type="text/css"><![CDATA[
text{font-family:sans-serif;font-size:11px;fill:#333}
.title{font-size:16px;font-weight:bold;fill:#111}
.info{fill:#666}
.no-data,.no-temp{font-size:14px;fill:#777}
.axis-title{fill:#555}
.chart-bg{fill:#fff}
.frame{fill:none;stroke:#888;stroke-width:1}
.grid{stroke:#e2e2e2;stroke-width:1}
.online{fill:#a5d6a7;fill-opacity:.45}
.band{fill-opacity:.6}
.band-cold{fill:#90caf9}
.band-low{fill:#d4e9fb}
.band-high{fill:#ffd199}
.band-hot{fill:#ff9a93}
.band-label{font-size:10px;fill:#555}
.temp,.legend-temp{fill:none;stroke:#1a237e;stroke-width:1.4;stroke-linejoin:round;stroke-linecap:round}
.temp-point{fill:#1a237e}
.row-bg{fill:#f7f7f7}
.row-name{fill:#444}
.mark-raised .shape{fill:#fff;stroke:#555;stroke-width:1.3}
.mark-admitted .shape{fill:#8e44ad}
.mark-uploaded .shape{fill:#c62828}
.mark-label{font-family:monospace;font-size:10px;fill:#333}
.status-unknown{fill:#9e9e9e}
.status-charging{fill:#43a047}
.status-discharging{fill:#fb8c00}
.status-not-charging{fill:#e53935}
.status-full{fill:#1e88e5}
.status-other{fill:#6d4c41}
.status-none{fill:none;stroke:#bbb;stroke-dasharray:3 2}
.reboot-line,.legend-reboot{fill:none;stroke:#37474f;stroke-width:1.5;stroke-dasharray:5 3}
.reboot-label{font-size:10px;font-weight:bold;fill:#37474f}
]]></style>
)";

// The shape of a mark kind centred on (x, y), class "shape".
void mark_shape(std::string &out, int kind, double x, double y)
{
	out += "<path class=\"shape\" d=\"M";
	switch (kind) {
	case kRaised: // a circle of radius 4, as two arcs
		append_number(out, x - 4);
		out += ',';
		append_number(out, y);
		out += "a4,4 0 1,0 8,0a4,4 0 1,0 -8,0z";
		break;
	case kAdmitted: // a diamond
		append_number(out, x);
		out += ',';
		append_number(out, y - 5);
		out += "l5,5 -5,5 -5,-5z";
		break;
	default: // uploaded: a triangle pointing down at the time
		append_number(out, x - 5);
		out += ',';
		append_number(out, y - 5);
		out += "h10l-5,9z";
		break;
	}
	out += "\"/>";
}

// Mark labels in one row, placed in lanes below the marks so that no two
// overlap: a mark whose label would start under the previous label of the
// same text joins it ("TbatHot \u00d73"); otherwise the label goes to the
// first lane free at its place.  Labels that overlap in time are different
// texts, so a lane each for the eighteen events and a few more is enough;
// past kMaxLanes (records of many unknown labels at once) a label takes the
// lane that frees first and can overlap.
struct LabelGroup {
	std::string label;
	std::uint64_t count = 1;
	double start = 0, end = 0;
	int lane = 0;
};

constexpr int kMaxLanes = 20;
constexpr double kCharWidth = 6.02; // monospace at 10px
constexpr double kLabelGap = 6;

double label_width(const LabelGroup &g)
{
	std::size_t chars = plot::display_width(g.label);
	if (g.count > 1)
		chars += 2 + std::to_string(g.count).size();
	return static_cast<double>(chars) * kCharWidth;
}

std::string label_text(const LabelGroup &g)
{
	return g.count > 1 ? g.label + " \u00d7" + std::to_string(g.count) : g.label;
}

struct Lanes {
	std::vector<LabelGroup> groups;
	int lanes = 0;
};

Lanes place_labels(const std::vector<const Mark *> &marks, const std::vector<double> &xs, double min_x, double max_x)
{
	Lanes out;
	std::vector<double> lane_end;	    // where the lane's last label ends
	std::vector<double> lane_prev_end;  // where the label before it ends
	std::vector<std::size_t> lane_last; // the lane's last group
	for (std::size_t i = 0; i < marks.size(); ++i) {
		const double x = xs[i];
		bool joined = false;
		for (std::size_t k = 0; k < lane_last.size() && !joined; ++k) {
			LabelGroup &g = out.groups[lane_last[k]];
			if (g.label != marks[i]->label || x > g.end)
				continue;
			g.count += marks[i]->count;
			g.end = g.start + label_width(g);
			if (g.end > max_x) {
				g.start = std::max(lane_prev_end[k] + kLabelGap, max_x - label_width(g));
				g.end = g.start + label_width(g);
			}
			lane_end[k] = g.end;
			joined = true;
		}
		if (joined)
			continue;
		LabelGroup g;
		g.label = marks[i]->label;
		g.count = marks[i]->count;
		const double w = label_width(g);
		g.start = std::max(min_x, std::min(x - 2, max_x - w));
		g.end = g.start + w;
		std::size_t lane = lane_end.size();
		for (std::size_t k = 0; k < lane_end.size(); ++k) {
			if (lane_end[k] + kLabelGap <= g.start) {
				lane = k;
				break;
			}
		}
		if (lane == lane_end.size()) {
			if (lane_end.size() < kMaxLanes) {
				lane_end.push_back(-kInf);
				lane_prev_end.push_back(-kInf);
				lane_last.push_back(0);
			} else {
				lane = static_cast<std::size_t>(std::min_element(lane_end.begin(), lane_end.end()) -
								lane_end.begin());
			}
		}
		g.lane = static_cast<int>(lane);
		lane_prev_end[lane] = lane_end[lane];
		lane_end[lane] = g.end;
		lane_last[lane] = out.groups.size();
		out.groups.push_back(std::move(g));
	}
	out.lanes = static_cast<int>(lane_end.size());
	return out;
}

// Where things go: the drawing's width, the chart's box, and the mapping of
// device time to x and temperature to y.
struct Frame {
	static constexpr double kWidth = 1200;
	static constexpr double kLeft = 92, kRight = kWidth - 28;
	static constexpr double kChartTop = 84, kChartBottom = 384;

	TimeNs t0 = 0, t1 = 1;
	double lo_dC = 0, hi_dC = 1;

	double x(TimeNs t) const
	{
		return kLeft + static_cast<double>(t - t0) / static_cast<double>(t1 - t0) * (kRight - kLeft);
	}
	double y(double temp_dC) const
	{
		return kChartBottom - (temp_dC - lo_dC) / (hi_dC - lo_dC) * (kChartBottom - kChartTop);
	}
};

// The temperature curve, thinned to the chart's pixel columns: of the
// readings that fall in one column, the first, the lowest, the highest and
// the last are kept, in time order, so every spike stays.  Readings on
// either side of a gap are not joined; a run of one reading is a dot.
// Readings of set-up steps show at the run's first time.
void draw_temps(std::string &out, const Frame &f, const std::vector<Sample> &temps,
		const std::vector<std::size_t> &breaks, TimeNs first, std::uint64_t readings)
{
	if (temps.empty())
		return;
	const double columns = Frame::kRight - Frame::kLeft;
	std::string path, dots;
	path.reserve(64 * 1024);
	const bool sparse = readings <= 300;
	double last_x = kInf, last_y = kInf;
	bool after_move = false;
	// "M x,y", then "L x,y", then " x,y" (further line-tos).
	const auto point = [&](const Sample &s, bool move) {
		const double x = f.x(std::max(s.t, first)), y = f.y(s.temp_dC);
		if (!move && std::fabs(x - last_x) < 0.05 && std::fabs(y - last_y) < 0.05)
			return;
		if (move)
			path += path.empty() ? "M" : " M";
		else
			path += after_move ? " L" : " ";
		after_move = move;
		append_number(path, x);
		path += ',';
		append_number(path, y);
		last_x = x;
		last_y = y;
	};
	const auto dot = [&](const Sample &s) {
		dots += "<circle class=\"temp-point\"";
		attr(dots, "cx", f.x(std::max(s.t, first)), 1);
		attr(dots, "cy", f.y(s.temp_dC), 1);
		dots += " r=\"2\"/>\n";
	};
	std::size_t next_break = 0;
	std::size_t begin = 0;
	while (begin < temps.size()) {
		const std::size_t end = next_break < breaks.size() ? breaks[next_break++] : temps.size();
		if (end == begin + 1 || sparse) {
			for (std::size_t i = begin; i < end; ++i)
				dot(temps[i]);
		}
		bool move = true;
		for (std::size_t i = begin; i < end;) {
			const auto column = [&](std::size_t k) {
				return std::floor(static_cast<double>(std::max(temps[k].t, first) - f.t0) /
						  static_cast<double>(f.t1 - f.t0) * columns);
			};
			const double c = column(i);
			std::size_t j = i, lo = i, hi = i;
			for (; j < end && column(j) == c; ++j) {
				if (temps[j].temp_dC < temps[lo].temp_dC)
					lo = j;
				if (temps[j].temp_dC > temps[hi].temp_dC)
					hi = j;
			}
			std::size_t keep[] = {i, lo, hi, j - 1};
			std::sort(std::begin(keep), std::end(keep));
			for (std::size_t k = 0; k < 4; ++k) {
				if (k > 0 && keep[k] == keep[k - 1])
					continue;
				point(temps[keep[k]], move);
				move = false;
			}
			i = j;
		}
		begin = end;
	}
	out += "<path class=\"temp\"";
	attr_int(out, "data-samples", static_cast<long long>(readings));
	out += " d=\"";
	out += path;
	out += "\"/>\n";
	out += dots;
}

// A line for each reboot down through the chart, the rows and the status
// strip, labelled at the chart's top; a reboot whose label would start
// under the one before joins it ("reboot \u00d72").
void draw_reboots(std::string &out, const Frame &f, const std::vector<Reboot> &reboots, double bottom)
{
	if (reboots.empty())
		return;
	struct Label {
		double x;
		std::uint64_t count;
	};
	std::vector<Label> labels;
	constexpr double kRebootChar = 6.1; // bold 10px
	const auto width = [&](const Label &l) {
		const std::string shown = l.count > 1 ? "reboot \u00d7" + std::to_string(l.count) : "reboot";
		return static_cast<double>(plot::display_width(shown)) * kRebootChar;
	};
	out += "<g class=\"reboots\">\n";
	for (const Reboot &b : reboots) {
		const double x = f.x(b.t);
		out += "<g class=\"reboot\"";
		attr_int(out, "data-time-ns", b.t);
		attr_int(out, "data-line", static_cast<long long>(b.line));
		if (b.count > 1)
			attr_int(out, "data-count", static_cast<long long>(b.count));
		out += "><title>";
		std::string tip = b.count > 1 ? "reboot \u00d7" + std::to_string(b.count) + ", the first at "
					      : "reboot at ";
		tip += describe_time(b.t) + ": a new boot from line " + std::to_string(b.line);
		append_escaped(out, tip);
		out += "</title><path class=\"reboot-line\" d=\"M";
		append_number(out, x);
		out += ',';
		append_number(out, Frame::kChartTop);
		out += 'V';
		append_number(out, bottom);
		out += "\"/></g>\n";
		if (!labels.empty() && x <= labels.back().x + width(labels.back()) + 3)
			labels.back().count += b.count;
		else
			labels.push_back({x, b.count});
	}
	for (const Label &l : labels) {
		const double w = width(l);
		const double lx = l.x + 3 + w <= Frame::kRight ? l.x + 3 : l.x - 3 - w;
		text(out, lx, Frame::kChartTop + 11, "reboot-label",
		     l.count > 1 ? "reboot \u00d7" + std::to_string(l.count) : "reboot");
	}
	out += "</g>\n";
}

} // namespace

std::string render_plot_svg(const plot::Record &r, std::string_view title)
{
	std::string out;
	out.reserve(128 * 1024);
	const double width = Frame::kWidth;
	const auto header = [&](double height) {
		out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		       "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
		attr(out, "width", width, 0);
		attr(out, "height", height, 0);
		out += " viewBox=\"0 0 ";
		append_number(out, width, 0);
		out += ' ';
		append_number(out, height, 0);
		out += "\">\n<title>";
		append_escaped(out, title);
		out += "</title>\n";
		out += kStyle;
		out += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
		text(out, Frame::kLeft, 28, "title", title);
	};

	if (!r.any) {
		header(140);
		text(out, width / 2, 90, "no-data", "no data: the run had no steps", "middle");
		out += "</svg>\n";
		return out;
	}

	// The time axis: the run's first to last time, from 0 when the run
	// starts near it (a scenario at 1 s); a run of one instant gets a second.
	Frame f;
	f.t0 = r.first;
	f.t1 = r.last;
	if (f.t1 <= f.t0)
		f.t1 = f.t0 + kSecond;
	if (f.t0 > 0 && f.t0 <= (f.t1 - f.t0) / 20)
		f.t0 = 0;
	const TimeNs tstep = plot::time_tick_step(f.t1 - f.t0, 12);

	// The temperature axis: the data and every band, on round steps.
	std::int32_t lo = kTempFloorDc, hi = kTempCeilingDc;
	for (const Sample &s : r.temps) {
		lo = std::min(lo, s.temp_dC - 10);
		hi = std::max(hi, s.temp_dC + 10);
	}
	const double ystep_c = plot::value_tick_step((hi - lo) / 10.0, 10);
	f.lo_dC = std::floor(lo / 10.0 / ystep_c) * ystep_c * 10;
	f.hi_dC = std::ceil(hi / 10.0 / ystep_c) * ystep_c * 10;

	// Marks in time order, and their labels' lanes.
	std::array<std::vector<const Mark *>, kMarkKinds> sorted;
	std::array<std::vector<double>, kMarkKinds> xs;
	std::array<Lanes, kMarkKinds> lanes;
	for (int k = 0; k < kMarkKinds; ++k) {
		for (const Mark &m : r.marks[k])
			sorted[k].push_back(&m);
		std::stable_sort(sorted[k].begin(), sorted[k].end(),
				 [](const Mark *a, const Mark *b) { return a->t < b->t; });
		for (const Mark *m : sorted[k])
			xs[k].push_back(f.x(m->t));
		lanes[k] = place_labels(sorted[k], xs[k], Frame::kLeft - 4, Frame::kRight);
	}

	// Rows below the chart: one per mark kind, then the status strip.
	constexpr double kLaneHeight = 13;
	std::array<double, kMarkKinds> row_top{}, row_height{};
	double y = Frame::kChartBottom + 12;
	for (int k = 0; k < kMarkKinds; ++k) {
		row_top[k] = y;
		row_height[k] = 20 + kLaneHeight * std::max(1, lanes[k].lanes);
		y += row_height[k] + 4;
	}
	const double status_top = y + 2, status_bottom = status_top + 16;
	const double height = status_bottom + 76;

	header(height);
	{
		std::string info = "device time " + plot::format_time_exact(f.t0) + " \u2013 " +
				   plot::format_time_exact(f.t1) + " \u00b7 " + std::to_string(r.readings) +
				   " temperature readings \u00b7 raised " + std::to_string(r.mark_counts[kRaised]) +
				   ", admitted " + std::to_string(r.mark_counts[kAdmitted]) + ", uploaded " +
				   std::to_string(r.mark_counts[kUploaded]);
		if (r.reboot_count != 0)
			info += " \u00b7 " + std::to_string(r.reboot_count + 1) + " boots";
		text(out, Frame::kLeft, 46, "info", info);
	}

	// Legend of the chart and the marks.
	{
		double lx = Frame::kLeft;
		const double ly = 66;
		out += "<g class=\"legend\">\n";
		out += "<path class=\"legend-temp\" d=\"M";
		append_number(out, lx);
		out += ',';
		append_number(out, ly - 4);
		out += "h18\"/>\n";
		text(out, lx + 24, ly, "legend-text", "battery temperature");
		lx += 150;
		out += "<rect class=\"legend-online\" fill=\"#a5d6a7\" fill-opacity=\".7\"";
		attr(out, "x", lx);
		attr(out, "y", ly - 10);
		out += " width=\"18\" height=\"12\"/>\n";
		text(out, lx + 24, ly, "legend-text", "charger online");
		lx += 125;
		for (int k = 0; k < kMarkKinds; ++k) {
			out += "<g";
			attr(out, "class", std::string("legend-mark mark-") + kMarkKindName[k]);
			out += '>';
			mark_shape(out, k, lx + 6, ly - 4);
			out += "</g>\n";
			text(out, lx + 16, ly, "legend-text", std::string("event ") + kMarkKindName[k]);
			lx += 122;
		}
		if (!r.reboots.empty()) {
			out += "<path class=\"legend-reboot\" d=\"M";
			append_number(out, lx + 6);
			out += ',';
			append_number(out, ly - 11);
			out += "v13\"/>\n";
			text(out, lx + 16, ly, "legend-text", "reboot (a new boot)");
		}
		out += "</g>\n";
	}

	const std::vector<TimeNs> ticks = plot::time_ticks(f.t0, f.t1, tstep);

	// The chart: background, charger online, bands, grid, curve, frame.
	out += "<g class=\"chart\"";
	attr_int(out, "data-t0-ns", f.t0);
	attr_int(out, "data-t1-ns", f.t1);
	attr(out, "data-x0", Frame::kLeft);
	attr(out, "data-x1", Frame::kRight);
	attr(out, "data-y-top", Frame::kChartTop);
	attr(out, "data-y-bottom", Frame::kChartBottom);
	attr(out, "data-temp-lo-dc", f.lo_dC, 1);
	attr(out, "data-temp-hi-dc", f.hi_dC, 1);
	out += ">\n";
	const auto rect = [&](double x0, double y0, double x1, double y1) {
		attr(out, "x", x0);
		attr(out, "y", y0);
		attr(out, "width", x1 - x0);
		attr(out, "height", y1 - y0);
	};
	out += "<rect class=\"chart-bg\"";
	rect(Frame::kLeft, Frame::kChartTop, Frame::kRight, Frame::kChartBottom);
	out += "/>\n";
	std::vector<Interval> periods = r.online_periods;
	if (r.online)
		periods.push_back({r.online_since, r.last});
	for (Interval p : periods) {
		p = {r.from(p.start), r.from(p.end)};
		if (p.end <= p.start)
			continue;
		out += "<rect class=\"online\"";
		attr_int(out, "data-start-ns", p.start);
		attr_int(out, "data-end-ns", p.end);
		rect(f.x(p.start), Frame::kChartTop, f.x(p.end), Frame::kChartBottom);
		out += "><title>charger online from ";
		append_escaped(out, describe_time(p.start));
		out += " to ";
		append_escaped(out, describe_time(p.end));
		out += "</title></rect>\n";
	}
	for (const TempBand &b : temp_bands()) {
		const double band_from = b.open_below ? -kInf : b.from_dC(), band_to = b.open_above ? kInf : b.to_dC();
		const double from = std::max(band_from, f.lo_dC), to = std::min(band_to, f.hi_dC);
		if (from >= to)
			continue;
		out += "<rect";
		attr(out, "class", std::string("band band-") + b.name);
		rect(Frame::kLeft, f.y(to), Frame::kRight, f.y(from));
		out += "><title>";
		append_escaped(out, b.label);
		out += "</title></rect>\n";
		const double label_y = band_to <= f.hi_dC ? f.y(to) + 11 : f.y(from) - 4;
		text(out, Frame::kRight - 4, label_y, "band-label", b.label, "end");
	}
	// Temperature grid lines and ticks.
	const double ystep_dC = ystep_c * 10;
	for (double v = f.lo_dC; v <= f.hi_dC + 1e-6; v += ystep_dC) {
		out += "<path class=\"grid\" d=\"M";
		append_number(out, Frame::kLeft);
		out += ',';
		append_number(out, f.y(v));
		out += 'H';
		append_number(out, Frame::kRight);
		out += "\"/>\n";
		std::string label;
		append_number(label, v / 10, 1);
		text(out, Frame::kLeft - 6, f.y(v) + 4, "tick-label", label, "end");
	}
	out += "<text class=\"axis-title\" text-anchor=\"middle\" transform=\"translate(";
	append_number(out, Frame::kLeft - 44);
	out += ',';
	append_number(out, (Frame::kChartTop + Frame::kChartBottom) / 2);
	out += ") rotate(-90)\">battery temperature (\u00b0C)</text>\n";
	draw_temps(out, f, r.temps, r.breaks, r.first, r.readings);
	if (r.temps.empty())
		text(out, (Frame::kLeft + Frame::kRight) / 2, (Frame::kChartTop + Frame::kChartBottom) / 2, "no-temp",
		     "no battery temperature in this run", "middle");
	out += "<rect class=\"frame\"";
	rect(Frame::kLeft, Frame::kChartTop, Frame::kRight, Frame::kChartBottom);
	out += "/>\n</g>\n";

	// Time grid lines through the chart, the rows and the status strip.
	for (const TimeNs t : ticks) {
		out += "<path class=\"grid\" d=\"M";
		append_number(out, f.x(t));
		out += ',';
		append_number(out, Frame::kChartBottom);
		out += 'V';
		append_number(out, status_bottom + 4);
		out += "\"/>\n";
	}

	// The mark rows.
	for (int k = 0; k < kMarkKinds; ++k) {
		out += "<g";
		attr(out, "class", std::string("row row-") + kMarkKindName[k]);
		out += ">\n<rect class=\"row-bg\"";
		rect(Frame::kLeft, row_top[k], Frame::kRight, row_top[k] + row_height[k]);
		out += "/>\n";
		text(out, Frame::kLeft - 6, row_top[k] + 13, "row-name", kMarkKindName[k], "end");
		const double shape_y = row_top[k] + 9;
		for (std::size_t i = 0; i < sorted[k].size(); ++i) {
			const Mark &m = *sorted[k][i];
			out += "<g";
			attr(out, "class", std::string("mark mark-") + kMarkKindName[k]);
			attr(out, "data-label", m.label);
			if (m.event >= 0)
				attr_int(out, "data-event", m.event);
			attr_int(out, "data-time-ns", m.t);
			if (m.count > 1)
				attr_int(out, "data-count", static_cast<long long>(m.count));
			out += "><title>";
			std::string tip = std::string(kMarkKindName[k]) + " " + m.label;
			if (m.count > 1)
				tip += " \u00d7" + std::to_string(m.count);
			if (k != kUploaded && m.event >= 0)
				tip += " (event " + std::to_string(m.event) + ")";
			tip += (m.count > 1 ? ", the first at " : " at ") + describe_time(m.t);
			if (!m.detail.empty())
				tip += ", " + m.detail;
			append_escaped(out, tip);
			out += "</title>";
			mark_shape(out, k, xs[k][i], shape_y);
			out += "</g>\n";
		}
		for (const LabelGroup &g : lanes[k].groups)
			text(out, g.start, shape_y + 19 + kLaneHeight * g.lane, "mark-label", label_text(g));
		out += "</g>\n";
	}

	// The battery status strip.
	out += "<g class=\"status-strip\">\n";
	text(out, Frame::kLeft - 6, status_top + 12, "row-name", "status", "end");
	out += "<rect class=\"status-none\"";
	rect(Frame::kLeft, status_top, Frame::kRight, status_bottom);
	out += "/>\n";
	for (std::size_t i = 0; i < r.status.size(); ++i) {
		StatusPoint p = r.status[i];
		p.t = r.from(p.t);
		const TimeNs end = r.from(i + 1 < r.status.size() ? r.status[i + 1].t : r.last);
		if (!p.present || end <= p.t)
			continue;
		const StatusStyle &st = status_style(p.value);
		out += "<rect";
		attr(out, "class", std::string("status ") + st.cls);
		attr_int(out, "data-status", p.value);
		attr_int(out, "data-start-ns", p.t);
		attr_int(out, "data-end-ns", end);
		rect(f.x(p.t), status_top, f.x(end), status_bottom);
		out += "><title>";
		std::string tip = st.name;
		if (&st == &kOtherStatus)
			tip += " (" + std::to_string(p.value) + ")";
		tip += " from " + describe_time(p.t) + " to " + describe_time(end);
		append_escaped(out, tip);
		out += "</title></rect>\n";
	}
	out += "</g>\n";

	draw_reboots(out, f, r.reboots, status_bottom);

	// Time ticks and the axis title.
	for (const TimeNs t : ticks)
		text(out, f.x(t), status_bottom + 16, "tick-label", plot::format_time(t, tstep), "middle");
	text(out, (Frame::kLeft + Frame::kRight) / 2, status_bottom + 34, "axis-title",
	     "device time since boot (platform clock)", "middle");

	// Legend of the status colours.
	{
		double lx = Frame::kLeft;
		const double ly = status_bottom + 58;
		out += "<g class=\"legend\">\n";
		text(out, lx, ly, "legend-text", "battery status:");
		lx += 92;
		for (const StatusStyle &st : kStatuses) {
			out += "<rect";
			attr(out, "class", std::string("legend-status ") + st.cls);
			attr(out, "x", lx);
			attr(out, "y", ly - 10);
			out += " width=\"18\" height=\"12\"/>\n";
			text(out, lx + 24, ly, "legend-text", st.name);
			lx += 40 + plot::display_width(st.name) * 6.2;
		}
		out += "</g>\n";
	}
	out += "</svg>\n";
	return out;
}

} // namespace qe::sim
