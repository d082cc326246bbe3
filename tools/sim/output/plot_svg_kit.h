/* SPDX-License-Identifier: GPL-2.0-only */
// The picture's drawing kit, shared by the files that draw its parts
// (plot_svg.cpp, plot_chart.cpp, plot_rows.cpp): the frame that maps device
// time and temperature to the drawing, the SVG attribute and text writers,
// the status colours and the mark shapes; and the parts themselves.
#pragma once

#include <sim/output/plot_record.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::plot {

inline constexpr const char *kMarkKindName[kMarkKinds] = {"raised", "admitted", "uploaded"};

inline constexpr double kInf = std::numeric_limits<double>::infinity();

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

struct StatusStyle {
	const char *cls;
	const char *name;
};
inline constexpr StatusStyle kStatuses[] = {
	{"status-unknown", "Unknown"},		 {"status-charging", "Charging"}, {"status-discharging", "Discharging"},
	{"status-not-charging", "Not charging"}, {"status-full", "Full"},
};
inline constexpr StatusStyle kOtherStatus = {"status-other", "other"};
const StatusStyle &status_style(std::int32_t value);

// "6605.000000 s (1h50m05s)": a time as the log shows it, and readable.
std::string describe_time(TimeNs t);

// One attribute, ` name="value"`: a text escaped, a number with `decimals`.
void attr(std::string &out, const char *name, std::string_view value);
void attr(std::string &out, const char *name, double value, int decimals = 2);
void attr_int(std::string &out, const char *name, long long value);
// The x, y, width and height attributes of the box (x0, y0)-(x1, y1).
void box(std::string &out, double x0, double y0, double x1, double y1);
// <text> with its position, class and escaped content.
void text(std::string &out, double x, double y, const char *cls, std::string_view content,
	  const char *anchor = nullptr);
// The shape of a mark kind centred on (x, y), class "shape".
void mark_shape(std::string &out, int kind, double x, double y);

// Mark labels in one row, in lanes below the marks (plot_rows.cpp).
struct LabelGroup {
	std::string label;
	std::uint64_t count = 1;
	double start = 0, end = 0;
	int lane = 0;
};
struct Lanes {
	std::vector<LabelGroup> groups;
	int lanes = 0;
};

// One row of marks below the chart: a kind's marks in time order, their x,
// their labels' lanes, and the row's box.
struct MarkRow {
	std::vector<const Mark *> marks;
	std::vector<double> xs;
	Lanes lanes;
	double top = 0, height = 0;
};
using MarkRows = std::array<MarkRow, kMarkKinds>;

// The chart: its background, the charger's online periods, the bands, the
// temperature grid with its ticks, the curve and the frame (plot_chart.cpp).
void draw_chart(std::string &out, const Record &r, const Frame &f, double ystep_c);
// The rows of marks, each kind's row starting at `top` below the one before;
// where the rows end comes back in *bottom (plot_rows.cpp).
MarkRows lay_out_mark_rows(const Record &r, const Frame &f, double top, double *bottom);
void draw_mark_rows(std::string &out, const MarkRows &rows);
// The battery status strip between `top` and `bottom`.
void draw_status_strip(std::string &out, const Record &r, const Frame &f, double top, double bottom);
// A line for each reboot down to `bottom`, labelled at the chart's top.
void draw_reboots(std::string &out, const Frame &f, const std::vector<Reboot> &reboots, double bottom);

} // namespace qe::sim::plot
