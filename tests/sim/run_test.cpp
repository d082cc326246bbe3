// SPDX-License-Identifier: GPL-2.0-only
// The simulator binary end to end: golden scenarios and captures compared
// byte for byte, the default outputs, standard input, option errors, and
// the shared corpus of real captures.
#include <sim/program/cli.h>

#include <qe_host/loader.h>

#include "sim_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

extern char **environ;

namespace fs = std::filesystem;

using qe::test::Result;
using qe::test::Scratch;
using qe::test::slurp;

namespace {

const fs::path kGolden = QE_SIM_GOLDEN_DIR;

// The raw log without its "<L>" level prefixes.
std::string without_levels(const std::string &raw)
{
	std::string out;
	std::istringstream in(raw);
	for (std::string line; std::getline(in, line);)
		out += (line.size() > 3 && line[0] == '<' && line[2] == '>' ? line.substr(3) : line) + "\n";
	return out;
}

// "FILE:LINE: reason\n", one line, LINE a positive number; or, said of the
// whole file, "FILE: reason\n".
bool is_located_message(const std::string &text, const std::string &file)
{
	if (!text.starts_with(file + ":") || text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
		return false;
	if (text.compare(file.size(), 2, ": ") == 0)
		return text.size() > file.size() + 3;
	std::size_t i = file.size() + 1, digits = 0;
	while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
		++i;
		++digits;
	}
	return digits > 0 && text.compare(i, 2, ": ") == 0 && text.size() > i + 3;
}

// Runs the tool in `cwd` with `args`, standard input from `stdin_path`
// (or /dev/null), and collects its exit status and outputs.
Result run(const std::vector<std::string> &args, const fs::path &cwd = kGolden,
	   const fs::path &stdin_path = "/dev/null")
{
	Scratch scratch;
	Result r;
	if (!scratch.ok())
		return r;
	const std::string out_path = scratch / "stdout", err_path = scratch / "stderr";
	r.status = qe::test::run_to_files(QE_SIM_BINARY, args, stdin_path, out_path, err_path, cwd);
	r.out = slurp(out_path);
	r.err = slurp(err_path);
	return r;
}

struct Golden {
	const char *name;
	std::vector<std::string> args;
	int status;
};

const Golden kGoldens[] = {
	{"lifecycle", {"lifecycle.scn"}, 0},
	{"steps", {"steps.scn"}, 0},
	{"bad_line", {"bad_line.scn"}, 2},
	{"load_twice", {"load_twice.scn"}, 2},
	{"udev_map",
	 {"--udev", "udev_map.txt", "--map", "AC=usb", "--map", "BAT0=battery", "--world", "udev_map.world"},
	 0},
	{"healthd", {"--healthd", "healthd.txt"}, 0},
	{"demo", {"--summary"}, 0},
};

void PrintTo(const Golden &g, std::ostream *os)
{
	*os << g.name;
}

class GoldenRun : public ::testing::TestWithParam<Golden> {};

// Raw log and records into files; standard error holds only the error
// message or the summary, each compared with its golden file (absent:
// empty).
TEST_P(GoldenRun, MatchesByteForByte)
{
	const Golden &g = GetParam();
	Scratch scratch;
	ASSERT_TRUE(scratch.ok());
	std::vector<std::string> args = g.args;
	args.insert(args.end(), {"--raw", "--log", scratch / "log", "--records", scratch / "records"});
	const Result r = run(args);
	EXPECT_EQ(r.status, g.status) << r.err;
	const std::string base = g.name;
	EXPECT_EQ(slurp(scratch / "log"), slurp(kGolden / (base + ".log")));
	EXPECT_EQ(slurp(scratch / "records"), slurp(kGolden / (base + ".records")));
	const fs::path err_file = kGolden / (base + ".err");
	EXPECT_EQ(r.err, fs::exists(err_file) ? slurp(err_file) : "");
	EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Sim, GoldenRun, ::testing::ValuesIn(kGoldens),
			 [](const auto &param_info) { return std::string(param_info.param.name); });

// Without --log and --records: the log (no levels) on standard output, the
// records on standard error, and the summary after them.
TEST(SimOutputs, DefaultsAreStdoutAndStderr)
{
	const Result r = run({"steps.scn"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, without_levels(slurp(kGolden / "steps.log")));
	const std::string records = slurp(kGolden / "steps.records");
	EXPECT_EQ(r.err.substr(0, records.size()), records);
	EXPECT_EQ(r.err.substr(records.size()).rfind("event  label", 0), 0u) << r.err.substr(records.size());
}

// Standard output and standard error as one pipe (2>&1 | tee): the tool's
// combined output, read as it arrives.
std::string run_into_one_pipe(const std::vector<std::string> &args)
{
	qe::test::Pipe pipe;
	if (!pipe.ok())
		return {};
	const pid_t pid = qe::test::spawn_sim(QE_SIM_BINARY, args, -1, pipe.write_fd(), pipe.write_fd(), kGolden);
	pipe.close_write();
	const std::string text = pid < 0 ? std::string() : qe::test::read_to_end(pipe.read_fd());
	if (pid >= 0)
		qe::test::wait_exit(pid);
	return text;
}

std::multiset<std::string> lines_of(const std::string &text)
{
	std::multiset<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.insert(line);
	return lines;
}

TEST(SimOutputs, OnePipeForLogAndRecordsGetsWholeLines)
{
	const std::string combined = run_into_one_pipe({"--raw"});
	const std::size_t summary = combined.find("\nevent  label");
	ASSERT_NE(summary, std::string::npos) << combined;
	std::multiset<std::string> expected = lines_of(slurp(kGolden / "demo.log"));
	const std::multiset<std::string> records = lines_of(slurp(kGolden / "demo.records"));
	expected.insert(records.begin(), records.end());
	// Every line whole: the same lines as the two outputs apart, in any
	// interleaving of whole lines.
	EXPECT_EQ(lines_of(combined.substr(0, summary + 1)), expected);
}

TEST(SimOutputs, ScenarioAndCaptureFromStandardInput)
{
	Result r = run({"--raw", "-"}, kGolden, kGolden / "lifecycle.scn");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, slurp(kGolden / "lifecycle.log"));

	r = run({"--raw", "--udev", "-", "--map", "AC=usb", "--map", "BAT0=battery", "--world", "udev_map.world"},
		kGolden, kGolden / "udev_map.txt");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, slurp(kGolden / "udev_map.log"));
	const std::string records = slurp(kGolden / "udev_map.records");
	EXPECT_EQ(r.err.substr(0, records.size()), records);

