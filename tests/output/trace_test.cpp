// SPDX-License-Identifier: GPL-2.0-only
// --trace: the writer fed directly and by runs of the module, each trace
// checked against the Trace Event Format; and the tool's option, an
// interrupted run included.
#include "module_run.h"
#include "sim_steps.h"
#include "trace_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

using nlohmann::json;
using qe::host::TeventField;
using qe::host::TeventRecord;
using qe::sim::kSecond;
using qe::sim::Prop;
using qe::sim::PropValue;
using qe::sim::Step;
using qe::sim::StepKind;
using qe::sim::TimeNs;
using qe::test::check_trace;
using qe::test::events;
using qe::test::Scratch;
using qe::test::slurp;
using qe::test::supply;
using qe::test::track;

namespace {

json checked(const std::string &text)
{
	const qe::test::TraceCheck c = check_trace(text);
	for (const std::string &f : c.faults)
		ADD_FAILURE() << f;
	return c.trace;
}

// The demo and the golden scenarios through the module: one instant per
// record on the uploaded track, in order, with the record's code and
// fields; the raised and admitted instants are the summary's counts; a
// temperature value per reading.
TEST(TraceRun, InstantsAndCountersAgreeWithTheModule)
{
	for (const std::string &scenario : {slurp(QE_SIM_DEMO_FILE), std::string(qe::test::kHotScenario)}) {
		SCOPED_TRACE(scenario.substr(0, 60));
		const qe::test::ModuleRun run = qe::test::replay(scenario, "run.scn");
		const json trace = checked(run.trace);
		ASSERT_FALSE(trace.is_null());

		const auto uploaded = events(trace, "i", track(trace, "events uploaded"));
		ASSERT_EQ(uploaded.size(), run.records.size());
		for (std::size_t i = 0; i < uploaded.size(); ++i) {
			const TeventRecord &r = run.records[i];
			const json &e = uploaded[i];
			EXPECT_EQ(e["ts"].get<double>(), static_cast<double>(r.time_ns) / 1000);
			EXPECT_EQ(e["args"]["code"], r.code);
			EXPECT_EQ(e["name"], std::get<std::string>(r.fields.front().value));
			ASSERT_EQ(e["args"]["fields"].size(), r.fields.size());
			for (const TeventField &f : r.fields) {
				const json &v = e["args"]["fields"][f.name];
				if (const auto *s = std::get_if<std::string>(&f.value))
					EXPECT_EQ(v, *s) << f.name;
				else
					EXPECT_EQ(v, std::get<s64>(f.value)) << f.name;
			}
		}
		for (const auto &[name, column] : {std::pair{"events raised", &qe::sim::Summary::Row::raised},
						   std::pair{"events admitted", &qe::sim::Summary::Row::admitted}}) {
			std::map<int, std::uint64_t> seen;
			for (const json &e : events(trace, "i", track(trace, name))) {
				ASSERT_TRUE(e["args"]["event"].is_number()) << e;
				EXPECT_EQ(e["name"], qe::sim::event_label(e["args"]["event"]));
				++seen[e["args"]["event"]];
			}
			for (int n = 0; n < qe::sim::kEventCount; ++n)
				EXPECT_EQ(seen[n], run.summary.row(n).*column) << name << " " << n;
		}
		std::vector<double> temps;
		for (const Step &s : run.steps)
			if (s.supply == "battery")
				for (const PropValue &p : s.props)
					if (p.prop == Prop::kTemp && p.value)
						temps.push_back(*p.value / 10.0);
		std::vector<double> counted;
		for (const json &e : events(trace, "C"))
			if (e["name"] == "temperature")
				counted.push_back(e["args"]["\u00b0C"]);
		EXPECT_EQ(counted, temps);
	}
}

struct Written {
	std::string text;
	json trace;
};

template <class Feed> Written write_trace(Feed &&feed)
{
	Scratch dir;
	qe::sim::Output out;
	out.open((dir / "t.json").string(), -1, "trace", "");
	{
		qe::sim::TraceWriter w(out, "t \"quoted\" \xff");
		feed(w);
		w.finish();
	}
	out.close();
	Written r;
	r.text = slurp(dir / "t.json");
	r.trace = checked(r.text);
	return r;
}

// A span as (name, start, end) in microseconds.
using SpanList = std::vector<std::tuple<std::string, double, double>>;
SpanList spans(const json &trace, int tid)
{
	SpanList out;
	for (const json &e : events(trace, "X", tid))
		out.emplace_back(e["name"], e["ts"], e["ts"].get<double>() + e["dur"].get<double>());
	return out;
}

// Each supply's online periods and the battery status as spans: set-up
// steps hold from the run's first time, a state replaced at the time it
// began leaves no span, a removed supply ends its span, and the spans still
// open end at the run's last time.
TEST(TraceWriter, SpansOfOnlineStatesAndBatteryStatus)
{
	const auto on = [](int v) { return PropValue{Prop::kOnline, v}; };
	const auto st = [](std::optional<int> v) { return PropValue{Prop::kStatus, v}; };
	const Written w = write_trace([&](qe::sim::TraceWriter &t) {
		t.on_setup_step(supply(StepKind::kSet, 0, "usb", {on(1)}));
		t.on_setup_step(supply(StepKind::kSet, 0, "battery", {st(2), {Prop::kTemp, 250}}));
		t.on_step(supply(StepKind::kLoad, 10 * kSecond, ""));
		t.on_step(supply(StepKind::kChange, 20 * kSecond, "usb", {on(0)}));
		t.on_step(supply(StepKind::kChange, 30 * kSecond, "battery", {st(1)}));
		t.on_step(supply(StepKind::kChange, 30 * kSecond, "battery", {st(4)})); // replaces Charging
		t.on_step(supply(StepKind::kChange, 40 * kSecond, "AC", {on(1)}));
		t.on_step(supply(StepKind::kRemove, 50 * kSecond, "battery"));
		t.on_step(supply(StepKind::kChange, 55 * kSecond, "battery", {st(7), {Prop::kCapacity, 80}}));
		t.on_step(supply(StepKind::kChange, 60 * kSecond, "battery", {{Prop::kVoltageNow, 4352123}}));
	});
	const json &tr = w.trace;
	const double s = 1e6;
	EXPECT_EQ(spans(tr, track(tr, "usb online")), (SpanList{{"online", 10 * s, 20 * s}}));
	EXPECT_EQ(spans(tr, track(tr, "AC online")), (SpanList{{"online", 40 * s, 60 * s}}));
	EXPECT_EQ(spans(tr, track(tr, "battery status")),
		  (SpanList{{"Discharging", 10 * s, 30 * s}, {"Full", 30 * s, 50 * s}, {"status 7", 55 * s, 60 * s}}));
	std::vector<std::tuple<std::string, double, double>> counters;
	for (const json &e : events(tr, "C"))
		for (const auto &[unit, v] : e["args"].items())
			counters.emplace_back(e["name"].get<std::string>() + " " + unit, e["ts"], v);
	EXPECT_EQ(counters, (SpanList{{"temperature \u00b0C", 10 * s, 25.0},
				      {"capacity %", 55 * s, 80},
				      {"voltage mV", 60 * s, 4352.123}}));
	EXPECT_EQ(tr["otherData"]["input"], "t \"quoted\" \ufffd");
}

// Records of any label, and events out of range, are instants too; their
// text is escaped.
TEST(TraceWriter, AnyRecordIsAnInstantWithItsFields)
{
	const Written w = write_trace([&](qe::sim::TraceWriter &t) {
		t.on_step(supply(StepKind::kLoad, kSecond, ""));
		t.on_log(2 * kSecond, "Receive event:99 from [x].");
		t.on_record(TeventRecord{3 * kSecond, 909000000, {{"odd \"key\"", std::string("</script>\x01\xc3")}}});
		t.on_record(TeventRecord{3 * kSecond, 1, {}});
	});
	const auto raised = events(w.trace, "i", track(w.trace, "events raised"));
	ASSERT_EQ(raised.size(), 1u);
	EXPECT_EQ(raised[0]["name"], "(out of range)");
	const auto up = events(w.trace, "i", track(w.trace, "events uploaded"));
	ASSERT_EQ(up.size(), 2u);
	EXPECT_EQ(up[0]["name"], "</script>\x01\ufffd");
	EXPECT_EQ(up[0]["args"]["fields"]["odd \"key\""], "</script>\x01\ufffd");
	EXPECT_EQ(up[1]["name"], "?");
	EXPECT_EQ(up[1]["args"]["fields"], json::object());
}

// A capture's reboots: an instant each across the process on the track
// "boots", with the boot's number and first line, among the rest in time
// order; the raised instants stay the summary's counts through the fresh
// module's lines.  A run without a reboot has no such track, and a load or
// an unload that is no reboot is none.
TEST(TraceRun, RebootsAreProcessWideInstants)
{
	const qe::test::ModuleRun plain = qe::test::replay(qe::test::kHotScenario, "hot.scn");
	EXPECT_EQ(track(checked(plain.trace), "boots"), -1);
	const Written direct = write_trace([&](qe::sim::TraceWriter &t) {
		for (const StepKind kind : {StepKind::kLoad, StepKind::kUnload, StepKind::kLoad})
			t.on_step(supply(kind, kSecond, ""));
	});
	EXPECT_EQ(track(direct.trace, "boots"), -1);

	const qe::test::ModuleRun run = qe::test::replay(qe::test::kHotScenario, "hot.scn", {11, 12});
	const json trace = checked(run.trace);
	const int boots = track(trace, "boots");
	ASSERT_GE(boots, 0);
	const auto reboots = events(trace, "i", boots);
	ASSERT_EQ(reboots.size(), 2u);
	const std::vector<std::tuple<double, int, int>> want = {{1800e6, 2, 11}, {3600e6, 3, 12}};
	for (std::size_t i = 0; i < want.size(); ++i) {
		const json &e = reboots[i];
		EXPECT_EQ(e["name"], "reboot");
		EXPECT_EQ(e["s"], "p");
		EXPECT_EQ(std::tuple(e["ts"].get<double>(), e["args"]["boot"].get<int>(), e["args"]["line"].get<int>()),
			  want[i]);
	}
	std::map<int, std::uint64_t> seen;
	for (const json &e : events(trace, "i", track(trace, "events raised")))
		++seen[e["args"]["event"]];
	for (int n = 0; n < qe::sim::kEventCount; ++n)
		EXPECT_EQ(seen[n], run.summary.row(n).raised) << n;
}

// The tool's --trace on a capture, whole and stopped by a signal while it
// waits for more input: the trace and the report of the stopped run are
// whole, with what ran.
TEST(TraceTool, WholeAndAfterAnInterrupt)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const std::string capture = slurp(QE_SIM_GOLDEN_DIR "/healthd.txt");
	std::ofstream(dir / "h.txt") << capture;
	ASSERT_EQ(qe::test::run_to_files(
			  QE_SIM_BINARY,
			  {"--healthd", "h.txt", "--log", "h.log", "--records", "h.rec", "--trace", "h.json"},
			  "/dev/null", (dir / "out").string(), (dir / "err").string(), dir.path()),
		  0)
		<< slurp(dir / "err");
	const json whole = checked(slurp(dir / "h.json"));
	std::size_t records = 0;
	std::ifstream rec(dir / "h.rec");
	for (std::string line; std::getline(rec, line);)
		++records;
	EXPECT_GT(records, 0u);
	EXPECT_EQ(events(whole, "i", track(whole, "events uploaded")).size(), records);

