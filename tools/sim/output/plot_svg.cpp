// SPDX-License-Identifier: GPL-2.0-only
// --plot, the picture (see plot_svg.h): its frame and layout, its title,
// legends and axes; the chart and the rows below it are drawn by
// plot_chart.cpp and plot_rows.cpp.
#include <sim/output/plot_svg.h>
#include <sim/output/plot_svg_kit.h>

#include <sim/output/plot_text.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qe::sim {

using namespace plot;

namespace {

// The temperature axis shows at least this much, so that every band is in view.
constexpr std::int32_t kTempFloor_dC = -50, kTempCeiling_dC = 600;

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

// The drawing's opening: the SVG element of this height, the title, the
// style sheet and the white background, and the title shown at the top.
void draw_head(std::string &out, double height, std::string_view title)
{
	const double width = Frame::kWidth;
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
}

// "device time A – B · N temperature readings · raised R, admitted A,
// uploaded U" and the boots, under the title.
void draw_info(std::string &out, const Record &r, const Frame &f)
{
	std::string info = "device time " + plot::format_time_exact(f.t0) + " \u2013 " + plot::format_time_exact(f.t1) +
			   " \u00b7 " + std::to_string(r.readings) + " temperature readings \u00b7 raised " +
			   std::to_string(r.mark_counts[kRaised]) + ", admitted " +
			   std::to_string(r.mark_counts[kAdmitted]) + ", uploaded " +
			   std::to_string(r.mark_counts[kUploaded]);
	if (r.reboot_count != 0)
		info += " \u00b7 " + std::to_string(r.reboot_count + 1) + " boots";
	text(out, Frame::kLeft, 46, "info", info);
}

// The legend of the chart and the marks, above the chart.
void draw_legend(std::string &out, bool reboots)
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
	if (reboots) {
		out += "<path class=\"legend-reboot\" d=\"M";
		append_number(out, lx + 6);
		out += ',';
		append_number(out, ly - 11);
		out += "v13\"/>\n";
		text(out, lx + 16, ly, "legend-text", "reboot (a new boot)");
	}
	out += "</g>\n";
}

// Grid lines at each time tick, from the chart's bottom down to `bottom`.
void draw_time_grid(std::string &out, const Frame &f, const std::vector<TimeNs> &ticks, double bottom)
{
	for (const TimeNs t : ticks) {
		out += "<path class=\"grid\" d=\"M";
		append_number(out, f.x(t));
		out += ',';
		append_number(out, Frame::kChartBottom);
		out += 'V';
		append_number(out, bottom);
		out += "\"/>\n";
	}
}

// The time ticks' labels and the axis title, below the status strip.
void draw_time_axis(std::string &out, const Frame &f, const std::vector<TimeNs> &ticks, TimeNs tstep,
		    double status_bottom)
{
	for (const TimeNs t : ticks)
		text(out, f.x(t), status_bottom + 16, "tick-label", plot::format_time(t, tstep), "middle");
	text(out, (Frame::kLeft + Frame::kRight) / 2, status_bottom + 34, "axis-title",
	     "device time since boot (platform clock)", "middle");
}

// The legend of the status colours, at the bottom.
void draw_status_legend(std::string &out, double status_bottom)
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

} // namespace

std::string render_plot_svg(const plot::Record &r, std::string_view title)
{
	std::string out;
	out.reserve(128 * 1024);

	if (!r.any) {
		draw_head(out, 140, title);
		text(out, Frame::kWidth / 2, 90, "no-data", "no data: the run had no steps", "middle");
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
	std::int32_t lo = kTempFloor_dC, hi = kTempCeiling_dC;
	for (const Sample &s : r.temps) {
		lo = std::min(lo, s.temp_dC - 10);
		hi = std::max(hi, s.temp_dC + 10);
	}
	const double ystep_c = plot::value_tick_step((hi - lo) / 10.0, 10);
	f.lo_dC = std::floor(lo / 10.0 / ystep_c) * ystep_c * 10;
	f.hi_dC = std::ceil(hi / 10.0 / ystep_c) * ystep_c * 10;

	// Rows below the chart: one per mark kind, then the status strip.
	double rows_bottom = 0;
	const MarkRows rows = lay_out_mark_rows(r, f, Frame::kChartBottom + 12, &rows_bottom);
	const double status_top = rows_bottom + 2, status_bottom = status_top + 16;
	const double height = status_bottom + 76;

	// Top to bottom, the grid and the reboots' lines across the chart and
	// the rows after them, so that they lie over them.
	const std::vector<TimeNs> ticks = plot::time_ticks(f.t0, f.t1, tstep);
	draw_head(out, height, title);
	draw_info(out, r, f);
	draw_legend(out, !r.reboots.empty());
	draw_chart(out, r, f, ystep_c);
	draw_time_grid(out, f, ticks, status_bottom + 4);
	draw_mark_rows(out, rows);
	draw_status_strip(out, r, f, status_top, status_bottom);
	draw_reboots(out, f, r.reboots, status_bottom);
	draw_time_axis(out, f, ticks, tstep, status_bottom);
	draw_status_legend(out, status_bottom);
	out += "</svg>\n";
	return out;
}

} // namespace qe::sim
