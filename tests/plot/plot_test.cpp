// SPDX-License-Identifier: GPL-2.0-only
// The picture of a run: the recorder fed steps, the module's log texts and
// records directly, and fed by real runs of the module; every picture read
// back element by element and rendered by rsvg-convert.
#include "svg_check.h"

#include "sim_process.h"
#include "sim_steps.h"

#include <sim/output/plot_svg.h>
#include <sim/output/plot_text.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/output/summary.h>

#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

extern char **environ;

using qe::host::TeventField;
using qe::host::TeventRecord;
using qe::sim::kSecond;
using qe::sim::PlotRecorder;
using qe::sim::Prop;
using qe::sim::PropValue;
using qe::sim::render_plot_svg;
using qe::sim::Step;
using qe::sim::StepKind;
using qe::sim::TimeNs;
using qe::test::Element;
using qe::test::supply;
using qe::test::Svg;

namespace {

constexpr TimeNs kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

Step at(TimeNs t)
{
	Step s;
	s.time_ns = t;
	return s;
}

PropValue temp(std::optional<std::int32_t> temp_dC)
{
	return {Prop::kTemp, temp_dC};
}
PropValue online(std::optional<std::int32_t> v)
{
	return {Prop::kOnline, v};
}
PropValue status(std::optional<std::int32_t> v)
{
	return {Prop::kStatus, v};
}

// An unload or a load at `t` from input line `line`, a reboot's or not.
Step module_step(StepKind kind, TimeNs t, std::size_t line, bool reboot)
{
	Step s = at(t);
	s.kind = kind;
	s.line = line;
	s.reboot = reboot;
	return s;
}

TeventRecord record(TimeNs t, int code, std::vector<TeventField> fields)
{
	return TeventRecord{t, code, std::move(fields)};
}

std::string test_name()
{
	std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
	for (char &c : name)
		if (c == '/')
			c = '_';
	return name;
}

// The picture, required well formed and rendered by rsvg-convert without a
// word on its standard error.
Svg checked(const std::string &text, const std::string &name = test_name())
{
	Svg svg = qe::test::parse_svg(text);
	EXPECT_EQ(svg.error, "");
	const qe::test::Rendering r = qe::test::render_png(text, name);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_GT(r.png_bytes, 0u);
	return svg;
}

// The chart's time and temperature mapping, as the picture states it.
struct Mapping {
	double t0 = 0, t1 = 1, x0 = 0, x1 = 1, top = 0, bottom = 1, lo = 0, hi = 1;

