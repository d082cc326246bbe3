// SPDX-License-Identifier: GPL-2.0-only
// --trace: the writer fed directly and by runs of the module, each trace
// checked against the Trace Event Format (every event in time order, spans
// in pairs, each process named); counters only where they change, a
// process of its own per capture, the wall clock of a capture, gzip, the
// stop at the text's limit; and the tool's option, an interrupted run
// included.
#include "module_run.h"
#include "sim_steps.h"
#include "trace_check.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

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
using qe::test::SpanList;
using qe::test::spans;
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

// A counter's values as (name unit, time, value), in the file's order.
using CounterList = std::vector<std::tuple<std::string, double, double>>;
CounterList counters(const json &trace)
{
	CounterList out;
	for (const json &e : events(trace, "C"))
		for (const auto &[unit, v] : e["args"].items())
			out.emplace_back(e["name"].get<std::string>() + " " + unit, e["ts"], v);
	return out;
}

std::string gunzip(const std::string &data)
{
	z_stream z{};
	EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
	z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
	z.avail_in = static_cast<uInt>(data.size());
	std::string out;
	int ret = Z_OK;
	while (ret == Z_OK) {
		char buf[65536];
		z.next_out = reinterpret_cast<Bytef *>(buf);
		z.avail_out = sizeof buf;
		ret = inflate(&z, Z_NO_FLUSH);
		out.append(buf, sizeof buf - z.avail_out);
	}
	EXPECT_EQ(ret, Z_STREAM_END) << "not a whole gzip stream";
	EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip stream";
	inflateEnd(&z);
	return out;
}

// The demo and the golden scenarios through the module: one instant per
// record on the uploaded track, in order, with the record's code and
// fields; the raised and admitted instants are the summary's counts; the
// temperature counter a value at each reading that changes it, and the
// last once more at the run's end.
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
		CounterList want;
		TimeNs end = 0;
		for (const Step &s : run.steps) {
			end = std::max(end, s.time_ns);
			if (s.supply == "battery")
				for (const PropValue &p : s.props)
					if (p.prop == Prop::kTemp && p.value &&
					    (want.empty() || std::get<2>(want.back()) != *p.value / 10.0))
						want.emplace_back("temp \u00b0C", s.time_ns / 1e3, *p.value / 10.0);
		}
		ASSERT_FALSE(want.empty());
		if (std::get<1>(want.back()) < end / 1e3)
			want.emplace_back("temp \u00b0C", end / 1e3, std::get<2>(want.back()));
		CounterList temps;
		for (const auto &c : counters(trace))
			if (std::get<0>(c) == "temp \u00b0C")
				temps.push_back(c);
		EXPECT_EQ(temps, want);
	}
}

struct Written {
	std::string text;
	json trace;
	std::vector<std::string> told; // what the writer told of a stop
	bool stopped = false;
	TimeNs stopped_at = 0;
};

template <class Feed> Written write_trace(Feed &&feed, qe::sim::TraceSettings settings = {})
{
	Scratch dir;
	qe::sim::Output out;
	out.open((dir / "t.json").string(), -1, "trace", "");
	Written r;
	settings.on_stop = [&](const std::string &what) { r.told.push_back(what); };
	{
		qe::sim::TraceWriter w(out, "t \"quoted\" \xff", settings);
		feed(w);
		w.finish();
		r.stopped = w.stopped();
		r.stopped_at = w.stopped_at();
	}
	out.close();
	r.text = slurp(dir / "t.json");
	if (settings.gzip)
		r.text = gunzip(r.text);
	r.trace = checked(r.text);
	return r;
}