	r = run({"-"}, kGolden, kGolden / "bad_line.scn");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
		  "<stdin>:5: bad value 'hot' for temp: want a 32-bit signed integer or none");
}

// A damaged capture line: skipped with a warning and counted in the summary,
// or under --strict the error that stops the run.
TEST(SimOutputs, StrictMakesADamagedLineAnError)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "u.txt") << "KERNEL[1.0] change /devices/x/BAT0 (power_supply)\nPOWER_SUPPLY_TEMP=300\n\n"
					"KERNEL[-5.0] change /devices/x/BAT0 (power_supply)\nPOWER_SUPPLY_TEMP=310\n\n"
					"KERNEL[3.0] change /devices/x/BAT0 (power_supply)\nPOWER_SUPPLY_TEMP=320\n\n";
	const std::vector<std::string> args = {"--udev", "u.txt", "--map", "BAT0=battery", "--log", "log", "--summary"};
	Result r = run(args, dir.path());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.err.starts_with("u.txt:4: skipped: bad udev header timestamp '-5.0': want seconds, e.g. "
				      "5905.564769\nevent  label"))
		<< r.err;
	EXPECT_TRUE(r.err.ends_with("\nlines: 9 read, 4 replayed, 1 skipped\n"
				    "device time: 1.000000 s to 3.000000 s (2.000000 s)\n"))
		<< r.err;

	std::vector<std::string> strict = args;
	strict.push_back("--strict");
	r = run(strict, dir.path());
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
		  "u.txt:4: bad udev header timestamp '-5.0': want seconds, e.g. 5905.564769");
	EXPECT_TRUE(r.err.ends_with("\nlines: 4 read, 2 replayed, 0 skipped\n"
				    "device time: 1.000000 s to 1.000000 s (0.000000 s)\n"))
		<< r.err;
}