	explicit Mapping(const Svg &svg)
	{
		const auto charts = svg.find("g", "chart");
		if (charts.size() != 1) {
			ADD_FAILURE() << "no single chart";
			return;
		}
		const Element &c = *charts[0];
		t0 = c.num("data-t0-ns");
		t1 = c.num("data-t1-ns");
		x0 = c.num("data-x0");
		x1 = c.num("data-x1");
		top = c.num("data-y-top");
		bottom = c.num("data-y-bottom");
		lo = c.num("data-temp-lo-dc");
		hi = c.num("data-temp-hi-dc");
	}
	double x(double t) const { return x0 + (t - t0) / (t1 - t0) * (x1 - x0); }
	double y(double temp_dC) const { return bottom - (temp_dC - lo) / (hi - lo) * (bottom - top); }
	double dc_at(double y_px) const { return lo + (bottom - y_px) / (bottom - top) * (hi - lo); }
};

// "label@seconds" of every mark of a kind, in document order.
std::vector<std::string> marks(const Svg &svg, const std::string &kind)
{
	std::vector<std::string> out;
	for (const Element *e : svg.find("g", "mark"))
		if (e->has_class("mark-" + kind)) {
			std::ostringstream s;
			s << e->attr("data-label") << "@" << e->num("data-time-ns") / 1e9;
			out.push_back(s.str());
		}
	return out;
}

// Every mark has a tooltip, and the visible labels of its row name each
// mark once ("TbatHot" for one, "TbatHot ×3" for three close together).
void expect_labelled(const Svg &svg)
{
	for (const Element *row : svg.find("g", "row")) {
		std::map<std::string, int> marked, shown;
		for (const int c : row->children) {
			const Element &e = svg.elements[c];
			if (e.has_class("mark")) {
				// A mark that stands for several (a long run's) counts them all.
				marked[e.attr("data-label")] +=
					e.attrs.count("data-count") ? std::stoi(e.attr("data-count")) : 1;
				const Element *title = svg.child(e, "title");
				EXPECT_TRUE(title && title->text.find(e.attr("data-label")) != std::string::npos)
					<< e.attr("data-label");
			} else if (e.has_class("mark-label")) {
				const std::size_t times = e.text.rfind(" \u00d7");
				if (times == std::string::npos)
					++shown[e.text];
				else
					shown[e.text.substr(0, times)] += std::stoi(e.text.substr(times + 3));
			}
		}
		EXPECT_EQ(marked, shown) << row->attr("class");
	}
}

// The points of the temperature path, run by run.
std::vector<std::vector<std::pair<double, double>>> path_runs(const Element &path)
{
	std::vector<std::vector<std::pair<double, double>>> runs;
	std::istringstream in(path.attr("d"));
	std::string word;
	while (in >> word) {
		if (word[0] == 'M') {
			runs.emplace_back();
			word.erase(0, 1);
		} else if (word[0] == 'L') {
			word.erase(0, 1);
		}
		const std::size_t comma = word.find(',');
		if (runs.empty() || comma == std::string::npos) {
			ADD_FAILURE() << "bad path word " << word;
			return runs;
		}
		runs.back().emplace_back(std::stod(word.substr(0, comma)), std::stod(word.substr(comma + 1)));
	}
	return runs;
}

// The log lines the module writes for one pass of the gate over an event,
// taken from the golden demo log.
using Log = std::vector<std::pair<TimeNs, std::string>>;

TEST(PlotMarks, RaisedAdmittedAndUploadedFromTheModulesOwnLines)
{
	const TimeNs s = kSecond;
	const struct {
		const char *what;
		Log log;
		std::vector<TeventRecord> records;
		std::vector<std::string> raised, admitted, uploaded;
	} cases[] = {
		{"a watcher raise the gate refuses",
		 {{3 * s, "Receive power supply change from [battery] \n"},
		  {3 * s, "pre_cycle:-1 cycle:299 \n"},
		  {3 * s, "Receive event:7 from [Unknow].\n"},
		  {3 * s, "start. \n"},
		  {3 * s, " evt:7 Start. \n"},
		  {3 * s, "evt:7 condition: 1 0 0 100 0  \n"},
		  {3 * s, " evt:7 conds_met:0 end. \n"}},
		 {},
		 {"chgBattCycle@3"},
		 {},
		 {}},
		{"a charger event admitted and uploaded",
		 {{3601 * s, "Receive event:2 from [chg_type_det].\n"},
		  {3601 * s, "start. \n"},
		  {3601 * s, " evt:2 Start. \n"},
		  {3601 * s, "evt:2 condition: 1 0 1 1 0  \n"},
		  {3601 * s, " evt:2 conds_met:1 end. \n"},
		  {3601 * s, "CHG:DFX: report noneStandartChg\n"},
		  {3601 * s, "[CHG_DFX] key:chgErrInfo\n"},
		  {3601 * s, "[CHG_DFX] value:noneStandartChg\n"},
		  {3601 * s, "code:909002001 key:chgErrInfo value:noneStandartChg \n"}},
		 {record(3601 * s, 909002001, {{"chgErrInfo", std::string("noneStandartChg")}})},
		 {"noneStandartChg@3601"},
		 {"noneStandartChg@3601"},
		 {"noneStandartChg@3601"}},
		{"refused by the intake: raised, never admitted",
		 {{3602 * s, "Receive event:2 from [chg_type_det].\n"}, {3602 * s, "event:2 is disabled!\n"}},
		 {},
		 {"noneStandartChg@3602"},
		 {},
		 {}},
		{"no condition row: switched off unreported",
		 {{3603 * s, "Receive event:1 from [pd_policy].\n"},
		  {3603 * s, "start. \n"},
		  {3603 * s, " evt:1 Start. \n"},
		  {3603 * s, "Can not match the condition for evet:1 , disable it!\n"},
		  {3603 * s, " evt:1 conds_met:0 end. \n"}},
		 {},
		 {"pdAuthFail@3603"},
		 {},
		 {}},
		{"an event number out of range",
		 {{5 * s, "Receive event:42 from [cp_master].\n"}, {5 * s, "event:42 from:cp_master error!\n"}},
		 {},
		 {"(out of range)@5"},
		 {},
		 {}},
		{"two events on one pass, the watcher's and the charger's",
		 {{62402 * s, "Receive event:2 from [chg_type_det].\n"},
		  {62402 * s, "Receive event:14 from [Unknow].\n"},
		  {62402 * s, " evt:2 conds_met:1 end. \n"},
		  {62402 * s, " evt:14 conds_met:1 end. \n"}},
		 {record(62402 * s, 909002001, {{"chgErrInfo", std::string("noneStandartChg")}}),
		  record(62402 * s, 909005007, {{"chgErrInfo", std::string("NotChgInLowTemp")}, {"tbat", 45}})},
		 {"noneStandartChg@62402", "NotChgInLowTemp@62402"},
		 {"noneStandartChg@62402", "NotChgInLowTemp@62402"},
		 {"noneStandartChg@62402", "NotChgInLowTemp@62402"}},
		{"records of no known event keep what they carry",
		 {},
		 {record(7 * s, 909009001, {{"chgStatInfo", std::string("TbatHot")}, {"tbat", 570}}),
		  record(8 * s, 1, {{"x", 5}}), record(9 * s, 2, {})},
		 {},
		 {},
		 {"TbatHot@7", "5@8", "?@9"}},
		{"lines that raise nothing",
		 {{3 * s, "Receive power supply change from [battery] \n"},
		  {3 * s, "Receive event:7\n"},
		  {3 * s, "evt:7 condition: 1 0 0 100 0  \n"},
		  {3 * s, "charger_online:1 \n"}},
		 {},
		 {},
		 {},
		 {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		PlotRecorder rec;
		rec.on_step(at(1 * s));
		for (const auto &[t, text] : c.log)
			rec.on_log(t, text);
		for (const TeventRecord &r : c.records)
			rec.on_record(r);
		const Svg svg = checked(render_plot_svg(rec.record(), c.what), "marks");
		EXPECT_EQ(marks(svg, "raised"), c.raised);
		EXPECT_EQ(marks(svg, "admitted"), c.admitted);
		EXPECT_EQ(marks(svg, "uploaded"), c.uploaded);
		expect_labelled(svg);
		// An uploaded mark's tooltip carries the record's code and fields.
		for (const Element *e : svg.find("g", "mark")) {
			const Element *title = svg.child(*e, "title");
			ASSERT_NE(title, nullptr);
			if (e->has_class("mark-uploaded")) {
				EXPECT_NE(title->text.find("code "), std::string::npos) << title->text;
			}
		}
	}
}

// The watcher's thresholds as bands: all four in view whatever the data, at
// the watcher's own limits, and the axis stretched to data beyond them.
TEST(PlotChart, ThresholdBandsAndTheTemperatureRange)
{
	const struct {
		const char *what;
		std::vector<std::int32_t> temp_dC;
	} cases[] = {
		{"a mild day: the bands set the range", {250, 300, 280}},
		{"a freezer and a furnace: the data stretch it", {-250, 300, 855}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		PlotRecorder rec;
		TimeNs t = kSecond;
		for (const std::int32_t temp_dC : c.temp_dC)
			rec.on_step(supply(StepKind::kChange, t += kMinute, "battery", {temp(temp_dC)}));
		const Svg svg = checked(render_plot_svg(rec.record(), c.what), "bands");
		const Mapping m(svg);
		const auto [lo, hi] = std::minmax_element(c.temp_dC.begin(), c.temp_dC.end());
		EXPECT_LE(m.lo, std::min(*lo, -1));
		EXPECT_GE(m.hi, std::max(*hi, 560));
		const struct {
			const char *cls;
			double from_dC, to_dC; // half a tenth outside the watcher's limits
		} bands[] = {
			{"band-cold", m.lo, -0.5},
			{"band-low", 0.5, 99.5},
			{"band-high", 450.5, 559.5},
			{"band-hot", 559.5, m.hi},
		};
		EXPECT_EQ(svg.find("rect", "band").size(), 4u);
		for (const auto &b : bands) {
			const auto found = svg.find("rect", b.cls);
			ASSERT_EQ(found.size(), 1u) << b.cls;
			EXPECT_NEAR(found[0]->num("y"), m.y(b.to_dC), 0.02) << b.cls;
			EXPECT_NEAR(found[0]->num("y") + found[0]->num("height"), m.y(b.from_dC), 0.02) << b.cls;
		}
		EXPECT_EQ(svg.find("text", "band-label").size(), 4u);
	}
}

// Charger online: any of the three charger supplies, as last set; a removed
// one is offline; back-to-back periods are one.
TEST(PlotChart, ChargerOnlinePeriods)
{
	const TimeNs s = kSecond;
	const struct {
		const char *what;
		std::vector<Step> steps;
		std::vector<std::pair<TimeNs, TimeNs>> periods;
	} cases[] = {
		{"plugged and unplugged",
		 {supply(StepKind::kSet, 1 * s, "usb", {online(0)}),
		  supply(StepKind::kChange, 10 * s, "usb", {online(1)}),
		  supply(StepKind::kChange, 20 * s, "usb", {online(0)}), at(100 * s)},
		 {{10 * s, 20 * s}}},
		{"two chargers overlapping are one period",
		 {supply(StepKind::kSet, 10 * s, "primary_chg", {online(1)}),
		  supply(StepKind::kSet, 15 * s, "mtk-master-charger", {online(1)}),
		  supply(StepKind::kSet, 20 * s, "primary_chg", {online(0)}),
		  supply(StepKind::kSet, 30 * s, "mtk-master-charger", {online(0)}), at(100 * s)},
		 {{10 * s, 30 * s}}},
		{"removed is offline; none is offline",
		 {supply(StepKind::kChange, 10 * s, "usb", {online(1)}), supply(StepKind::kRemove, 25 * s, "usb"),
		  supply(StepKind::kChange, 40 * s, "primary_chg", {online(7)}),
		  supply(StepKind::kChange, 60 * s, "primary_chg", {online(std::nullopt)}), at(100 * s)},
		 {{10 * s, 25 * s}, {40 * s, 60 * s}}},
		{"still online at the end of the run",
		 {supply(StepKind::kChange, 50 * s, "usb", {online(1)}), at(80 * s)},
		 {{50 * s, 80 * s}}},
		{"off and on again at one instant",
		 {supply(StepKind::kChange, 10 * s, "usb", {online(1)}),
		  supply(StepKind::kChange, 20 * s, "usb", {online(0)}),
		  supply(StepKind::kChange, 20 * s, "primary_chg", {online(1)}), at(30 * s)},
		 {{10 * s, 30 * s}}},
		{"other supplies and properties do not count",
		 {supply(StepKind::kChange, 10 * s, "bms", {online(1)}),
		  supply(StepKind::kChange, 10 * s, "battery", {online(1)}),
		  supply(StepKind::kChange, 20 * s, "usb", {status(1)}), at(30 * s)},
		 {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		PlotRecorder rec;
		for (const Step &step : c.steps)
			rec.on_step(step);
		const Svg svg = checked(render_plot_svg(rec.record(), c.what), "online");
		const Mapping m(svg);
		const auto found = svg.find("rect", "online");
		ASSERT_EQ(found.size(), c.periods.size());
		for (std::size_t i = 0; i < found.size(); ++i) {
			const auto [start, end] = c.periods[i];
			EXPECT_EQ(found[i]->num("data-start-ns"), static_cast<double>(start));
			EXPECT_EQ(found[i]->num("data-end-ns"), static_cast<double>(end));
			EXPECT_NEAR(found[i]->num("x"), m.x(static_cast<double>(start)), 0.01);
			EXPECT_NEAR(found[i]->num("x") + found[i]->num("width"), m.x(static_cast<double>(end)), 0.02);
			EXPECT_EQ(found[i]->num("y"), m.top);
			EXPECT_EQ(found[i]->num("y") + found[i]->num("height"), m.bottom);
		}
	}
}

// A capture's world: what it sets holds from the capture's first time, and
// the picture spans the capture only.
TEST(PlotChart, SetUpStepsHoldFromTheRunsFirstTime)
{
	const TimeNs s = kSecond;
	PlotRecorder rec;
	rec.on_setup_step(supply(StepKind::kSet, 1 * s, "primary_chg", {online(1)}));
	rec.on_setup_step(supply(StepKind::kSet, 1 * s, "battery", {status(1), temp(300)}));
	Step load = at(5905 * s);
	load.kind = StepKind::kLoad;
	rec.on_step(load);
	rec.on_step(supply(StepKind::kChange, 6000 * s, "battery", {temp(320)}));
	rec.on_step(at(6300 * s));
	const Svg svg = checked(render_plot_svg(rec.record(), "world"));
	const Mapping m(svg);
	EXPECT_EQ(m.t0, 5905e9);
	EXPECT_EQ(m.t1, 6300e9);
	for (const char *cls : {"online", "status"}) {
		const auto found = svg.find("rect", cls);
		ASSERT_EQ(found.size(), 1u) << cls;
		EXPECT_TRUE(found[0]->has_class(cls == std::string("online") ? "online" : "status-charging"));
		EXPECT_EQ(found[0]->num("data-start-ns"), 5905e9) << cls;
		EXPECT_EQ(found[0]->num("data-end-ns"), 6300e9) << cls;
		EXPECT_NEAR(found[0]->num("x"), m.x0, 0.01) << cls;
	}
	const auto paths = svg.find("path", "temp");
	ASSERT_EQ(paths.size(), 1u);
	const auto runs = path_runs(*paths[0]);
	ASSERT_EQ(runs.size(), 1u);
	ASSERT_EQ(runs[0].size(), 2u);
	EXPECT_NEAR(runs[0][0].first, m.x0, 0.06);
	EXPECT_NEAR(m.dc_at(runs[0][0].second), 300, 0.5);
}

// A capture's reboots: a dashed line each at the new boot's time down
// through the chart, the mark rows and the status strip, with the boot's
// first line in its tooltip and "reboot" at the chart's top (one label with
// the count for reboots too close to label apart); the boots in the info
// line.  A load or an unload that is no reboot draws nothing of the kind.
TEST(PlotChart, RebootsAreLinesAcrossTheChartAndStrips)
{
	const TimeNs s = kSecond;
	const auto run = [&](bool reboots) {
		PlotRecorder rec;
		rec.on_step(module_step(StepKind::kLoad, 10 * s, 1, false));
		rec.on_step(supply(StepKind::kChange, 10 * s, "battery", {temp(300), status(1)}));
		rec.on_step(module_step(StepKind::kUnload, 20 * s, 4, false));
		rec.on_step(module_step(StepKind::kLoad, 20 * s, 4, false));
		if (reboots) {
			for (const auto &[t, line] : {std::pair{30 * s, 7}, {30 * s + s / 2, 9}, {60 * s, 15}}) {
				rec.on_step(module_step(StepKind::kUnload, t, line, true));
				rec.on_step(module_step(StepKind::kLoad, t, line, true));
			}
		}
		rec.on_step(at(90 * s));
		return render_plot_svg(rec.record(), reboots ? "reboots" : "no reboots");
	};

	const Svg plain = checked(run(false), "no_reboots");
	EXPECT_TRUE(plain.find("g", "reboot").empty());
	EXPECT_TRUE(plain.find("text", "reboot-label").empty());
	EXPECT_TRUE(plain.find("path", "legend-reboot").empty());
	EXPECT_EQ(plain.find("text", "info")[0]->text.find("boots"), std::string::npos);

	const Svg svg = checked(run(true));
	const Mapping m(svg);
	const auto strips = svg.find("rect", "status");
	ASSERT_EQ(strips.size(), 1u);
	const double strip_bottom = strips[0]->num("y") + strips[0]->num("height");
	const std::vector<std::tuple<TimeNs, std::size_t, const char *>> want = {
		{30 * s, 7, "30.000000 s"}, {30 * s + s / 2, 9, "30.500000 s"}, {60 * s, 15, "60.000000 s"}};
	const auto found = svg.find("g", "reboot");
	ASSERT_EQ(found.size(), want.size());
	for (std::size_t i = 0; i < want.size(); ++i) {
		const auto &[t, line, shown] = want[i];
		const Element &g = *found[i];
		EXPECT_EQ(g.num("data-time-ns"), static_cast<double>(t));
		EXPECT_EQ(g.num("data-line"), static_cast<double>(line));
		const Element *title = svg.child(g, "title");
		ASSERT_NE(title, nullptr);
		EXPECT_NE(title->text.find(std::string(shown) + " ("), std::string::npos) << title->text;
		EXPECT_TRUE(title->text.ends_with(": a new boot from line " + std::to_string(line))) << title->text;
		const Element *path = svg.child(g, "path");
		ASSERT_NE(path, nullptr);
		ASSERT_TRUE(path->has_class("reboot-line"));
		double x = 0, y0 = 0, y1 = 0;
		ASSERT_EQ(std::sscanf(path->attr("d").c_str(), "M%lf,%lfV%lf", &x, &y0, &y1), 3) << path->attr("d");
		EXPECT_NEAR(x, m.x(static_cast<double>(t)), 0.06);
		EXPECT_EQ(y0, m.top);
		EXPECT_GE(y1, strip_bottom);
	}
	const auto labels = svg.find("text", "reboot-label");
	ASSERT_EQ(labels.size(), 2u);
	EXPECT_EQ(labels[0]->text, "reboot \u00d72");
	EXPECT_EQ(labels[1]->text, "reboot");
	EXPECT_NEAR(labels[1]->num("x"), m.x(60e9) + 3, 0.1);
	EXPECT_FALSE(svg.find("path", "legend-reboot").empty());
	EXPECT_NE(svg.find("text", "info")[0]->text.find("\u00b7 4 boots"), std::string::npos);
}

// The battery status strip: one segment per status held, up to the next
// change or the run's end; none or a removed battery leaves a hole.
TEST(PlotChart, StatusSegments)
{
	const TimeNs s = kSecond;
	PlotRecorder rec;
	for (const Step &step : {
		     supply(StepKind::kSet, 10 * s, "battery", {status(1), temp(300)}),
		     supply(StepKind::kChange, 20 * s, "battery", {status(4)}),
		     supply(StepKind::kChange, 25 * s, "battery", {status(4)}), // unchanged: the same segment
		     supply(StepKind::kChange, 30 * s, "battery", {status(std::nullopt)}),
		     supply(StepKind::kChange, 40 * s, "battery", {status(2)}),
		     supply(StepKind::kRemove, 50 * s, "battery"),
		     supply(StepKind::kChange, 60 * s, "battery", {status(0)}),
		     supply(StepKind::kChange, 70 * s, "battery", {status(1)}),
		     supply(StepKind::kChange, 70 * s, "battery", {status(3)}), // replaces the one at the same time
		     supply(StepKind::kChange, 80 * s, "battery", {status(9)}),
		     supply(StepKind::kChange, 85 * s, "usb", {status(4)}), // not the battery
		     at(90 * s),
	     })
		rec.on_step(step);
	const Svg svg = checked(render_plot_svg(rec.record(), "status"));
	const Mapping m(svg);
	const std::vector<std::tuple<const char *, TimeNs, TimeNs>> want = {
		{"status-charging", 10 * s, 20 * s},	 {"status-full", 20 * s, 30 * s},
		{"status-discharging", 40 * s, 50 * s},	 {"status-unknown", 60 * s, 70 * s},
		{"status-not-charging", 70 * s, 80 * s}, {"status-other", 80 * s, 90 * s},
	};
	const auto found = svg.find("rect", "status");
	ASSERT_EQ(found.size(), want.size());
	for (std::size_t i = 0; i < want.size(); ++i) {
		const auto &[cls, start, end] = want[i];
		EXPECT_TRUE(found[i]->has_class(cls)) << found[i]->attr("class") << " for " << cls;
		EXPECT_NEAR(found[i]->num("x"), m.x(static_cast<double>(start)), 0.01) << cls;
		EXPECT_NEAR(found[i]->num("x") + found[i]->num("width"), m.x(static_cast<double>(end)), 0.02) << cls;
		EXPECT_NE(svg.child(*found[i], "title"), nullptr);
	}
	// A legend for each of the five statuses.
	EXPECT_EQ(svg.find("rect", "legend-status").size(), 5u);
}

// A week of readings, a million of them, stays a small picture and keeps
// the one-reading spike and dip.
TEST(PlotTemperature, AWeekOfAMillionReadingsIsThinnedKeepingSpikes)
{
	constexpr int kReadings = 1'000'000;
	const TimeNs step = 7 * kDay / kReadings;
	PlotRecorder rec;
	std::uint32_t noise = 12345;
	for (int i = 0; i < kReadings; ++i) {
		noise = noise * 1103515245 + 12345;
		std::int32_t temp_dC = 250 + static_cast<std::int32_t>(noise >> 16) % 40;
		if (i == 612'345)
			temp_dC = 713; // one reading over the hot threshold
		if (i == 87'654)
			temp_dC = -124;
		rec.on_step(supply(StepKind::kChange, kSecond + i * step, "battery", {temp(temp_dC)}));
	}
	const std::string text = render_plot_svg(rec.record(), "week");
	EXPECT_LT(text.size(), 200'000u);
	const Svg svg = checked(text);
	const Mapping m(svg);
	const auto paths = svg.find("path", "temp");
	ASSERT_EQ(paths.size(), 1u);
	EXPECT_EQ(paths[0]->attr("data-samples"), std::to_string(kReadings));
	const auto runs = path_runs(*paths[0]);
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_LE(runs[0].size(), static_cast<std::size_t>(4 * (m.x1 - m.x0) + 4));
	double top = m.bottom, bottom = m.top;
	for (const auto &[x, y] : runs[0]) {
		top = std::min(top, y);
		bottom = std::max(bottom, y);
	}
	EXPECT_NEAR(m.dc_at(top), 713, 0.5);
	EXPECT_NEAR(m.dc_at(bottom), -124, 0.5);
	// Sparse readings are not thinned and get a dot each; this many do not.
	EXPECT_TRUE(svg.find("circle", "temp-point").empty());
}

// A run as long as a phone's week of logs, or an endless live one: what the
// picture keeps stays within bounds set by its width, however many readings,
// status changes, plug-ins and marks, and the picture still shows the one
// reading out of line and counts every reading and mark.
TEST(PlotBounds, AnyLengthOfRunKeepsThePictureWithinItsWidth)
{
	constexpr int kChanges = 600'000;
	const TimeNs step = 5 * kSecond;
	constexpr int kSpikeAt = 345'678;
	PlotRecorder rec;
	std::size_t most_kept = 0;
	std::uint64_t raised = 0, reboots = 0;
	for (int i = 0; i < kChanges; ++i) {
		const TimeNs t = kSecond + i * step;
		const std::int32_t temp_dC = i == kSpikeAt ? 713 : 250 + i % 50;
		if (i % 7 == 3) {
			rec.on_step(module_step(StepKind::kLoad, t, static_cast<std::size_t>(i), true));
			++reboots;
		}
		rec.on_step(supply(StepKind::kChange, t, "battery", {temp(temp_dC), status(1 + i % 3 / 2)}));
		if (i % 2 == 0)
			rec.on_step(supply(StepKind::kChange, t, "usb", {online(i % 4 == 0)}));
		if (i % 3 == 0) {
			rec.on_log(t, "Receive event:16 from [Unknow].\n");
			++raised;
			rec.on_record(record(t, 909003016, {{"chgErrInfo", std::string("TbatHot")}}));
		}
		if (i % 1000 == 0) {
			const auto &r = rec.record();
			most_kept = std::max({most_kept, r.temps.size() + r.breaks.size(), r.status.size(),
					      r.online_periods.size(), r.marks[0].size(), r.marks[2].size(),
					      r.reboots.size()});
		}
	}
	const auto &r = rec.record();
	EXPECT_LE(most_kept, 40'000u);
	EXPECT_EQ(r.readings, static_cast<std::uint64_t>(kChanges));
	EXPECT_EQ(r.mark_counts[0], raised);
	EXPECT_EQ(r.mark_counts[2], raised);
	EXPECT_EQ(r.reboot_count, reboots);

	const std::string text = render_plot_svg(r, "long");
	EXPECT_LT(text.size(), 4'000'000u);
	const Svg svg = checked(text);
	const Mapping m(svg);
	const auto paths = svg.find("path", "temp");
	ASSERT_EQ(paths.size(), 1u);
	EXPECT_EQ(paths[0]->attr("data-samples"), std::to_string(kChanges));
	double top = m.bottom;
	for (const auto &run : path_runs(*paths[0]))
		for (const auto &[x, y] : run)
			top = std::min(top, y);
	EXPECT_NEAR(m.dc_at(top), 713, 0.5);
	// Every mark counted: merged ones carry their count, and the labels
	// under them add up.
	for (const char *kind : {"mark-raised", "mark-uploaded"}) {
		std::uint64_t counted = 0;
		for (const Element *e : svg.find("g", "mark"))
			if (e->has_class(kind))
				counted += e->attrs.count("data-count") ? std::stoull(e->attr("data-count")) : 1;
		EXPECT_EQ(counted, raised) << kind;
	}
	expect_labelled(svg);
	std::uint64_t rebooted = 0;
	for (const Element *e : svg.find("g", "reboot"))
		rebooted += e->attrs.count("data-count") ? std::stoull(e->attr("data-count")) : 1;
	EXPECT_EQ(rebooted, reboots);
	EXPECT_LE(svg.find("g", "reboot").size(), 4096u);
	const auto info = svg.find("text", "info");
	ASSERT_EQ(info.size(), 1u);
	EXPECT_NE(info[0]->text.find(std::to_string(kChanges) + " temperature readings \u00b7 raised " +
				     std::to_string(raised)),
		  std::string::npos)
		<< info[0]->text;
	// The status strip and the charger's periods are drawn at the width too.
	EXPECT_LE(svg.find("rect", "status").size(), 20'000u);
	EXPECT_LE(svg.find("rect", "online").size(), 10'000u);
	EXPECT_FALSE(svg.find("rect", "online").empty());
}

// A long run at an even pace is thinned alike over its whole length: its
// first and last tenth keep as many readings, status points, charger
// periods, marks and reboots, within two buckets' worth (a tenth's ends cut
// through buckets), whatever came after a series' last thinning.  Each
// length ends at another point of the thinnings' cycle.
TEST(PlotBounds, ALongRunIsThinnedAlikeFromStartToEnd)
{
	for (const int changes : {1'000'000, 270'000}) {
		const TimeNs step = 5 * kSecond;
		PlotRecorder rec;
		for (int i = 0; i < changes; ++i) {
			const TimeNs t = kSecond + i * step;
			if (i % 7 == 3)
				rec.on_step(module_step(StepKind::kLoad, t, static_cast<std::size_t>(i), true));
			rec.on_step(
				supply(StepKind::kChange, t, "battery", {temp(250 + i % 50), status(1 + i % 3 / 2)}));
			if (i % 2 == 0)
				rec.on_step(supply(StepKind::kChange, t, "usb", {online(i % 4 == 0)}));
			if (i % 3 == 0) {
				rec.on_log(t, "Receive event:16 from [Unknow].\n");
				rec.on_record(record(t, 909003016, {{"chgErrInfo", std::string("TbatHot")}}));
			}
		}
		const auto &r = rec.record();
		ASSERT_GT(r.bucket_ns, 0) << changes;
		const TimeNs tenth = (r.last - r.first) / 10;
		// How many of `times` fall in the first tenth and in the last.
		const auto tenths = [&](const std::vector<TimeNs> &times) {
			std::pair<long, long> n{0, 0};
			for (const TimeNs t : times) {
				n.first += t < r.first + tenth;
				n.second += t >= r.last - tenth;
			}
			return n;
		};
		const auto times_of = [](const auto &list, auto time) {
			std::vector<TimeNs> out;
			for (const auto &e : list)
				out.push_back(time(e));
			return out;
		};
		const struct {
			const char *series;
			std::vector<TimeNs> times;
			long per_bucket; // what thinning keeps of a bucket at most
		} series[] = {
			{"temps", times_of(r.temps, [](const auto &s) { return s.t; }), 4},
			{"status", times_of(r.status, [](const auto &p) { return p.t; }), 2},
			{"online", times_of(r.online_periods, [](const auto &p) { return p.start; }), 1},
			{"raised", times_of(r.marks[0], [](const auto &m) { return m.t; }), 1},
			{"uploaded", times_of(r.marks[2], [](const auto &m) { return m.t; }), 1},
			{"reboots", times_of(r.reboots, [](const auto &b) { return b.t; }), 1},
		};
		for (const auto &s : series) {
			const auto [first, last] = tenths(s.times);
			EXPECT_GT(first, 0) << s.series << ", " << changes;
			EXPECT_NEAR(first, last, 2 * s.per_bucket) << s.series << ", " << changes;
		}
	}
}

// A reading of none or a removed battery breaks the curve; a lone reading
// between breaks is a dot.
TEST(PlotTemperature, GapsBreakTheCurve)
{
	const TimeNs s = kSecond;
	PlotRecorder rec;
	for (const Step &step : {
		     supply(StepKind::kChange, 1 * s, "battery", {temp(250)}),
		     supply(StepKind::kChange, 2 * s, "battery", {temp(260)}),
		     supply(StepKind::kChange, 3 * s, "battery", {temp(std::nullopt)}),
		     supply(StepKind::kChange, 4 * s, "battery", {temp(270)}),
		     supply(StepKind::kRemove, 5 * s, "battery"), supply(StepKind::kRemove, 6 * s, "battery"),
		     supply(StepKind::kChange, 7 * s, "battery", {temp(280)}),
		     supply(StepKind::kSet, 8 * s, "battery", {temp(290)}),
		     supply(StepKind::kChange, 9 * s, "bms", {temp(900)}), // the board, not the battery
	     })
		rec.on_step(step);
	const Svg svg = checked(render_plot_svg(rec.record(), "gaps"));
	const Mapping m(svg);
	const auto paths = svg.find("path", "temp");
	ASSERT_EQ(paths.size(), 1u);
	const auto runs = path_runs(*paths[0]);
	ASSERT_EQ(runs.size(), 3u);
	EXPECT_EQ(runs[0].size(), 2u);
	EXPECT_EQ(runs[1].size(), 1u);
	ASSERT_EQ(runs[2].size(), 2u);
	EXPECT_NEAR(runs[2][1].first, m.x(8e9), 0.06);
	EXPECT_NEAR(m.dc_at(runs[2][1].second), 290, 0.5);
	EXPECT_EQ(svg.find("circle", "temp-point").size(), 5u);
	EXPECT_LT(m.hi, 900);
}

// Any title shows as given, and the picture stays well formed.
TEST(PlotText, TitleIsEscaped)
{
	const struct {
		const char *what;
		std::string title, shown;
	} cases[] = {
		{"markup characters", "a<b>&\"c\"'d'.scn", "a<b>&\"c\"'d'.scn"},
		{"UTF-8 kept", "caf\u00e9 \u2013 \U0001F50B.txt", "caf\u00e9 \u2013 \U0001F50B.txt"},
		{"control and stray bytes as \\xNN", std::string("a\x01\tb\xff\xc3.scn"), "a\\x01\\x09b\\xff\\xc3.scn"},
		{"a cut-off sequence and a surrogate", std::string("x\xe2\x80 \xed\xa0\x80"),
		 "x\\xe2\\x80 \\xed\\xa0\\x80"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		PlotRecorder rec;
		rec.on_step(supply(StepKind::kChange, kSecond, "battery", {temp(300)}));
		const Svg svg = checked(render_plot_svg(rec.record(), c.title), "title");
		const Element *title = svg.child(svg.elements[0], "title");
		ASSERT_NE(title, nullptr);
		EXPECT_EQ(title->text, c.shown);
		const auto shown = svg.find("text", "title");
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0]->text, c.shown);
	}
}

TEST(PlotText, AnEmptyRunSaysThereIsNoData)
{
	PlotRecorder rec;
	const Svg svg = checked(render_plot_svg(rec.record(), "empty.scn"));
	const auto said = svg.find("text", "no-data");
	ASSERT_EQ(said.size(), 1u);
	EXPECT_NE(said[0]->text.find("no data"), std::string::npos);
	EXPECT_TRUE(svg.find("g", "mark").empty());
	EXPECT_TRUE(svg.find("path", "temp").empty());
}

// Mark labels close together go to lanes and never overlap; a burst of one
// label is one label with its count.
TEST(PlotMarks, LabelsCloseTogetherDoNotOverlap)
{
	const struct {
		const char *what;
		std::vector<std::pair<TimeNs, const char *>> raised; // time, event number
		std::size_t labels;				     // visible labels expected
	} cases[] = {
		{"three events within seconds in an hour",
		 {{600 * kSecond, "15"}, {601 * kSecond, "16"}, {602 * kSecond, "17"}, {3600 * kSecond, "7"}},
		 4},
		{"a burst of one event", {{600 * kSecond, "16"}, {610 * kSecond, "16"}, {620 * kSecond, "16"}}, 1},
		{"labels at the right edge", {{3599 * kSecond, "15"}, {3600 * kSecond, "14"}}, 2},
		{"twelve kinds within a minute, more than the lanes",
		 {{600 * kSecond, "1"},
		  {605 * kSecond, "2"},
		  {610 * kSecond, "3"},
		  {615 * kSecond, "4"},
		  {620 * kSecond, "5"},
		  {625 * kSecond, "6"},
		  {630 * kSecond, "7"},
		  {635 * kSecond, "8"},
		  {640 * kSecond, "9"},
		  {645 * kSecond, "10"},
		  {650 * kSecond, "11"},
		  {655 * kSecond, "12"}},
		 12},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		PlotRecorder rec;
		rec.on_step(at(kSecond));
		for (const auto &[t, n] : c.raised)
			rec.on_log(t, std::string("Receive event:") + n + " from [Unknow].\n");
		rec.on_step(at(3600 * kSecond));
		const Svg svg = checked(render_plot_svg(rec.record(), c.what), "lanes");
		expect_labelled(svg);
		const auto labels = svg.find("text", "mark-label");
		EXPECT_EQ(labels.size(), c.labels);
		const double width = svg.elements[0].num("width");
		constexpr double kChar = 6.02; // the monospace font's advance at its size
		for (std::size_t i = 0; i < labels.size(); ++i) {
			const double x = labels[i]->num("x"),
				     end = x +
					   kChar * static_cast<double>(qe::sim::plot::display_width(labels[i]->text));
			EXPECT_LE(end, width) << labels[i]->text;
			for (std::size_t j = 0; j < i; ++j) {
				if (labels[j]->num("y") != labels[i]->num("y"))
					continue;
				const double xj = labels[j]->num("x"),
					     endj = xj + kChar * static_cast<double>(
									 qe::sim::plot::display_width(labels[j]->text));
				EXPECT_TRUE(end <= xj || endj <= x) << labels[i]->text << " over " << labels[j]->text;
			}
		}
	}
}

// Runs a scenario on the module in-process, the recorder fed as the tool
// feeds it; the summary and the records beside it to check against.
struct ModuleRun {
	std::string svg;
	qe::sim::Summary summary;
	std::vector<TeventRecord> records;
	std::size_t temp_readings = 0;
};

ModuleRun replay(const std::string &scenario, const std::string &name)
{
	ModuleRun run;
	qe::host::Session session(qe::host::Options{.mode = qe::host::SchedMode::kDeterministic, .start_ns = 1});
	PlotRecorder rec;
	const int sink = qe::host::add_log_sink([&](const qe::host::LogRecord &r) {
		rec.on_log(r.time_ns, r.text);
		run.summary.on_log(r.text);
	});
	const int subscriber = qe::host::tevent_subscribe([&](const TeventRecord &r) {
		rec.on_record(r);
		run.summary.on_record(r);
		run.records.push_back(r);
	});
	{
		qe::sim::Runner runner(qe::host::default_module_path());
		std::istringstream in(scenario);
		qe::sim::ScenarioSource source(in, name);
		Step step;
		while (source.next(step)) {
			runner.execute(step, name);
			rec.on_step(step);
			if (step.supply == "battery")
				for (const PropValue &p : step.props)
					run.temp_readings += p.prop == Prop::kTemp && p.value;
		}
		runner.finish();
	}
	qe::host::remove_log_sink(sink);
	qe::host::tevent_unsubscribe(subscriber);
	run.svg = render_plot_svg(rec.record(), name);
	return run;
}

// What a real run shows agrees with what the summary counts and the records
// written.
void expect_agrees(const ModuleRun &run, const Svg &svg)
{
	std::map<std::string, std::size_t> raised, admitted, uploaded;
	for (const Element *e : svg.find("g", "mark")) {
		auto &count = e->has_class("mark-raised")     ? raised
			      : e->has_class("mark-admitted") ? admitted
							      : uploaded;
		++count[e->attr("data-label")];
	}
	for (int n = 0; n < qe::sim::kEventCount; ++n) {
		const auto &row = run.summary.row(n);
		const std::string label = qe::sim::event_label(n);
		EXPECT_EQ(raised[label], row.raised) << label;
		EXPECT_EQ(admitted[label], row.admitted) << label;
	}
	std::size_t marked = 0;
	for (const auto &[label, n] : uploaded)
		marked += n;
	EXPECT_EQ(marked, run.records.size());
	for (const TeventRecord &r : run.records)
		EXPECT_GE(uploaded[std::get<std::string>(r.fields.front().value)], 1u);
	const auto paths = svg.find("path", "temp");
	ASSERT_EQ(paths.size(), 1u);
	EXPECT_EQ(paths[0]->attr("data-samples"), std::to_string(run.temp_readings));
	expect_labelled(svg);
}

std::string demo_scenario()
{
	return qe::test::slurp(QE_SIM_DEMO_FILE);
}

TEST(PlotRun, TheDemoDrawnFromTheModulesRun)
{
	const ModuleRun run = replay(demo_scenario(), "demo.scn");
	const Svg svg = checked(run.svg);
	expect_agrees(run, svg);
	EXPECT_EQ(marks(svg, "uploaded").size(), 12u);
	// Plugged in at 1 h and unplugged at 5 h; plugged into the car at
	// 17 h 00 min 01 s plus 20 min until the run's end.
	const auto periods = svg.find("rect", "online");
	ASSERT_EQ(periods.size(), 2u);
	EXPECT_EQ(periods[0]->num("data-start-ns"), 3600e9);
	EXPECT_EQ(periods[0]->num("data-end-ns"), 18000e9);
	EXPECT_EQ(periods[1]->num("data-start-ns"), 62401e9);
	EXPECT_FALSE(svg.find("rect", "status-full").empty());
}

// An hour of a phone charging in the heat, a reading every 10 s: ticks in
// minutes.
std::string hour_scenario()
{
	std::string s = "set primary_chg online=1 status=Charging\nset usb online=1\nset bms temp=330\n"
			"set battery status=Charging capacity=40 temp=300 cycle_count=120\nload\n"
			"+1 event 2 sender=chg_type_det\n";
	for (int i = 1; i <= 360; ++i) {
		// Up from 30 degC to 58.5 over 40 minutes, then down to 44.
		const double c = i <= 240 ? 30 + 28.5 * i / 240.0 : 58.5 - 14.5 * (i - 240) / 120.0;
		const int temp_dC = static_cast<int>(std::lround(c * 10 + 6 * std::sin(i * 0.7)));
		const char *st = temp_dC >= 450 && temp_dC <= 559 ? "Not_charging" : "Charging";
		s += "+10 set primary_chg status=" + std::string(st) + "\n";
		s += "change battery status=" + std::string(st) + " temp=" + std::to_string(temp_dC) +
		     " capacity=" + std::to_string(40 + i / 8) + "\n";
	}
	return s;
}

// A week on one phone: plugged in every night, a hot afternoon on the third
// day, a frozen morning on the fifth; a reading a minute.
std::string week_scenario()
{
	std::string s = "set primary_chg online=0 status=Discharging\nset usb online=0\nset bms temp=250\n"
			"set battery status=Discharging capacity=60 temp=250 cycle_count=298\nload\n";
	int capacity = 60, cycles = 298;
	bool plugged = false;
	for (int minute = 1; minute <= 7 * 24 * 60; ++minute) {
		const int day = minute / (24 * 60), hour = minute / 60 % 24;
		const bool night = hour >= 22 || hour < 7;
		if (night != plugged) {
			plugged = night;
			s += "set primary_chg online=" + std::to_string(plugged) + "\n";
			s += "change usb online=" + std::to_string(plugged) + "\n";
			if (plugged) {
				s += "event 2 sender=chg_type_det\n";
				++cycles;
			}
		}
		if (plugged)
			capacity = std::min(100, capacity + (minute % 3 == 0));
		else if (minute % 9 == 0)
			capacity = std::max(5, capacity - 1);
		const double daily = 24 + 6 * std::sin((minute % 1440) / 1440.0 * 2 * M_PI - 2);
		double c = daily + (plugged && capacity < 100 ? 8 : 0);
		if (day == 2 && hour >= 13 && hour < 16)
			c += 31 * std::sin((minute % 1440 - 13 * 60) / 180.0 * M_PI); // a hot car
		if (day == 4 && hour >= 6 && hour < 9)
			c -= 30 * std::sin((minute % 1440 - 6 * 60) / 180.0 * M_PI); // a frozen morning
		const int temp_dC = static_cast<int>(std::lround(c * 10));
		const char *st = !plugged					     ? "Discharging"
				 : capacity == 100				     ? "Full"
				 : (temp_dC >= 1 && temp_dC <= 99) || temp_dC >= 451 ? "Not_charging"
										     : "Charging";
		s += "+1m set primary_chg status=" + std::string(st) + "\n";
		s += "change battery status=" + std::string(st) + " temp=" + std::to_string(temp_dC) +
		     " capacity=" + std::to_string(capacity) + " cycle_count=" + std::to_string(cycles) + "\n";
	}
	return s;
}

TEST(PlotRun, AnHourAndAWeekThroughTheModule)
{
	const struct {
		const char *what;
		std::string scenario;
		TimeNs tick; // the time axis's step
		std::size_t max_bytes;
	} cases[] = {
		{"hour", hour_scenario(), 5 * kMinute, 200'000},
		{"week", week_scenario(), kDay, 300'000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const ModuleRun run = replay(c.scenario, std::string(c.what) + ".scn");
		EXPECT_LT(run.svg.size(), c.max_bytes);
		const Svg svg = checked(run.svg, c.what);
		expect_agrees(run, svg);
		EXPECT_FALSE(run.records.empty());
		// Ticks on round multiples of the step, labelled.
		std::vector<std::string> ticks;
		for (const Element *e : svg.find("text", "tick-label"))
			if (e->attr("text-anchor") == "middle")
				ticks.push_back(e->text);
		ASSERT_GE(ticks.size(), 6u);
		EXPECT_LE(ticks.size(), 13u);
		EXPECT_EQ(ticks[1], qe::sim::plot::format_time(c.tick, c.tick));
	}
}

// The tool itself: --plot writes the picture of the run it replays, the same
// picture the recorder draws of the same run in-process, with a mark for
// each record it wrote.
TEST(PlotTool, PlotOptionDrawsTheRun)
{
	qe::test::Scratch scratch;
	ASSERT_TRUE(scratch.ok());
	const std::string svg_path = scratch / "demo.svg", records_path = scratch / "demo.jsonl",
			  err_path = scratch / "stderr";
	const int status = qe::test::run_to_files(
		QE_SIM_BINARY,
		{"--plot", svg_path, "--records", records_path, "--log", scratch / "demo.log", QE_SIM_DEMO_FILE},
		"/dev/null", "/dev/null", err_path);
	ASSERT_EQ(status, 0) << qe::test::slurp(err_path);

	const std::string text = qe::test::slurp(svg_path);
	const Svg svg = checked(text);
	EXPECT_EQ(text, replay(demo_scenario(), QE_SIM_DEMO_FILE).svg);
	// One uploaded mark per record line, in order, at its time, with its label.
	std::vector<std::string> want;
	std::istringstream records(qe::test::slurp(records_path));
	for (std::string line; std::getline(records, line);) {
		const std::size_t time = line.find("\"time\":"), fields = line.find("\"fields\":{\"");
		ASSERT_NE(time, std::string::npos);
		ASSERT_NE(fields, std::string::npos);
		const std::size_t value = line.find("\":\"", fields + 11) + 3;
		std::ostringstream mark;
		mark << line.substr(value, line.find('"', value) - value) << "@"
		     << std::stod(line.substr(time + 7)) / 1e9;
		want.push_back(mark.str());
	}
	EXPECT_EQ(want.size(), 12u);
	EXPECT_EQ(marks(svg, "uploaded"), want);
}

} // namespace
