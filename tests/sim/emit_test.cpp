// SPDX-License-Identifier: GPL-2.0-only
// A run written as a scenario (--emit-scenario): the scenario of every
// golden scenario, example capture and test capture replays to the run's
// log and records byte for byte; each step's words read back as the step;
// each line names its input line; a run that stops writes what ran; a step
// no scenario line can hold stops the run before it; a live capture's is
// written as it goes.
#include "sim_process.h"

#include <sim/output/output.h>
#include <sim/output/scenario_writer.h>
#include <sim/replay/failure.h>
#include <sim/replay/scenario.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using qe::test::Result;
using qe::test::Scratch;
using qe::test::slurp;

namespace {

const fs::path kGolden = QE_SIM_GOLDEN_DIR;
const fs::path kExamples = QE_SIM_EXAMPLES_DIR;

Result run(const std::vector<std::string> &args, const fs::path &cwd)
{
	Scratch scratch;
	Result r;
	if (!scratch.ok())
		return r;
	const std::string out = scratch / "stdout", err = scratch / "stderr";
	r.status = qe::test::run_to_files(QE_SIM_BINARY, args, "/dev/null", out, err, cwd);
	r.out = slurp(out);
	r.err = slurp(err);
	return r;
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

// One run to write as a scenario: its arguments in `cwd`, and its exit
// status (-1: 0 or 2, as a capture of the corpus may be refused).
struct Replay {
	std::string name;
	fs::path cwd;
	std::vector<std::string> args;
	int status = 0;
};

// The captures of a directory's captures.args: a path and the importer's
// options a line, the path going after --udev or --healthd.
std::vector<Replay> listed_captures(const fs::path &dir)
{
	std::vector<Replay> out;
	std::ifstream in(dir / "captures.args");
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string path, word;
		if (!(words >> path) || path[0] == '#')
			continue;
		Replay r{dir.filename().string() + "/" + path, dir, {}};
		while (words >> word) {
			r.args.push_back(word);
			if (word == "--udev" || word == "--healthd")
				r.args.push_back(path);
		}
		out.push_back(r);
	}
	return out;
}

std::vector<fs::path> files_in(const fs::path &dir, const std::string &extension, bool recursive = false)
{
	std::vector<fs::path> out;
	std::error_code ec;
	if (!fs::is_directory(dir, ec))
		return out;
	const auto take = [&](const fs::directory_entry &e) {
		if (e.is_regular_file() && e.path().extension() == extension)
			out.push_back(e.path());
	};
	if (recursive)
		for (const auto &e : fs::recursive_directory_iterator(dir))
			take(e);
	else
		for (const auto &e : fs::directory_iterator(dir))
			take(e);
	std::sort(out.begin(), out.end());
	return out;
}

// Captures of the forms and options the fixtures above do not show: a
// reboot, a wall-clock gap bounded by --max-gap, local times in a --tz zone
// across a change of daylight saving time, a damaged line skipped, a
// uevent block removing a supply under a --world, a property given twice;
// and a scenario whose refused step moves the clock.
struct Fixture {
	const char *file;
	const char *text;
};
const Fixture kFixtures[] = {
	{"reboot.txt", "<6>[    0.000000] Booting\n"
		       "<12>[  100.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n"
		       "<12>[  700.000000] healthd: battery l=52 v=3900 t=58.0 h=2 st=2 chg=u\n"
		       "<12>[    5.000000] healthd: battery l=52 v=3900 t=59.0 h=2 st=2 chg=u\n"
		       "<12>[    6.000000] healthd: battery l=52 v=3900 t=oops h=2 st=2 chg=u\n"
		       "<12>[  900.000000] healthd: battery l=52 v=3900 t=59.0 h=2 st=4 chg=\n"},
	{"gap.txt", "01-03 10:00:00.000   324   324 W healthd : battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n"
		    "01-05 10:00:00.000   324   324 W healthd : battery l=52 v=3900 t=58.0 h=2 st=2 chg=u\n"
		    "01-05 10:05:00.000   324   324 W healthd : battery l=52 v=3900 t=58.5 h=2 st=2 chg=u\n"},
	{"zone.txt", "[Sun Mar 28 01:55:00 2027] healthd: battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n"
		     "[Sun Mar 28 03:05:00 2027] healthd: battery l=52 v=3900 t=58.0 h=2 st=2 chg=u\n"},
	{"remove.txt", "KERNEL[100.000000] change   /devices/x/power_supply/BAT0 (power_supply)\n"
		       "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TEMP=580\nPOWER_SUPPLY_STATUS=Charging\n\n"
		       "KERNEL[200.000000] remove   /devices/x/power_supply/BAT0 (power_supply)\n"
		       "POWER_SUPPLY_NAME=BAT0\n\n"
		       "KERNEL[300.000000] change   /devices/x/power_supply/BAT0 (power_supply)\n"
		       "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TEMP=590\nPOWER_SUPPLY_TEMP=600\n\n"},
	{"remove.world", "set primary_chg online=1 status=Charging\nset bms temp=300\ncharger enabled=0\n"},
	// A refused step that moves the clock: the module unloads at its time.
	{"refused.scn", "load\nchange usb online=1\n@5 load\n"},
};

// Every run the round trip covers.
std::vector<Replay> replays(const fs::path &fixtures)
{
	std::vector<Replay> out;
	for (const fs::path &f : files_in(kGolden, ".scn"))
		out.push_back({f.filename().string(),
			       kGolden,
			       {f.filename().string()},
			       f.stem() == "bad_line" || f.stem() == "load_twice" ? 2 : 0});
	out.push_back({"demo", kGolden, {}, 0});
	for (const char *dir : {"scenarios", "shipped"})
		for (const fs::path &f : files_in(fs::path(QE_KERNEL_SCENARIO_DIR) / dir, ".scn"))
			out.push_back({f.filename().string(), f.parent_path(), {f.filename().string()}, 0});
	out.push_back({"healthd.txt", kGolden, {"--healthd", "healthd.txt"}, 0});
	out.push_back(
		{"udev_map.txt",
		 kGolden,
		 {"--udev", "udev_map.txt", "--map", "AC=usb", "--map", "BAT0=battery", "--world", "udev_map.world"},
		 0});
	for (const Replay &r : listed_captures(kExamples))
		out.push_back(r);
	out.push_back({"reboot.txt", fixtures, {"--healthd", "reboot.txt"}, 0});
	out.push_back({"reboot.txt, --strict", fixtures, {"--healthd", "reboot.txt", "--strict"}, 2});
	out.push_back({"gap.txt", fixtures, {"--healthd", "gap.txt", "--max-gap", "60"}, 0});
	out.push_back({"zone.txt", fixtures, {"--healthd", "zone.txt", "--tz", "Europe/Berlin"}, 0});
	out.push_back({"refused.scn", fixtures, {"refused.scn"}, 2});
	out.push_back({"remove.txt",
		       fixtures,
		       {"--udev", "remove.txt", "--map", "BAT0=battery", "--world", "remove.world"},
		       0});
	for (const fs::path &f : files_in(QE_SIM_CORPUS_DIR, ".txt", true))
		for (const char *importer : {"--udev", "--healthd"})
			out.push_back({f.filename().string() + " " + importer,
				       f.parent_path(),
				       {importer, f.filename().string()},
				       -1});
	return out;
}

// Each run writes its log, records and scenario by {name} (a directory of
// captures writes one of each per capture); every scenario then replays to
// its run's log and records.
TEST(EmitScenario, RoundTripOverEveryScenarioAndCapture)
{
	Scratch fixtures;
	ASSERT_TRUE(fixtures.ok());
	for (const Fixture &f : kFixtures)
		std::ofstream(fixtures / f.file, std::ios::binary) << f.text;
	const std::vector<Replay> all = replays(fixtures.path());
	ASSERT_GE(all.size(), 20u);
	std::size_t scenarios = 0, with_records = 0;
	for (const Replay &r : all) {
		SCOPED_TRACE(r.name);
		Scratch out;
		ASSERT_TRUE(out.ok());
		std::vector<std::string> args = r.args;
		args.insert(args.end(), {"--raw", "--log", out / "{name}.log", "--records", out / "{name}.jsonl",
					 "--emit-scenario", out / "{name}.scn"});
		const Result first = run(args, r.cwd);
		if (r.status >= 0)
			EXPECT_EQ(first.status, r.status) << first.err;
		else
			EXPECT_TRUE(first.status == 0 || first.status == 2) << first.err;
		const std::vector<fs::path> written = files_in(out.path(), ".scn");
		EXPECT_FALSE(written.empty());
		for (const fs::path &scenario : written) {
			SCOPED_TRACE(scenario.filename().string());
			const std::string base = (scenario.parent_path() / scenario.stem()).string();
			const Result again = run({scenario.string(), "--raw", "--log", base + ".again.log", "--records",
						  base + ".again.jsonl"},
						 out.path());
			EXPECT_EQ(again.status, 0) << again.err;
			EXPECT_EQ(again.err, "");
			EXPECT_EQ(slurp(base + ".again.log"), slurp(base + ".log"));
			EXPECT_EQ(slurp(base + ".again.jsonl"), slurp(base + ".jsonl"));
			++scenarios;
			with_records += !slurp(base + ".jsonl").empty();
		}
	}
	// Not a round trip of nothing: most runs uploaded records.
	EXPECT_GE(with_records, 15u);
	EXPECT_GE(scenarios, all.size());
}

// A step as the reader gives it, for comparing: its kind and every field
// that kind uses.
std::string shown(const qe::sim::Step &s)
{
	std::ostringstream out;
	out << static_cast<int>(s.kind) << " @" << s.time_ns << " '" << s.supply << "'";
	for (const auto &pv : s.props)
		out << " " << static_cast<int>(pv.prop) << "=" << (pv.value ? std::to_string(*pv.value) : "none");
	out << " load=" << static_cast<int>(s.load_fail) << " bm=" << static_cast<int>(s.bm) << "/" << s.raw_soc
	    << " charger=" << static_cast<int>(s.charger) << " event=" << s.event << "/" << s.has_payload << "/"
	    << (s.sender ? "'" + *s.sender + "'" : "null") << "/" << s.adapter_id << "/" << s.master_ok
	    << " kaev=" << s.kaev_fail_alloc;
	return out.str();
}

// Every kind of step, with each form of its words, written and read back by
// the scenario reader: the same step at the same time.
TEST(EmitScenario, StepsWrittenReadBackTheSame)
{
	using namespace qe::sim;
	const auto step = [](StepKind kind) {
		Step s;
		s.kind = kind;
		return s;
	};
	std::vector<Step> steps;
	steps.push_back(step(StepKind::kTime));
	for (const LoadFail fail :
	     {LoadFail::kNone, LoadFail::kAlloc, LoadFail::kThread, LoadFail::kChain, LoadFail::kPsy}) {
		Step s = step(StepKind::kLoad);
		s.load_fail = fail;
		steps.push_back(s);
		steps.push_back(step(StepKind::kUnload));
	}
	for (const StepKind kind : {StepKind::kSet, StepKind::kChange}) {
		Step s = step(kind);
		s.supply = "mtk-master-charger";
		s.props = {{Prop::kStatus, 3},
			   {Prop::kOnline, std::nullopt},
			   {Prop::kCycleCount, -2147483647 - 1},
			   {Prop::kVoltageNow, 4000000},
			   {Prop::kCapacity, 2147483647},
			   {Prop::kTemp, -5}};
		steps.push_back(s);
		// A property given twice (a uevent block may) ends at its last value.
		s.props = {{Prop::kTemp, 1},
			   {Prop::kStatus, 7},
			   {Prop::kTemp, std::nullopt},
			   {Prop::kOnline, 1},
			   {Prop::kTemp, 2}};
		steps.push_back(s);
		s.props.clear();
		s.supply = "n\xc3\xa4me/\xe2\x80\x8b:x"; // any bytes but spaces, '#', '=' and control characters
		steps.push_back(s);
	}
	Step removal = step(StepKind::kRemove);
	removal.supply = "a=b";
	steps.push_back(removal);
	for (const BmState bm : {BmState::kWithGauge, BmState::kNoGauge, BmState::kAbsent}) {
		Step s = step(StepKind::kBm);
		s.bm = bm;
		s.raw_soc = bm == BmState::kWithGauge ? -77 : 0;
		steps.push_back(s);
	}
	for (const ChargerState c :
	     {ChargerState::kEnabled, ChargerState::kDisabled, ChargerState::kFails, ChargerState::kAbsent}) {
		Step s = step(StepKind::kCharger);
		s.charger = c;
		steps.push_back(s);
	}
	for (int form = 0; form < 4; ++form) {
		Step s = step(StepKind::kEvent);
		s.event = form == 3 ? 18446744073709551615u : 2;
		s.has_payload = form > 0;
		if (form == 2)
			s.sender = "";
		if (form == 3)
			s.sender = "chg_type_det";
		s.adapter_id = form == 1 ? -1 : 0;
		s.master_ok = form == 3 ? 5 : 0;
		steps.push_back(s);
	}
	for (const bool fail : {true, false}) {
		Step s = step(StepKind::kKaev);
		s.kaev_fail_alloc = fail;
		steps.push_back(s);
	}

	Scratch dir;
	ASSERT_TRUE(dir.ok());
	{
		Output out;
		out.open(dir / "out.scn", -1, "scenario", "");
		ScenarioWriter writer(out, "a heading\nof two lines");
		TimeNs t = 1;
		for (std::size_t i = 0; i < steps.size(); ++i) {
			steps[i].line = i + 1;
			writer.prepare(steps[i], "in.scn");
			// Some steps at the time of the one before, some later.
			t += i % 3 == 0 ? 0 : 1'500'000'001;
			steps[i].time_ns = t;
			writer.ran(t);
		}
		ASSERT_TRUE(out.close());
	}
	const std::string text = slurp(dir / "out.scn");
	const std::vector<std::string> lines = lines_of(text);
	ASSERT_EQ(lines.size(), steps.size() + 2) << text;
	EXPECT_EQ(lines[0], "# a heading");
	EXPECT_EQ(lines[1], "# of two lines");
	ScenarioParser parser("out.scn", ScenarioParser::Mode::kScenario);
	for (std::size_t i = 0; i < steps.size(); ++i) {
		SCOPED_TRACE(lines[i + 2]);
		Step back;
		ASSERT_TRUE(parser.parse(lines[i + 2], i + 3, back));
		Step want = steps[i];
		// Each property once, at its last value; in any order.
		std::map<Prop, std::optional<std::int32_t>> last;
		for (const PropValue &pv : want.props)
			last[pv.prop] = pv.value;
		want.props.clear();
		for (const auto &[prop, value] : last)
			want.props.push_back({prop, value});
		std::sort(back.props.begin(), back.props.end(),
			  [](const PropValue &a, const PropValue &b) { return a.prop < b.prop; });
		EXPECT_EQ(shown(back), shown(want));
		EXPECT_EQ(provenance_of(lines[i + 2]), "in.scn:" + std::to_string(i + 1));
	}
	EXPECT_NE(text.find(" status=Not_charging "), std::string::npos) << text;
	EXPECT_NE(text.find(" status=7 online=1 temp=2  #"), std::string::npos) << text;
}

// A word the reader would read otherwise is refused, naming the step's place
// and the word, before anything is written of the step.
TEST(EmitScenario, StepsNoLineCanHoldAreRefused)
{
	using namespace qe::sim;
	struct Case {
		StepKind kind;
		const char *supply;
		const char *sender;
		const char *says;
	};
	const Case cases[] = {
		{StepKind::kChange, "my battery", nullptr, "the supply name 'my battery' cannot be written"},
		{StepKind::kSet, "bat#1", nullptr, "'#'"},
		{StepKind::kSet, "a=b", nullptr, "'='"},
		{StepKind::kChange, "", nullptr, "it is empty"},
		{StepKind::kRemove, "tab\there", nullptr, "control character"},
		{StepKind::kEvent, "", "none",
		 "the sender 'none' cannot be written in the scenario of --emit-scenario: "
		 "it reads as no sender"},
		{StepKind::kEvent, "", "two words", "space"},
	};
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	for (const Case &c : cases) {
		SCOPED_TRACE(c.says);
		Output out;
		out.open(dir / "out.scn", -1, "scenario", "");
		ScenarioWriter writer(out, "");
		Step s;
		s.kind = c.kind;
		s.supply = c.supply;
		s.line = 7;
		if (c.sender) {
			s.has_payload = true;
			s.sender = c.sender;
		}
		try {
			writer.prepare(s, "cap.txt");
			ADD_FAILURE() << "not refused";
		} catch (const Failure &e) {
			EXPECT_EQ(e.status(), kExitFailed);
			EXPECT_TRUE(std::string(e.what()).starts_with("cap.txt:7: ")) << e.what();
			EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
		}
		ASSERT_TRUE(out.close());
		EXPECT_EQ(slurp(dir / "out.scn"), "");
	}
}

// The lines of a scenario that carry a step (not a comment of its own).
std::vector<std::string> step_lines(const std::string &text)
{
	std::vector<std::string> out;
	for (const std::string &line : lines_of(text))
		if (!line.starts_with("#"))
			out.push_back(line);
	return out;
}

// Each step names the capture line it came from: the world's its own lines,
// the load and the first battery line's steps that line, a reboot's unload
// and load the line of the new boot; a skipped line gives none.
TEST(EmitScenario, EachStepNamesItsInputLine)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "cap.txt") << kFixtures[0].text;
	std::ofstream(dir / "w.scn") << "# the world\nset bms temp=300\n\ncharger enabled=0\n";
	const Result r = run({"--healthd", "cap.txt", "--world", "w.scn", "--emit-scenario", "out.scn", "--log",
			      "/dev/null", "--records", "/dev/null"},
			     dir.path());
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string text = slurp(dir / "out.scn");
	std::vector<std::string> from;
	for (const std::string &line : step_lines(text))
		from.push_back(std::string(qe::sim::provenance_of(line)));
	const std::vector<std::string> want = {
		"w.scn:2",   "w.scn:4",				    // the world
		"cap.txt:2", "cap.txt:2", "cap.txt:2", "cap.txt:2", // load, primary_chg, usb, battery
		"cap.txt:3", "cap.txt:3",			    // primary_chg, battery
		"cap.txt:4", "cap.txt:4", "cap.txt:4", "cap.txt:4", // unload, load, primary_chg, battery
		"cap.txt:6", "cap.txt:6", "cap.txt:6",		    // primary_chg, usb, battery
	};
	EXPECT_EQ(from, want) << text;
	const std::vector<std::string> lines = step_lines(text);
	ASSERT_EQ(lines.size(), want.size());
	EXPECT_EQ(lines[0], "@0.000000001 set bms temp=300  # from w.scn:2");
	EXPECT_EQ(lines[2], "@100 load  # from cap.txt:2");
	// The new boot starts at the time of the line before it, and counts on
	// from there: 700 s + (900 s - 5 s).
	EXPECT_EQ(lines[8], "unload  # from cap.txt:4");
	EXPECT_EQ(lines[9], "load  # from cap.txt:4");
	EXPECT_EQ(lines[12], "@1595 set primary_chg online=0 status=Discharging  # from cap.txt:6");
	EXPECT_TRUE(text.starts_with("# cap.txt, a --healthd capture, replayed as a scenario by qe-smart-chg-sim "
				     "--emit-scenario:\n# each step at the time it ran, and the input line it came "
				     "from as \"# from FILE:LINE\".\n"))
		<< text;
	EXPECT_NE(text.find("# a new boot: the capture's clock went back, and the phone loaded a fresh module\n"
			    "unload  # from cap.txt:4\n"),
		  std::string::npos)
		<< text;
}