// A capture damaged alike on many lines: the first five warnings of the
// kind are told, the others counted and told in one line before the
// summary, which counts every line skipped; --strict still stops at the
// first.
TEST(SimOutputs, RepeatedWarningsAreCountedAndToldOnce)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::string capture;
	for (int i = 1; i <= 40; ++i)
		capture += "[" + std::to_string(i) + ".000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=" +
			   (i % 3 == 0 ? std::to_string(10 + i) : "3") + " chg=\n";
	std::ofstream(dir / "h.txt") << capture;
	const std::vector<std::string> args = {"--healthd", "h.txt", "--log", "log", "--summary"};
	Result r = run(args, dir.path());
	EXPECT_EQ(r.status, 0) << r.err;
	std::string want;
	for (int i = 3; i <= 15; i += 3)
		want += "h.txt:" + std::to_string(i) + ": skipped: bad st=" + std::to_string(10 + i) +
			" in battery line: want 1 to 5 (unknown, charging, discharging, not charging, full)\n";
	want += "h.txt: and 8 more like it, lines 18 to 39: skipped: bad st=28 in battery line: want 1 to 5 (unknown, "
		"charging, discharging, not charging, full)\nevent  label";
	EXPECT_TRUE(r.err.starts_with(want)) << r.err;
	EXPECT_NE(r.err.find("\nlines: 40 read, 27 replayed, 13 skipped\n"), std::string::npos) << r.err;

	std::vector<std::string> strict = args;
	strict.push_back("--strict");
	r = run(strict, dir.path());
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
		  "h.txt:3: bad st=13 in battery line: want 1 to 5 (unknown, charging, discharging, not charging, "
		  "full)");
}

// The plot is written at the end, of what ran, after a bad line too; it is
// titled with the input's name.
TEST(SimOutputs, PlotOfWhatRan)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result r = run({"bad_line.scn", "--log", dir / "log", "--records", dir / "rec", "--plot", dir / "p.svg"});
	EXPECT_EQ(r.status, 2);
	const std::string svg = slurp(dir / "p.svg");
	EXPECT_NE(svg.find("<svg"), std::string::npos) << svg.substr(0, 200);
	EXPECT_NE(svg.find("bad_line.scn"), std::string::npos);
	EXPECT_TRUE(svg.ends_with("</svg>\n")) << svg.substr(svg.size() > 100 ? svg.size() - 100 : 0);
}

TEST(SimOutputs, EmbeddedDemoIsTheScenarioFile)
{
	EXPECT_EQ(std::string(qe::sim::kDemoScenario), slurp(QE_SIM_DEMO_FILE));
	const Result from_file = run({"--raw", QE_SIM_DEMO_FILE});
	EXPECT_EQ(from_file.status, 0);
	EXPECT_EQ(from_file.out, slurp(kGolden / "demo.log"));
}

