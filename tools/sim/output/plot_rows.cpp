// SPDX-License-Identifier: GPL-2.0-only
// The picture's rows below the chart (see plot_svg_kit.h): a row of marks
// for each kind, their labels in lanes, the battery status strip, and the
// reboots' lines across them all.
#include <sim/output/plot_svg_kit.h>

#include <sim/output/plot_text.h>

#include <algorithm>

namespace qe::sim::plot {

namespace {

// Mark labels in one row, placed in lanes below the marks so that no two
// overlap: a mark whose label would start under the previous label of the
// same text joins it ("TbatHot \u00d73"); otherwise the label goes to the
// first lane free at its place.  Labels that overlap in time are different
// texts, so a lane each for the eighteen events and a few more is enough;
// past kMaxLanes (records of many unknown labels at once) a label takes the
// lane that frees first and can overlap.
constexpr int kMaxLanes = 20;
constexpr double kCharWidth = 6.02; // monospace at 10px
constexpr double kLabelGap = 6;
constexpr double kLaneHeight = 13;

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

} // namespace

MarkRows lay_out_mark_rows(const Record &r, const Frame &f, double top, double *bottom)
{
	MarkRows rows;
	double y = top;
	for (int k = 0; k < kMarkKinds; ++k) {
		MarkRow &row = rows[k];
		for (const Mark &m : r.marks[k])
			row.marks.push_back(&m);
		std::stable_sort(row.marks.begin(), row.marks.end(),
				 [](const Mark *a, const Mark *b) { return a->t < b->t; });
		for (const Mark *m : row.marks)
			row.xs.push_back(f.x(m->t));
		row.lanes = place_labels(row.marks, row.xs, Frame::kLeft - 4, Frame::kRight);
		row.top = y;
		row.height = 20 + kLaneHeight * std::max(1, row.lanes.lanes);
		y += row.height + 4;
	}
	*bottom = y;
	return rows;
}

void draw_mark_rows(std::string &out, const MarkRows &rows)
{
	for (int k = 0; k < kMarkKinds; ++k) {
		const MarkRow &row = rows[k];
		out += "<g";
		attr(out, "class", std::string("row row-") + kMarkKindName[k]);
		out += ">\n<rect class=\"row-bg\"";
		box(out, Frame::kLeft, row.top, Frame::kRight, row.top + row.height);
		out += "/>\n";
		text(out, Frame::kLeft - 6, row.top + 13, "row-name", kMarkKindName[k], "end");
		const double shape_y = row.top + 9;
		for (std::size_t i = 0; i < row.marks.size(); ++i) {
			const Mark &m = *row.marks[i];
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
			mark_shape(out, k, row.xs[i], shape_y);
			out += "</g>\n";
		}
		for (const LabelGroup &g : row.lanes.groups)
			text(out, g.start, shape_y + 19 + kLaneHeight * g.lane, "mark-label", label_text(g));
		out += "</g>\n";
	}
}

void draw_status_strip(std::string &out, const Record &r, const Frame &f, double status_top, double status_bottom)
{
	out += "<g class=\"status-strip\">\n";
	text(out, Frame::kLeft - 6, status_top + 12, "row-name", "status", "end");
	out += "<rect class=\"status-none\"";
	box(out, Frame::kLeft, status_top, Frame::kRight, status_bottom);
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
		box(out, f.x(p.t), status_top, f.x(end), status_bottom);
		out += "><title>";
		std::string tip = st.name;
		if (&st == &kOtherStatus)
			tip += " (" + std::to_string(p.value) + ")";
		tip += " from " + describe_time(p.t) + " to " + describe_time(end);
		append_escaped(out, tip);
		out += "</title></rect>\n";
	}
	out += "</g>\n";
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

} // namespace qe::sim::plot
