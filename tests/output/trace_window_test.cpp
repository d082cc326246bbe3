// SPDX-License-Identifier: GPL-2.0-only
// --from and --to: the outputs show a window of the run while the replay
// runs whole.  The fan-out that cuts the window, fed steps directly, and
// the tool's log, records and trace of a window beside the whole run's.
#include "sim_process.h"
#include "sim_steps.h"
#include "trace_check.h"

#include <sim/program/observers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;
using qe::sim::kSecond;
using qe::sim::Prop;
using qe::sim::PropValue;
using qe::sim::Step;
using qe::sim::StepKind;
using qe::sim::TimeNs;
using qe::test::Scratch;
using qe::test::slurp;
using qe::test::supply;

namespace {

// What an observer saw of the steps: (timed, kind, time in s, supply, props).
using Seen = std::tuple<bool, StepKind, TimeNs, std::string, std::vector<PropValue>>;

struct Recorder final : qe::sim::RunObserver {
	std::vector<Seen> steps;
	void on_step(const Step &s, bool timed) override
	{
		steps.emplace_back(timed, s.kind, s.time_ns / kSecond, s.supply, s.props);
	}
};

// A windowed observer gets, at the window's start, what the steps before
// it left (a supply's properties merged, a removed supply gone, the boots
// before it) as set-up steps, then a time step there; the steps of the
// window as they come; a time step at the window's end and nothing after
// it.  An observer of the whole run sees every step.
TEST(OutputWindow, StepsBeforeTheWindowAreWhatHeldAtItsStart)
{
	const PropValue temp250{Prop::kTemp, 250}, temp300{Prop::kTemp, 300}, status2{Prop::kStatus, 2},
		online1{Prop::kOnline, 1}, cap50{Prop::kCapacity, 50};
	Step reboot = supply(StepKind::kLoad, 9 * kSecond, "");
	reboot.reboot = true;
	const std::vector<std::pair<Step, bool>> run = {
		{supply(StepKind::kSet, 0, "battery", {temp250, status2}), false},
		{supply(StepKind::kSet, 0, "usb", {{Prop::kOnline, 0}}), false},
		{supply(StepKind::kLoad, 1 * kSecond, ""), true},
		{supply(StepKind::kChange, 5 * kSecond, "battery", {temp300}), true},
		{supply(StepKind::kChange, 6 * kSecond, "usb", {online1}), true},
		{supply(StepKind::kSet, 8 * kSecond, "AC", {online1}), true},
		{supply(StepKind::kRemove, 9 * kSecond, "AC"), true},
		{reboot, true},
		{supply(StepKind::kChange, 12 * kSecond, "battery", {cap50}), true},
		{supply(StepKind::kChange, 20 * kSecond, "battery", {temp250}), true},
		{supply(StepKind::kChange, 21 * kSecond, "battery", {temp300}), true},
	};
	Recorder windowed, whole;
	qe::sim::RunObservers observers;
	observers.set_window({.from = 10 * kSecond, .to = 20 * kSecond});
	observers.add(whole);
	observers.add_windowed(windowed);
	for (const auto &[step, timed] : run)
		observers.step(step, timed);
	EXPECT_TRUE(observers.window_reached());
	EXPECT_EQ(whole.steps.size(), run.size());
	EXPECT_EQ(windowed.steps, (std::vector<Seen>{
					  {false, StepKind::kLoad, 10, "", {}},
					  {false, StepKind::kSet, 10, "battery", {temp300, status2}},
					  {false, StepKind::kSet, 10, "usb", {online1}},
					  {true, StepKind::kTime, 10, "", {}},
					  {true, StepKind::kChange, 12, "battery", {cap50}},
					  {true, StepKind::kChange, 20, "battery", {temp250}},
					  {true, StepKind::kTime, 20, "", {}},
				  }));

	// A window the run never reaches sees nothing; one that only --to
	// bounds starts with the run.
	Recorder late, early;
	qe::sim::RunObservers after, before;
	after.set_window({.from = 30 * kSecond, .to = std::nullopt});
	after.add_windowed(late);
	before.set_window({.from = std::nullopt, .to = 5 * kSecond});
	before.add_windowed(early);
	for (const auto &[step, timed] : run) {
		after.step(step, timed);
		before.step(step, timed);
	}
	EXPECT_FALSE(after.window_reached());
	EXPECT_TRUE(late.steps.empty());
	ASSERT_EQ(early.steps.size(), 5u);
	EXPECT_EQ(early.steps.front(), (Seen{false, StepKind::kSet, 0, "battery", {temp250, status2}}));
	EXPECT_EQ(early.steps.back(), (Seen{true, StepKind::kTime, 5, "", {}}));
}

// Hot while charging, four times, the charger plugged in before the
// window: each record names it.
constexpr const char *kScenario =
	"set primary_chg online=0 status=Discharging\n"
	"set usb online=0\n"
	"set bms temp=250\n"
	"set battery status=Discharging capacity=50 voltage_now=3900000 temp=300 cycle_count=10\n"
	"load\n"
	"@10m change battery temp=575\n"
	"@20m set primary_chg online=1 status=Charging\n"
	"change usb online=1\n"
	"+1 event 2 sender=chg_type_det\n"
	"@30m change battery temp=470 status=Charging\n"
	"@40m change battery temp=580\n"
	"@50m change battery temp=460\n"
	"@55m change battery temp=590\n"
	"@1h change battery temp=-5\n"
	"@90m set primary_chg online=0 status=Discharging\n"
	"change usb online=0\n"
	"@2h change battery temp=320 status=Discharging\n";

struct Outputs {
	std::vector<std::string> log, records;
	std::string summary;
	json trace;
};

Outputs run_window(const Scratch &dir, std::vector<std::string> window)
{
	std::vector<std::string> args = {"--log",   "w.log",  "--records", "w.rec",
					 "--trace", "w.json", "--summary", "hot.scn"};
	args.insert(args.begin(), window.begin(), window.end());
	Outputs o;
	EXPECT_EQ(qe::test::run_to_files(QE_SIM_BINARY, args, "/dev/null", (dir / "out").string(),
					 (dir / "err").string(), dir.path()),
		  0)
		<< slurp(dir / "err");
	o.summary = slurp(dir / "err");
	for (const auto &[file, lines] : {std::pair{"w.log", &o.log}, std::pair{"w.rec", &o.records}}) {
		std::istringstream in(slurp(dir / file));
		for (std::string line; std::getline(in, line);)
			lines->push_back(line);
	}
	const qe::test::TraceCheck c = qe::test::check_trace(slurp(dir / "w.json"));
	for (const std::string &f : c.faults)
		ADD_FAILURE() << f;
	o.trace = c.trace;
	return o;
}

// The device time of a log line ("[ 2400.000000] ...") or a record, in s.
double line_time(const std::string &line)
{
	if (line.starts_with("["))
		return std::stod(line.substr(1, line.find(']') - 1));
	return json::parse(line)["time"].get<double>() / 1e9;
}

// The log and the records of a window are the whole run's lines of its
// times, the same lines, records that depend on what came before it among
// them; the summary counts the whole run alike; the trace starts at the
// window's start with what held then (the readings, the charger online,
// the status) and ends at its end.
TEST(OutputWindow, TheOutputsShowTheWindowOfTheWholeReplay)
{
	Scratch dir;
	std::ofstream(dir / "hot.scn") << kScenario;
	const Outputs whole = run_window(dir, {});
	const Outputs window = run_window(dir, {"--from", "35m", "--to", "6000"});
	const double from = 2100, to = 6000;
	for (const auto &[all, cut] :
	     {std::pair{&whole.log, &window.log}, std::pair{&whole.records, &window.records}}) {
		std::vector<std::string> want;
		for (const std::string &line : *all)
			if (line_time(line) >= from && line_time(line) <= to)
				want.push_back(line);
		EXPECT_EQ(*cut, want);
		EXPECT_LT(cut->size(), all->size());
	}
	ASSERT_EQ(window.records.size(), 2u);
	for (const std::string &r : window.records)
		EXPECT_EQ(json::parse(r)["fields"]["isCharging"], 1) << r;
	EXPECT_EQ(window.summary, whole.summary);
	// The non-standard charger, before the window, counted.
	EXPECT_NE(window.summary.find("noneStandartChg           1        1        1        1"), std::string::npos)
		<< window.summary;

	const json &tr = window.trace;
	for (const json &e : tr["traceEvents"])
		if (e.contains("ts")) {
			EXPECT_GE(e["ts"].get<double>(), from * 1e6) << e;
			EXPECT_LE(e["ts"].get<double>(), to * 1e6) << e;
		}
	std::map<std::string, double> at_start;
	for (const json &e : qe::test::events(tr, "C"))
		if (e["ts"] == from * 1e6)
			for (const auto &[unit, v] : e["args"].items())
				at_start[e["name"].get<std::string>() + " " + unit] = v;
	EXPECT_EQ(at_start,
		  (std::map<std::string, double>{{"temp \u00b0C", 47}, {"capacity %", 50}, {"voltage mV", 3900}}));
	using qe::test::SpanList;
	EXPECT_EQ(qe::test::spans(tr, qe::test::track(tr, "usb online")), (SpanList{{"online", from * 1e6, 5400e6}}));
	EXPECT_EQ(qe::test::spans(tr, qe::test::track(tr, "battery status")),
		  (SpanList{{"Charging", from * 1e6, to * 1e6}}));
}

// Times as the other durations read, --to not before --from; a window the
// run does not reach is told, and the outputs stay empty but whole.
TEST(OutputWindow, OptionsAndAWindowNotReached)
{
	Scratch dir;
	std::ofstream(dir / "hot.scn") << kScenario;
	const auto run = [&](const std::vector<std::string> &args) {
		const int status = qe::test::run_to_files(QE_SIM_BINARY, args, "/dev/null", (dir / "out").string(),
							  (dir / "err").string(), dir.path());
		return std::pair{status, slurp(dir / "err")};
	};
	for (const auto &[args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
		     {{"--from", "2h", "--to", "1h"}, "--to 3600 s comes before --from 7200 s"},
		     {{"--from", "ten"}, "bad --from 'ten': want a device time in seconds"},
		     {{"--to", "-5"}, "bad --to '-5'"},
		     {{"--from", "1", "--from", "2"}, "--from given twice"}}) {
		const auto [status, err] = run(args);
		EXPECT_EQ(status, 2) << err;
		EXPECT_NE(err.find(message), std::string::npos) << err;
	}
	const auto [status, err] = run({"--from", "3h", "--log", "w.log", "--trace", "w.json", "hot.scn"});
	EXPECT_EQ(status, 0) << err;
	EXPECT_NE(err.find("the run covers device time 1 s to 7200 s, outside the outputs' window (--from 10800 s): "
			   "they hold none of it"),
		  std::string::npos)
		<< err;
	EXPECT_EQ(slurp(dir / "w.log"), "");
	const qe::test::TraceCheck c = qe::test::check_trace(slurp(dir / "w.json"));
	EXPECT_TRUE(c.faults.empty());
	EXPECT_TRUE(qe::test::events(c.trace, "C").empty());
}

} // namespace