// Each supply's online periods and the battery status as spans, a begin
// and an end each, in time order among the rest: set-up steps hold from
// the run's first time, a state replaced at the time it began leaves no
// span, a removed supply ends its span, and the spans still open end at
// the run's last time.
TEST(TraceWriter, SpansOfOnlineStatesAndBatteryStatus)
{
	const auto on = [](int v) { return PropValue{Prop::kOnline, v}; };
	const auto st = [](std::optional<int> v) { return PropValue{Prop::kStatus, v}; };
	const Written w = write_trace([&](qe::sim::TraceWriter &t) {
		t.on_setup_step(supply(StepKind::kSet, 0, "usb", {on(1)}));
		t.on_setup_step(supply(StepKind::kSet, 0, "battery", {st(2), {Prop::kTemp, 250}}));
		t.on_step(supply(StepKind::kLoad, 10 * kSecond, ""));
		t.on_log(15 * kSecond, "Receive event:99 from [x].");
		t.on_step(supply(StepKind::kChange, 20 * kSecond, "usb", {on(0)}));
		t.on_step(supply(StepKind::kChange, 30 * kSecond, "battery", {st(1)}));
		t.on_step(supply(StepKind::kChange, 30 * kSecond, "battery", {st(4)})); // replaces Charging
		t.on_step(supply(StepKind::kChange, 40 * kSecond, "AC", {on(1)}));
		t.on_step(supply(StepKind::kRemove, 50 * kSecond, "battery"));
		t.on_step(supply(StepKind::kChange, 55 * kSecond, "battery", {st(7), {Prop::kCapacity, 80}}));
		t.on_step(supply(StepKind::kChange, 60 * kSecond, "battery", {{Prop::kVoltageNow, 4352123}}));
		t.on_step(supply(StepKind::kChange, 60 * kSecond, "usb", {on(1)})); // at the end: no time
	});
	const json &tr = w.trace;
	const double s = 1e6;
	EXPECT_EQ(spans(tr, track(tr, "usb online")), (SpanList{{"online", 10 * s, 20 * s}}));
	EXPECT_EQ(spans(tr, track(tr, "AC online")), (SpanList{{"online", 40 * s, 60 * s}}));
	EXPECT_EQ(spans(tr, track(tr, "battery status")),
		  (SpanList{{"Discharging", 10 * s, 30 * s}, {"Full", 30 * s, 50 * s}, {"status 7", 55 * s, 60 * s}}));
	// The raised instant at 15 s lies between the status span's begin
	// and its end, where the file has it.
	const json &all = tr["traceEvents"];
	const auto at = [&](const std::string &ph, double ts) {
		for (std::size_t i = 0; i < all.size(); ++i)
			if (all[i]["ph"] == ph && all[i].value("ts", -1.0) == ts)
				return i;
		return all.size();
	};
	EXPECT_LT(at("B", 10 * s), at("i", 15 * s));
	EXPECT_LT(at("i", 15 * s), at("E", 30 * s));
	EXPECT_EQ(counters(tr), (CounterList{{"temp \u00b0C", 10 * s, 25.0},
					     {"capacity %", 55 * s, 80},
					     {"voltage mV", 60 * s, 4352.123},
					     {"temp \u00b0C", 60 * s, 25.0},
					     {"capacity %", 60 * s, 80}}));
	EXPECT_EQ(tr["otherData"]["input"], "t \"quoted\" \ufffd");
}

// A counter is written where its value changes, not where a reading
// repeats it; at the run's end each counter's last value once more, unless
// it changed right then.  A reading without the property leaves it as it
// was.
TEST(TraceWriter, CountersWhereTheyChangeAndAtTheEnd)
{
	const auto bat = [](TimeNs t, std::vector<PropValue> props) {
		return supply(StepKind::kChange, t * kSecond, "battery", std::move(props));
	};
	const Written w = write_trace([&](qe::sim::TraceWriter &t) {
		t.on_step(bat(1, {{Prop::kTemp, 300}, {Prop::kCapacity, 50}}));
		t.on_step(bat(2, {{Prop::kTemp, 300}, {Prop::kCapacity, 50}}));
		t.on_step(bat(3, {{Prop::kTemp, 301}, {Prop::kCapacity, 50}}));
		t.on_step(bat(4, {{Prop::kTemp, std::nullopt}, {Prop::kCapacity, 50}}));
		t.on_step(bat(5, {{Prop::kTemp, 301}, {Prop::kCapacity, 51}}));
		t.on_step(bat(6, {{Prop::kTemp, 301}}));
		t.on_step(bat(7, {{Prop::kCapacity, 52}}));
	});
	const double s = 1e6;
	EXPECT_EQ(counters(w.trace), (CounterList{{"temp \u00b0C", 1 * s, 30},
						  {"capacity %", 1 * s, 50},
						  {"temp \u00b0C", 3 * s, 30.1},
						  {"capacity %", 5 * s, 51},
						  {"capacity %", 7 * s, 52},
						  {"temp \u00b0C", 7 * s, 30.1}}));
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
// an unload that is no reboot is none.  Reboots before what the trace
// shows (handed over as set-up steps) count in the boots' numbers.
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

	const Written later = write_trace([&](qe::sim::TraceWriter &t) {
		for (const Step &s : qe::test::reboot_steps(kSecond, 3))
			t.on_setup_step(s);
		for (const Step &s : qe::test::reboot_steps(2 * kSecond, 4))
			t.on_step(s);
	});
	const auto third = events(later.trace, "i", track(later.trace, "boots"));
	ASSERT_EQ(third.size(), 1u);
	EXPECT_EQ(third[0]["args"]["boot"], 3);
}