// A run that stops at a bad line or a refused step writes the steps that
// ran, the refused step's time, and where it stopped; one whose next step no
// scenario line can hold stops before that step, and what it wrote still
// replays to its log and records.
TEST(EmitScenario, RunThatStopsWritesWhatRan)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Result r = run({"load_twice.scn", "--emit-scenario", dir / "twice.scn", "--log", "/dev/null"}, kGolden);
	EXPECT_EQ(r.status, 2);
	std::string text = slurp(dir / "twice.scn");
	EXPECT_NE(text.find("# load_twice.scn:4: refused by the device, not run; its time stands\n"
			    "@1  # from load_twice.scn:4\n"
			    "# the run stopped here: load_twice.scn:4: load while the module is loaded (unload it "
			    "first)\n"),
		  std::string::npos)
		<< text;
	r = run({"bad_line.scn", "--emit-scenario", dir / "bad.scn", "--log", "/dev/null"}, kGolden);
	EXPECT_EQ(r.status, 2);
	text = slurp(dir / "bad.scn");
	EXPECT_TRUE(text.ends_with("change usb  # from bad_line.scn:4\n"
				   "# the run stopped here: bad_line.scn:5: bad value 'hot' for temp: want a "
				   "32-bit signed integer or none\n"))
		<< text;

	std::ofstream(dir / "spaced.txt") << "KERNEL[10.000000] change /devices/x/power_supply/BAT0 (power_supply)\n"
					     "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TEMP=580\n\n"
					     "KERNEL[20.000000] change /devices/x/power_supply/b (power_supply)\n"
					     "POWER_SUPPLY_NAME=my battery\nPOWER_SUPPLY_TEMP=590\n\n"
					     "KERNEL[30.000000] change /devices/x/power_supply/BAT0 (power_supply)\n"
					     "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TEMP=600\n\n";
	r = run({"--udev", "spaced.txt", "--map", "BAT0=battery", "--emit-scenario", "spaced.scn", "--raw", "--log",
		 "spaced.log", "--records", "spaced.jsonl"},
		dir.path());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "spaced.txt:5: the supply name 'my battery' cannot be written in the scenario of "
			 "--emit-scenario: it holds a space, and a scenario's words are separated by spaces; the run "
			 "stops before this step\n");
	text = slurp(dir / "spaced.scn");
	EXPECT_NE(text.find("change battery temp=580  # from spaced.txt:1\n# the run stopped here: spaced.txt:5: "),
		  std::string::npos)
		<< text;
	EXPECT_EQ(text.find("temp=590"), std::string::npos) << text;
	EXPECT_EQ(slurp(dir / "spaced.log").find("[   20."), std::string::npos);
	r = run({"spaced.scn", "--raw", "--log", "again.log", "--records", "again.jsonl"}, dir.path());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(slurp(dir / "again.log"), slurp(dir / "spaced.log"));
	EXPECT_EQ(slurp(dir / "again.jsonl"), slurp(dir / "spaced.jsonl"));
}