TEST(SimOptions, BadOptionsExitTwoWithAMessage)
{
	struct Case {
		std::vector<std::string> args;
		const char *message;
	};
	const Case cases[] = {
		{{"--bogus"}, "qe-smart-chg-sim: unknown option '--bogus' (see --help)\n"},
		{{"--udev"}, "qe-smart-chg-sim: --udev needs a value (see --help)\n"},
		{{"--raw=1"}, "qe-smart-chg-sim: --raw takes no value (see --help)\n"},
		{{"--udev", "a", "--map", "AC"}, "qe-smart-chg-sim: bad --map 'AC': want OLD=NEW (see --help)\n"},
		{{"a.scn", "b.scn"}, "qe-smart-chg-sim: more than one scenario given (see --help)\n"},
		{{"--udev", "a", "--healthd", "b"},
		 "qe-smart-chg-sim: --udev and --healthd cannot be used together (see --help)\n"},
		{{"x.scn", "--healthd", "a"},
		 "qe-smart-chg-sim: a scenario and a capture cannot be replayed together (see --help)\n"},
		{{"--world", "w"}, "qe-smart-chg-sim: --world needs --udev or --healthd (see --help)\n"},
		{{"--map", "AC=usb", "x.scn"}, "qe-smart-chg-sim: --map needs --udev or --healthd (see --help)\n"},
		{{"--udev", "a", "--map", "ACAD=usb", "--map", "ACAD=battery"},
		 "qe-smart-chg-sim: bad --map 'ACAD=battery': ACAD is already renamed to usb (see --help)\n"},
		{{"--healthd", "a", "--max-gap", "0"},
		 "qe-smart-chg-sim: bad --max-gap '0': want seconds above 0, e.g. 60 or 10m (see --help)\n"},
		{{"--max-gap", "60"}, "qe-smart-chg-sim: --max-gap needs --udev or --healthd (see --help)\n"},
		{{"--help=foo"}, "qe-smart-chg-sim: --help takes no value (see --help)\n"},
		{{"--version=1"}, "qe-smart-chg-sim: --version takes no value (see --help)\n"},
		{{"--version", "extra"}, "qe-smart-chg-sim: --version takes no operand, got 'extra' (see --help)\n"},
		{{"--help", "--healthd", "x"}, "qe-smart-chg-sim: --help takes no operand, got 'x' (see --help)\n"},
		{{"missing.scn"}, "qe-smart-chg-sim: missing.scn: cannot read: No such file or directory\n"},
		{{"--healthd", "healthd.txt", "--world", "steps.scn"},
		 "steps.scn:4: 'load' is not allowed before a capture (only set, remove, bm, charger and kaev)\n"},
	};
	for (const Case &c : cases) {
		const Result r = run(c.args);
		EXPECT_EQ(r.status, 2) << c.args[0];
		// A bad world line stops the run after set-up: the (empty) summary follows.
		EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message) << c.args[0];
		EXPECT_EQ(r.out, "") << c.args[0];
	}
}

// A phone setting its clock: without --max-gap the jump counts whole and is
// told; with it, the step counts as the bound.
TEST(SimOptions, MaxGapBoundsAWallClockJump)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "set.txt")
		<< "01-01 08:00:22.000   324   324 W healthd : battery l=50 v=3800 t=25.0 h=2 st=3 "
		   "chg=\n03-13 10:00:41.000   324   324 W healthd : battery l=51 v=3800 "
		   "t=25.0 h=2 st=3 chg=\n";
	Result r =
		run({"--healthd", "set.txt", "--log", "/dev/null", "--records", "/dev/null", "--summary"}, dir.path());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.err.starts_with("set.txt:2: warning: wall clock jumps forward 6141619 s (71 days)")) << r.err;
	EXPECT_NE(r.err.find("device time: 1.000000 s to 6141620.000000 s"), std::string::npos) << r.err;
	r = run({"--healthd", "set.txt", "--log", "/dev/null", "--records", "/dev/null", "--summary", "--max-gap",
		 "1m"},
		dir.path());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("counted as 60 s (--max-gap)"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("device time: 1.000000 s to 61.000000 s"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("lines: 2 read, 2 replayed, 0 skipped, 1 with a warning\n"), std::string::npos) << r.err;
}

// A run that fails before the module says anything (a module object that
// is not the module, a capture with nothing to replay) tells its error
// alone: no table of zeros after it.
TEST(SimOutputs, NoEmptySummaryAfterAnEarlyFailure)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "none.txt") << "[    1.000000] init: no battery here\n";
	Result r = run({"--healthd", "none.txt"}, dir.path());
	EXPECT_EQ(r.status, 2);
	EXPECT_TRUE(r.err.starts_with("none.txt: no battery line")) << r.err;
	EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

	Dl_info libc;
	ASSERT_NE(dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &libc), 0);
	ASSERT_EQ(setenv("QE_SMART_CHG_MODULE", libc.dli_fname, 1), 0);
	r = run({}, dir.path());
	unsetenv("QE_SMART_CHG_MODULE");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, std::string("qe-smart-chg-sim: ") + libc.dli_fname +
				 ": not the module: no init_module/cleanup_module entry (QE_SMART_CHG_MODULE names the "
				 "module object to load)\n");
}