// The trace stops where its text would pass the limit: whole (the open
// spans ended and the counters' last values at the stop's time, the JSON
// closed), within the limit, told once with the way to a shorter one;
// nothing after it is written.  Through gzip the limit is of the text.
TEST(TraceWriter, StopsWholeAtItsLimit)
{
	const auto feed = [](qe::sim::TraceWriter &t) {
		for (int i = 0; i < 2000; ++i) {
			const TimeNs at = (i + 1) * kSecond;
			t.on_step(supply(StepKind::kChange, at, "usb", {{Prop::kOnline, (i / 7) % 2}}));
			t.on_step(supply(StepKind::kChange, at, "battery",
					 {{Prop::kTemp, 200 + i % 50}, {Prop::kStatus, 1 + (i / 5) % 2}}));
			if (i % 11 == 0)
				t.on_log(at, "Receive event:3 from [x].");
		}
	};
	for (const bool gzip : {false, true})
		for (const std::size_t limit : {1500u, 6000u, 40000u}) {
			SCOPED_TRACE(std::to_string(limit) + (gzip ? " gzip" : ""));
			const Written w = write_trace(feed, {.gzip = gzip, .limit = limit, .file = "t.json"});
			EXPECT_LE(w.text.size(), limit);
			EXPECT_GT(w.text.size(), limit * 3 / 4);
			ASSERT_TRUE(w.stopped);
			ASSERT_EQ(w.told.size(), 1u);
			const std::string at = qe::sim::format_seconds(w.stopped_at);
			EXPECT_NE(w.told[0].find("'t.json' stops at device time " + at), std::string::npos)
				<< w.told[0];
			EXPECT_NE(w.told[0].find("--from " + at.substr(0, at.size() - 2) + " "), std::string::npos)
				<< w.told[0];
			const json &all = w.trace["traceEvents"];
			ASSERT_FALSE(all.empty());
			EXPECT_EQ(all.back()["ts"], w.stopped_at / 1e3);
			const CounterList c = counters(w.trace);
			ASSERT_FALSE(c.empty());
			EXPECT_EQ(std::get<1>(c.back()), w.stopped_at / 1e3);
			for (const auto &[name, start, end] : spans(w.trace, track(w.trace, "battery status")))
				EXPECT_LE(end, w.stopped_at / 1e3) << name;
		}
	const Written whole = write_trace(feed, {.limit = 1'000'000});
	EXPECT_FALSE(whole.stopped);
	EXPECT_TRUE(whole.told.empty());
}

struct ToolRun {
	int status = -1;
	std::string err;
};

ToolRun sim(const Scratch &dir, const std::vector<std::string> &args)
{
	ToolRun r;
	r.status = qe::test::run_to_files(QE_SIM_BINARY, args, "/dev/null", (dir / "out").string(),
					  (dir / "err").string(), dir.path());
	r.err = slurp(dir / "err");
	return r;
}