	// Ctrl-C and a closed terminal alike: both files whole, with what ran.
	for (const int sig : {SIGINT, SIGHUP}) {
		SCOPED_TRACE(sig);
		qe::test::Pipe in, err;
		const pid_t pid = qe::test::spawn_sim(
			QE_SIM_BINARY,
			{"--healthd", "-", "--log", "live.log", "--trace", "live.json", "--report", "live.html"},
			in.read_fd(), -1, err.write_fd(), dir.path());
		ASSERT_GT(pid, 0);
		in.close_read();
		err.close_write();
		std::string records_text;
		ASSERT_TRUE(qe::test::write_all(in.write_fd(), capture.substr(0, capture.find("500.000000"))));
		ASSERT_TRUE(qe::test::read_until(err.read_fd(), &records_text, "TbatHot")) << records_text;
		ASSERT_EQ(kill(pid, sig), 0);
		records_text += qe::test::read_to_end(err.read_fd());
		EXPECT_EQ(qe::test::wait_exit(pid), 128 + sig) << records_text;
		const json cut = checked(slurp(dir / "live.json"));
		const auto up = events(cut, "i", track(cut, "events uploaded"));
		ASSERT_FALSE(up.empty());
		EXPECT_EQ(up.back()["name"], "TbatHot");
		const std::string page = slurp(dir / "live.html");
		EXPECT_TRUE(page.ends_with("</html>\n")) << page.substr(page.size() > 200 ? page.size() - 200 : 0);
		EXPECT_NE(page.find("QE.end={\"any\":true"), std::string::npos);
		EXPECT_NE(page.find("\"status\":" + std::to_string(128 + sig)), std::string::npos);
	}
}

} // namespace