TEST(SimOptions, HelpAndVersion)
{
	Result r = run({"--help"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.rfind("usage: qe-smart-chg-sim [options] [SCENARIO|-]\n", 0), 0u);
	EXPECT_EQ(run({"-h"}).out, r.out);
	// Every input form and option is told, and that --world replaces the
	// default world.
	for (const char *told : {"SCENARIO",
				 "standard input",
				 "demo",
				 "--udev",
				 "--healthd",
				 "CAPTURE",
				 "DIR",
				 "directory",
				 "--world",
				 "replaces the default world",
				 "--map",
				 "--log",
				 "--records",
				 "--plot",
				 "{name}",
				 "--raw",
				 "--summary",
				 "--strict",
				 "--jobs",
				 "--progress-period",
				 "--max-gap",
				 "--version",
				 "128+N stopped by signal N",
				 "141"})
		EXPECT_NE(r.out.find(told), std::string::npos) << told;
	// Every option it names is one the tool takes.
	std::set<std::string> named;
	for (std::size_t at = 0; (at = r.out.find("--", at)) != std::string::npos; at += 2) {
		std::size_t end = at + 2;
		while (end < r.out.size() &&
		       (std::islower(static_cast<unsigned char>(r.out[end])) || r.out[end] == '-'))
			++end;
		if (end > at + 2)
			named.insert(r.out.substr(at, end - at));
	}
	EXPECT_GE(named.size(), 14u);
	for (const std::string &option : named) {
		const Result any = run({option});
		EXPECT_EQ(any.err.find("unknown option"), std::string::npos) << option << ": " << any.err;
	}
	r = run({"--version"});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out.starts_with("qe-smart-chg-sim ") && r.out.size() > 18 &&
		    std::isdigit(static_cast<unsigned char>(r.out[17])) && r.out.back() == '\n')
		<< r.out;
	// The platform it was built with, the module object it loads and that
	// object's fingerprint, after the version's line.
	const std::string fingerprint = qe::host::platform_fingerprint();
	EXPECT_TRUE(r.out.ends_with("\nplatform fingerprint: " + fingerprint + "\nmodule: " +
				    qe::host::default_module_path() + "\nmodule fingerprint: " + fingerprint + "\n"))
		<< r.out;
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
}

// Every real capture either replays or stops with FILE:LINE: (FILE: for
// one in which nothing replays) and a reason, with both importers; nothing
// crashes or leaks (that would be exit 1).
TEST(SimCorpus, EveryCaptureReplaysOrNamesItsBadLine)
{
	const fs::path corpus = QE_SIM_CORPUS_DIR;
	if (!fs::is_directory(corpus))
		GTEST_SKIP() << "no capture corpus at " << corpus;
	std::vector<fs::path> files;
	for (const auto &entry : fs::recursive_directory_iterator(corpus))
		if (entry.is_regular_file() && entry.path().extension() == ".txt")
			files.push_back(entry.path());
	ASSERT_FALSE(files.empty());
	Scratch scratch;
	ASSERT_TRUE(scratch.ok());
	std::size_t replayed = 0;
	for (const fs::path &file : files) {
		for (const char *importer : {"--udev", "--healthd"}) {
			const Result r = run(
				{importer, file.string(), "--log", scratch / "log", "--records", scratch / "records"});
			SCOPED_TRACE(std::string(importer) + " " + file.string());
			if (r.status == 0) {
				++replayed;
				// Only warnings, each a whole line.
				std::istringstream said(r.err);
				for (std::string line; std::getline(said, line);)
					EXPECT_TRUE(line.find(": warning: ") != std::string::npos ||
						    line.find(": skipped: ") != std::string::npos)
						<< line;
				EXPECT_TRUE(r.err.empty() || r.err.back() == '\n');
				EXPECT_NE(slurp(scratch / "log").find("] Start. \n"), std::string::npos);
				continue;
			}
			EXPECT_EQ(r.status, 2) << r.err;
			EXPECT_TRUE(is_located_message(r.err, file.string())) << r.err;
		}
	}
	EXPECT_GE(replayed, files.size()); // each file replays with at least one importer
}

} // namespace