// The wall-clock time of device time 0, in the trace's first event, the
// instant "wall clock": from a capture's first line with a wall clock, its
// time less the line's device time, with the zone and the year where the
// capture gives them and said not given where not; none where the capture
// has no wall clock.
TEST(TraceTool, WallClockOfDeviceTimeZero)
{
	const std::string body = "battery l=78 v=3909 t=20.6 h=2 st=3 chg=\n";
	const struct {
		const char *what;
		std::string capture;
		std::vector<std::string> args;
		const char *zero; // null: no wall clock
		const char *zone;
		bool year;
	} cases[] = {
		{"kernel log", "<12>[   12.500000] healthd: " + body, {}, nullptr, nullptr, false},
		{"logcat threadtime",
		 "01-03 10:00:05.250  1 1 W healthd : " + body,
		 {},
		 "01-03 10:00:04.250000",
		 "not given (the capture's local time)",
		 false},
		{"logcat -v year",
		 "2027-01-03 10:00:05.250  1 1 W healthd : " + body,
		 {},
		 "2027-01-03 10:00:04.250000",
		 "not given (the capture's local time)",
		 true},
		{"logcat -v year -v zone",
		 "2027-01-03 10:00:05.250 +0100  1 1 W healthd : " + body,
		 {},
		 "2027-01-03 09:00:04.250000",
		 "UTC",
		 true},
		{"logcat -v epoch",
		 "1798966805.250  1 1 W healthd : " + body,
		 {},
		 "2027-01-03 09:00:04.250000",
		 "UTC",
		 true},
		{"dmesg -T",
		 "[Sun Jan  3 10:00:05 2027] healthd: " + body,
		 {"--tz", "Europe/Berlin"},
		 "2027-01-03 09:00:04.000000",
		 "UTC",
		 true},
		{"logcat with the kernel's stamp",
		 "05-17 13:53:25.163719 <12>[55341.479587] .(4)[558:health@2.1-serv]healthd: " + body,
		 {},
		 "05-16 22:31:03.684132",
		 "not given (the capture's local time)",
		 false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		std::ofstream(dir / "c.txt") << c.capture << c.capture; // two readings
		std::vector<std::string> args = {"--healthd", "c.txt", "--log",	  "c.log",
						 "--records", "c.rec", "--trace", "c.json"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		const ToolRun r = sim(dir, args);
		ASSERT_EQ(r.status, 0) << r.err;
		const json trace = checked(slurp(dir / "c.json"));
		const json &first = trace["traceEvents"][0];
		std::size_t clocks = 0;
		for (const json &e : events(trace, "i"))
			clocks += e["name"] == "wall clock";
		if (!c.zero) {
			EXPECT_EQ(clocks, 0u);
			continue;
		}
		EXPECT_EQ(clocks, 1u);
		EXPECT_EQ(first["name"], "wall clock");
		EXPECT_EQ(first["s"], "p");
		EXPECT_EQ(first["ts"], events(trace, "C").front()["ts"]); // the run's first time
		EXPECT_EQ(first["args"]["device time 0"], c.zero);
		EXPECT_EQ(first["args"]["zone"], c.zone);
		EXPECT_EQ(first["args"].value("year", "given"), c.year ? "given" : "not given");
	}
}

// Several captures in one run: a process each, its pid on every event of
// its trace and no other trace's, named after the capture; the same trace
// to a file named *.gz is the same JSON gzip-compressed.  A pid is made
// from the capture's name, the same in every run; many names get as many
// pids.
TEST(TraceTool, ACaptureAProcessAndGzip)
{
	Scratch dir;
	const std::string capture = slurp(QE_SIM_GOLDEN_DIR "/healthd.txt");
	std::filesystem::create_directory(dir / "in");
	for (const char *name : {"a", "b", "c"})
		std::ofstream(dir / "in" / (std::string(name) + ".txt")) << capture;
	ToolRun r = sim(dir, {"--healthd", "in", "--trace", "traces/{name}.json"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::set<int> pids;
	for (const char *name : {"a", "b", "c"}) {
		const json trace = checked(slurp(dir / "traces" / (std::string(name) + ".json")));
		std::set<int> seen;
		for (const json &e : trace["traceEvents"])
			seen.insert(e["pid"].get<int>());
		ASSERT_EQ(seen.size(), 1u) << name;
		pids.insert(*seen.begin());
		const auto process = std::find_if(trace["traceEvents"].begin(), trace["traceEvents"].end(),
						  [](const json &e) { return e["name"] == "process_name"; });
		ASSERT_NE(process, trace["traceEvents"].end());
		EXPECT_EQ((*process)["args"]["name"], "qe_smart_chg: in/" + std::string(name) + ".txt");
	}
	EXPECT_EQ(pids.size(), 3u);

	r = sim(dir, {"--healthd", "in/a.txt", "--log", "a.log", "--trace", "a.json"});
	ASSERT_EQ(r.status, 0) << r.err;
	r = sim(dir, {"--healthd", "in/a.txt", "--log", "a.log", "--trace", "a.json.gz"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string plain = slurp(dir / "a.json");
	EXPECT_EQ(gunzip(slurp(dir / "a.json.gz")), plain);
	EXPECT_EQ(checked(plain)["traceEvents"][0]["pid"], qe::sim::trace_pid("in/a.txt"));

	std::vector<std::string> names;
	for (int i = 0; i < 3000; ++i)
		names.push_back("phone" + std::to_string(i) + "/bugreport.txt");
	const std::vector<int> many = qe::sim::trace_pids(names);
	EXPECT_EQ(std::set<int>(many.begin(), many.end()).size(), names.size());
	EXPECT_EQ(many[0], qe::sim::trace_pid(names[0]));
	EXPECT_NE(qe::sim::trace_pid("in/a.txt"), qe::sim::trace_pid("in/b.txt"));
}

// The tool's --trace on a capture, whole and stopped by a signal while it
// waits for more input: the trace (plain and gzip-compressed) and the
// report of the stopped run are whole, with what ran.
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
	for (const auto &[sig, trace] : {std::pair{SIGINT, "live.json"}, std::pair{SIGHUP, "live.json.gz"}}) {
		SCOPED_TRACE(sig);
		qe::test::Pipe in, err;
		const pid_t pid = qe::test::spawn_sim(
			QE_SIM_BINARY,
			{"--healthd", "-", "--log", "live.log", "--trace", trace, "--report", "live.html"},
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
		std::string text = slurp(dir / trace);
		if (std::string_view(trace).ends_with(".gz"))
			text = gunzip(text);
		const json cut = checked(text);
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