// A live capture's scenario is written as it goes: each line's steps are
// out before the input waits for the next line.
TEST(EmitScenario, LiveCaptureWrittenAsItGoes)
{
	using qe::test::Pipe;
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Pipe in, out;
	const pid_t pid = qe::test::spawn_sim(
		QE_SIM_BINARY,
		{"--healthd", "-", "--emit-scenario", "-", "--log", "/dev/null", "--records", "/dev/null"},
		in.read_fd(), out.write_fd(), -1, dir.path());
	ASSERT_GT(pid, 0);
	in.close_read();
	out.close_write();
	std::string text;
	ASSERT_TRUE(qe::test::write_all(in.write_fd(),
					"[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n"));
	ASSERT_TRUE(qe::test::read_until(out.read_fd(), &text, "status=Charging cycle_count=none  # from <stdin>:1\n"))
		<< text;
	EXPECT_EQ(text.find("<stdin>:2"), std::string::npos);
	ASSERT_TRUE(qe::test::write_all(in.write_fd(),
					"[  500.000000] healthd: battery l=50 v=3900 t=58.0 h=2 st=2 chg=u\n"));
	ASSERT_TRUE(qe::test::read_until(out.read_fd(), &text,
					 "temp=580 status=Charging cycle_count=none  # from <stdin>:2\n"))
		<< text;
	in.close_write();
	text += qe::test::read_to_end(out.read_fd());
	EXPECT_EQ(qe::test::wait_exit(pid), 0);
	EXPECT_TRUE(text.ends_with("# from <stdin>:2\n")) << text;
}

} // namespace
