// SPDX-License-Identifier: GPL-2.0-only
// The picture's chart (see plot_svg_kit.h): the battery temperature over
// device time, the charger's online periods shaded, the watcher's bands.
#include <sim/output/plot_svg_kit.h>

#include <sim/output/plot_text.h>
#include <sim/output/temp_bands.h>

#include <algorithm>
#include <cmath>

namespace qe::sim::plot {

namespace {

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

} // namespace

void draw_chart(std::string &out, const Record &r, const Frame &f, double ystep_c)
{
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
	out += "<rect class=\"chart-bg\"";
	box(out, Frame::kLeft, Frame::kChartTop, Frame::kRight, Frame::kChartBottom);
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
		box(out, f.x(p.start), Frame::kChartTop, f.x(p.end), Frame::kChartBottom);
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
		box(out, Frame::kLeft, f.y(to), Frame::kRight, f.y(from));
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
	box(out, Frame::kLeft, Frame::kChartTop, Frame::kRight, Frame::kChartBottom);
	out += "/>\n</g>\n";
}

} // namespace qe::sim::plot
