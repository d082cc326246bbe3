// SPDX-License-Identifier: GPL-2.0-only
// Two builds on the same capture (--against): variants of the module built
// from the same sources with one behaviour changed (tests/compare/
// CMakeLists.txt) show exactly the differences their change makes, in the
// report and as JSON Lines, and a build against itself shows none; the
// differences listed in --expect pass, and nothing else does; a build that
// crashes or is no module is named; what both runs say is told once.
#include "sim_process.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using qe::test::Pipe;
using qe::test::read_to_end;
using qe::test::Result;
using qe::test::Scratch;
using qe::test::slurp;
using qe::test::spawn_sim;
using qe::test::wait_exit;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string kShipped = QE_SHIPPED_MODULE;

std::string variant(const std::string &name)
{
	return std::string(QE_VARIANT_DIR) + "/qe_smart_chg_" + name + ".so";
}

// A phone's kernel log: the battery hot at 400, 500 and 800 s (56.5, 57.5
// and 57.5 degC), the watcher's interval starting with the first reading at
// 1 s, a damaged reading between (skipped, with a warning).  The shipped
// module reports TbatHot at 400 s and 800 s: 500 s is within 300 s of 400 s.
const std::string kCapture = "<6>[    0.000000] Booting Linux on physical CPU 0x0\n"
			     "<12>[    1.000000] healthd: battery l=60 v=3900 t=30.0 h=2 st=3 chg=\n"
			     "<12>[  400.000000] healthd: battery l=60 v=3900 t=56.5 h=2 st=3 chg=\n"
			     "<12>[  500.000000] healthd: battery l=60 v=3900 t=57.5 h=2 st=3 chg=\n"
			     "<12>[  600.000000] healthd: battery l=60 v=3900 t=hot h=2 st=3 chg=\n"
			     "<12>[  800.000000] healthd: battery l=60 v=3900 t=57.5 h=2 st=3 chg=\n";
const std::string kWarning = "capture.txt:5: skipped: bad t=hot";

// The tool in `cwd`, with the base module object `base` (empty: the one it
// loads by itself).
Result run(const fs::path &cwd, const std::vector<std::string> &args, const std::string &base = "")
{
	if (base.empty())
		unsetenv("QE_SMART_CHG_MODULE");
	else
		setenv("QE_SMART_CHG_MODULE", base.c_str(), 1);
	Result r = qe::test::run_capturing(QE_SIM_BINARY, args, cwd);
	unsetenv("QE_SMART_CHG_MODULE");
	return r;
}

std::vector<nlohmann::ordered_json> json_lines(const std::string &text)
{
	std::vector<nlohmann::ordered_json> out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		out.push_back(nlohmann::ordered_json::parse(line));
	return out;
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

// A record difference in few words: "removed 400 TbatHot capture.txt:3",
// "changed 800 TbatHot capture.txt:6 tboard:250>-" (a field's base value
// '>' its other one, '-' for none).
std::string brief(const nlohmann::ordered_json &d)
{
	std::string out =
		d["change"].get<std::string>() + " " + std::to_string(d["time"].get<long long>() / 1000000000) + " ";
	const auto &record = d.contains("record") ? d["record"] : d;
	out += d["change"] == "changed" ? std::string("TbatHot") : record["fields"].begin()->get<std::string>();
	out += " " + d["at"].get<std::string>();
	if (d.contains("fields"))
		for (const auto &[name, v] : d["fields"].items())
			out += " " + name + ":" + (v.contains("base") ? v["base"].dump() : "-") + ">" +
			       (v.contains("against") ? v["against"].dump() : "-");
	return out;
}

struct Case {
	const char *what;
	std::string base;  // the base module object; empty: the shipped one
	std::string other; // the module object of --against
	// The record differences, briefly, in the report's order.
	std::vector<std::string> records;
	// The log lines removed and added at each input line ("removed
	// capture.txt:3" → how many).
	std::map<std::string, int> log;
};

// Each variant on the capture: the records its change must make differ,
// the log lines at the readings whose handling changed, and nothing else;
// the exit status says so (3), and the report agrees with the JSON.  The
// differences written by --diff-json and fed back as --expect pass (0).
TEST(Against, EachVariantShowsExactlyItsChange)
{
	// A TbatHot upload logs 21 lines: the intake's, the gate's, the
	// report's and three for each of its five fields; a TbatHot record
	// without tboard logs 3 fewer.
	const Case cases[] = {
		{"the shipped module against a copy of itself", "", "copy", {}, {}},
		{"a variant against itself", variant("hot570"), variant("hot570"), {}, {}},
		{"hot from 57.0 degC: 400 s is not hot; 500 s is the first hot, and 800 s within 300 s of it",
		 "",
		 variant("hot570"),
		 {"removed 400 TbatHot capture.txt:3", "added 500 TbatHot capture.txt:4",
		  "removed 800 TbatHot capture.txt:6"},
		 {{"removed capture.txt:3", 21}, {"added capture.txt:4", 21}, {"removed capture.txt:6", 21}}},
		{"hot at most once a minute: 500 s reported too; at 800 s the gate has counted one report more",
		 "",
		 variant("interval60"),
		 {"added 500 TbatHot capture.txt:4"},
		 {{"added capture.txt:4", 21}, {"removed capture.txt:6", 1}, {"added capture.txt:6", 1}}},
		{"TbatHot without tboard: both records changed, the field's three log lines gone",
		 "",
		 variant("no_tboard"),
		 {"changed 400 TbatHot capture.txt:3 tboard:250>-", "changed 800 TbatHot capture.txt:6 tboard:250>-"},
		 {{"removed capture.txt:3", 3}, {"removed capture.txt:6", 3}}},
	};
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "capture.txt") << kCapture;
	fs::copy_file(kShipped, dir / "copy.so");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string other = c.other == "copy" ? (dir / "copy.so").string() : c.other;
		const Result r = run(
			dir.path(), {"--against", other, "--healthd", "capture.txt", "--diff-json", "d.jsonl"}, c.base);
		const bool same = c.records.empty() && c.log.empty();
		EXPECT_EQ(r.status, same ? 0 : 3) << r.err;
		// Both runs warned of the damaged line; it is told once.
		EXPECT_EQ(occurrences(r.err, kWarning), 1u) << r.err;
		EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
		const std::vector<nlohmann::ordered_json> diffs = json_lines(slurp(dir / "d.jsonl"));
		std::vector<std::string> records;
		std::map<std::string, int> log;
		for (const auto &d : diffs) {
			EXPECT_EQ(d["capture"], "capture.txt");
			if (d["what"] == "record")
				records.push_back(brief(d));
			else
				++log[d["change"].get<std::string>() + " " + d["at"].get<std::string>()];
		}
		EXPECT_EQ(records, c.records);
		EXPECT_EQ(log, c.log);
		// The report's heading and counts are the JSON's.
		EXPECT_THAT(r.out, HasSubstr(same ? "capture.txt: no difference\n"
						  : "capture.txt: " + std::to_string(diffs.size()) + " differences\n"));
		// The report's log lines marked removed and added: as many as the
		// JSON's.
		int removed = 0, added = 0;
		for (const auto &entry : c.log)
			(entry.first[0] == 'r' ? removed : added) += entry.second;
		EXPECT_EQ(static_cast<int>(occurrences(r.out, "\n  -<")), removed);
		EXPECT_EQ(static_cast<int>(occurrences(r.out, "\n  +<")), added);
		// What --diff-json wrote, expected, passes.
		const Result expected = run(
			dir.path(), {"--against", other, "--healthd", "capture.txt", "--expect", "d.jsonl"}, c.base);
		EXPECT_EQ(expected.status, 0) << expected.out << expected.err;
		if (!same) {
			EXPECT_THAT(expected.out, HasSubstr(" differences, all as expected\n"));
		}
	}
}

// The log lines a variant's report shows are its own log's and the base's,
// each where a plain run of that build has it: the diff neither mangles
// nor moves a line.
TEST(Against, LogLinesAreEachBuildsOwn)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "capture.txt") << kCapture;
	const Result base =
		run(dir.path(), {"--raw", "--healthd", "capture.txt", "--log", "base.log", "--records", "b.jsonl"});
	const Result other = run(dir.path(),
				 {"--raw", "--healthd", "capture.txt", "--log", "other.log", "--records", "o.jsonl"},
				 variant("interval60"));
	ASSERT_EQ(base.status, 0) << base.err;
	ASSERT_EQ(other.status, 0) << other.err;
	const Result r = run(dir.path(), {"--against", variant("interval60"), "--healthd", "capture.txt"});
	ASSERT_EQ(r.status, 3) << r.err;
	// Each hunk: "@@ -A,N +B,M @@ where", then its lines; A and B count
	// from 1 in each build's log.
	std::vector<std::string> base_log, other_log;
	for (const auto &[file, lines] : {std::pair{"base.log", &base_log}, std::pair{"other.log", &other_log}}) {
		std::istringstream in(slurp(dir / file));
		for (std::string line; std::getline(in, line);)
			lines->push_back(line);
	}
	std::istringstream report(r.out);
	std::size_t a = 0, b = 0, hunks = 0;
	for (std::string line; std::getline(report, line);) {
		std::size_t n1 = 0, c1 = 0, n2 = 0, c2 = 0;
		if (std::sscanf(line.c_str(), "  @@ -%zu,%zu +%zu,%zu @@", &n1, &c1, &n2, &c2) == 4) {
			a = n1 - 1;
			b = n2 - 1;
			++hunks;
			continue;
		}
		if (hunks == 0 || line.size() < 3 || line.compare(0, 2, "  ") != 0 ||
		    line.find('[') == std::string::npos)
			continue;
		const char mark = line[2];
		const std::string text = line.substr(3);
		if (mark == ' ' || mark == '-') {
			ASSERT_LT(a, base_log.size());
			EXPECT_EQ(text, base_log[a++]);
		}
		if (mark == ' ' || mark == '+') {
			ASSERT_LT(b, other_log.size());
			EXPECT_EQ(text, other_log[b++]);
		}
	}
	EXPECT_GT(hunks, 0u);
}

// --expect asserts exactly: a difference it does not list fails, and so
// does one it lists that did not occur, each told; a line that is no
// difference is bad input, named by its line.
TEST(Against, ExpectedDifferencesExactly)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "capture.txt") << kCapture;
	const std::vector<std::string> args = {"--against", variant("no_tboard"), "--healthd", "capture.txt"};
	auto with = [&](std::vector<std::string> more) {
		std::vector<std::string> all = args;
		all.insert(all.end(), more.begin(), more.end());
		return run(dir.path(), all);
	};
	ASSERT_EQ(with({"--diff-json", "all.jsonl"}).status, 3);
	const std::string all = slurp(dir / "all.jsonl");
	const std::vector<nlohmann::ordered_json> diffs = json_lines(all);
	ASSERT_EQ(diffs.size(), 8u);
	// The first record's change left out: it alone is reported.
	std::ofstream(dir / "partial.jsonl") << "# no record at 400 s\n\n" << all.substr(all.find('\n') + 1);
	const Result partial = with({"--expect", "partial.jsonl"});
	EXPECT_EQ(partial.status, 3);
	EXPECT_THAT(partial.out, HasSubstr("capture.txt: 8 differences, 1 not expected\n"));
	EXPECT_THAT(partial.out,
		    HasSubstr("records: 1 changed (2 and 2)\n  ~ 400.000000 s  TbatHot 909009001  capture.txt:3\n"
			      "      tboard: 250 -> (none)\n"));
	EXPECT_THAT(partial.out, Not(HasSubstr("800.000000 s  TbatHot")));
	EXPECT_THAT(partial.out, HasSubstr("log: none unexpected\n"));
	// One that did not occur: named with its line.
	std::ofstream(dir / "more.jsonl")
		<< all
		<< R"({"capture":"capture.txt","what":"record","change":"removed","time":1,"code":2,"at":"capture.txt:2","record":{}})"
		   "\n";
	const Result more = with({"--expect", "more.jsonl"});
	EXPECT_EQ(more.status, 3);
	EXPECT_THAT(more.out, HasSubstr("8 differences, all as expected; 1 expected did not occur\n"));
	EXPECT_THAT(more.out,
		    HasSubstr("expected, did not occur:\n  9: {\"capture\":\"capture.txt\",\"what\":\"record\""));
	// Listed for a capture not compared: told, and no pass.
	std::ofstream(dir / "other.jsonl")
		<< all
		<< R"({"capture":"elsewhere.txt","what":"log","change":"added","at":"elsewhere.txt:1","line":"x"})"
		   "\n";
	const Result elsewhere = with({"--expect", "other.jsonl"});
	EXPECT_EQ(elsewhere.status, 3);
	EXPECT_THAT(elsewhere.err,
		    HasSubstr("other.jsonl:9: expected of the capture 'elsewhere.txt', which was not compared"));
	// Bad lines: refused before anything runs.
	const std::pair<std::string, std::string> bad[] = {
		{"{\"capture\":\"capture.txt\",\"what\":\"log\"", "bad.jsonl:1: not a line of JSON"},
		{"[1,2]", "bad.jsonl:1: not a JSON object"},
		{"{\"what\":\"log\",\"change\":\"added\"}", "bad.jsonl:1: no \"capture\" text"},
		{"{\"capture\":\"c\",\"what\":\"log\",\"change\":\"changed\"}",
		 "bad.jsonl:1: not a difference a comparison finds"},
	};
	for (const auto &[line, message] : bad) {
		SCOPED_TRACE(line);
		std::ofstream(dir / "bad.jsonl") << line << "\n";
		const Result r = with({"--expect", "bad.jsonl"});
		EXPECT_EQ(r.status, 2);
		EXPECT_THAT(r.err, HasSubstr(message));
		EXPECT_EQ(r.out, "");
	}
}

// A build that crashes is named, with its signal and the last step it
// carried out; one that is no module object is named with the loader's
// words; the other build's run is not blamed, and no report is made.
TEST(Against, FailingBuildIsNamed)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "capture.txt") << kCapture;
	const Result crash =
		run(dir.path(), {"--against", variant("crash"), "--healthd", "capture.txt", "--report", "crash.html"});
	EXPECT_EQ(crash.status, 1);
	// No comparison, no page of one.
	EXPECT_FALSE(fs::exists(dir / "crash.html"));
	// Its first upload is at 400 s, line 3.
	EXPECT_THAT(crash.err,
		    HasSubstr("qe-smart-chg-sim: with " + variant("crash") + ": the replay was killed by SIG"));
	EXPECT_THAT(crash.err, HasSubstr(" in a step of capture.txt:3\n"));
	// Both runs warned of the damaged line (the crashing one had not
	// reached it): told of the base alone, the crash of the other.
	EXPECT_THAT(crash.err, HasSubstr("qe-smart-chg-sim: with " + kShipped + ": " + kWarning));
	EXPECT_EQ(occurrences(crash.err, "\n"), 2u) << crash.err;
	EXPECT_EQ(crash.out, "");
	// The crashing build as the base: named as such.
	const Result base_crash =
		run(dir.path(), {"--against", kShipped, "--healthd", "capture.txt"}, variant("crash"));
	EXPECT_EQ(base_crash.status, 1);
	EXPECT_THAT(base_crash.err,
		    HasSubstr("qe-smart-chg-sim: with " + variant("crash") + ": the replay was killed by SIG"));

	std::ofstream(dir / "not-a-module.so") << "text\n";
	const Result not_module = run(dir.path(), {"--against", "not-a-module.so", "--healthd", "capture.txt"});
	EXPECT_EQ(not_module.status, 1);
	EXPECT_THAT(not_module.err, HasSubstr("qe-smart-chg-sim: with not-a-module.so: "));
	EXPECT_THAT(not_module.err, HasSubstr("the builds' runs ended apart: exit status 0 with " + kShipped +
					      ", 1 with not-a-module.so"));
	EXPECT_EQ(occurrences(not_module.err, kWarning), 1u) << not_module.err;
	EXPECT_EQ(not_module.out, "");
}

// Options a comparison refuses, before anything runs.
TEST(Against, OptionsRefused)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "capture.txt") << kCapture;
	const std::pair<std::vector<std::string>, std::string> cases[] = {
		{{"--diff-json", "d.jsonl", "--healthd", "capture.txt"}, "--diff-json needs --against"},
		{{"--expect", "e.jsonl", "--healthd", "capture.txt"}, "--expect needs --against"},
		{{"--against", "missing.so", "--healthd", "capture.txt"}, "--against 'missing.so': cannot read it"},
		{{"--against", kShipped, "--healthd", "capture.txt", "--log", "x.log"},
		 "--log and --against cannot be used together"},
		{{"--against", kShipped, "--healthd", "-"}, "standard input ('-') cannot be read twice"},
		{{"--against", kShipped, "--healthd", "/dev/null"}, "'/dev/null' is no regular file"},
		{{"--against", kShipped, "--healthd", "capture.txt", "--diff-json", "capture.txt"},
		 "--diff-json 'capture.txt' is the same file as the input"},
		{{"--against", kShipped, "--healthd", "capture.txt", "--report", "capture.txt"},
		 "--report 'capture.txt' is the same file as the input"},
		{{"--against", kShipped, "--healthd", "capture.txt", "capture.txt", "--report", "x.html"},
		 "--report 'x.html' needs {name} or {path} with several captures"},
	};
	for (const auto &[args, message] : cases) {
		SCOPED_TRACE(message);
		const Result r = run(dir.path(), args);
		EXPECT_EQ(r.status, 2);
		EXPECT_THAT(r.err, HasSubstr(message));
		EXPECT_EQ(r.out, "");
	}
	EXPECT_EQ(slurp(dir / "capture.txt"), kCapture);
}

} // namespace

namespace {

// Each line of JSON with its "capture" made `as`.
std::string with_capture(const std::string &jsonl, const std::string &as)
{
	std::string out;
	for (auto d : json_lines(jsonl)) {
		d["capture"] = as;
		out += d.dump() + "\n";
	}
	return out;
}

// The rows of a comparison's table by their capture (the last word).
std::map<std::string, std::string> rows_of(const std::string &table)
{
	std::map<std::string, std::string> rows;
	std::istringstream in(table);
	for (std::string line; std::getline(in, line);)
		if (const std::size_t at = line.rfind("  ");
		    at != std::string::npos && line.find("records-") == std::string::npos)
			rows[line.substr(at + 2)] = line.substr(0, at);
	return rows;
}

// A directory of captures: the hot capture, a phone's kernel log, and a
// copy of the hot one in a folder.
void put_captures(const fs::path &dir)
{
	fs::create_directories(dir / "phoneB");
	std::ofstream(dir / "a.txt") << kCapture;
	fs::copy_file(fs::path(QE_EXAMPLES_DIR) / "dmesg.txt", dir / "b.txt");
	std::ofstream(dir / "phoneB" / "c.txt") << kCapture;
}

} // namespace

// A directory of captures compared, two replays at a time: each capture's
// differences are those of a comparison of it alone, its row holds that
// comparison's counts, the total adds them up and has the worst status; one
// --diff-json for all is their differences in the table's order; a file of
// the directory with nothing to replay is listed as skipped.
TEST(Against, ManyCapturesOneTable)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	put_captures(dir / "caps");
	std::ofstream(dir / "caps" / "README") << "Captures of the field.\n";
	const std::string other = variant("no_tboard");
	const Result many = run(dir.path(), {"--against", other, "--jobs", "2", "--healthd", "caps", "--diff-json",
					     "out/{path}.jsonl", "--table", "many.table"});
	EXPECT_EQ(many.status, 3) << many.err;
	const Result joined =
		run(dir.path(), {"--against", other, "--healthd", "caps", "--diff-json", "all.jsonl", "--jobs", "3"});
	EXPECT_EQ(joined.status, 3) << joined.err;
	EXPECT_EQ(joined.out, many.out);
	// The damaged line of a.txt and c.txt: told once each, in order.
	EXPECT_EQ(many.err,
		  "caps/a.txt:5: skipped: bad t=hot in battery line: want degrees with one decimal, e.g. 25.3\n"
		  "caps/phoneB/c.txt:5: skipped: bad t=hot in battery line: want degrees with one decimal, "
		  "e.g. 25.3\n");
	const std::map<std::string, std::string> rows = rows_of(slurp(dir / "many.table"));
	EXPECT_EQ(slurp(dir / "many.table"), many.out.substr(many.out.rfind(" records-")));
	std::string all;
	std::array<unsigned long long, 8> total{};
	for (const std::string name : {"a.txt", "b.txt", "phoneB/c.txt"}) {
		SCOPED_TRACE(name);
		const Result alone = run(dir.path(), {"--against", other, "--healthd", "caps/" + name, "--diff-json",
						      "alone.jsonl", "--table", "alone.table"});
		EXPECT_EQ(alone.status, 3);
		const std::string jsonl = slurp(dir / "alone.jsonl");
		EXPECT_EQ(with_capture(slurp(dir / "out" / (name + ".jsonl")), "x"), with_capture(jsonl, "x"));
		all += with_capture(jsonl, name);
		// Its report: the same as alone, under its name in the directory.
		const std::string report = alone.out.substr(alone.out.find('\n', alone.out.find('\n') + 1) + 1);
		EXPECT_THAT(many.out, HasSubstr(name + report.substr(report.find(':'))));
		const std::string row = rows_of(slurp(dir / "alone.table")).at("caps/" + name);
		EXPECT_EQ(rows.at(name), row);
		std::istringstream numbers(row);
		for (auto &t : total) {
			unsigned long long n = 0;
			numbers >> n;
			t += n;
		}
	}
	EXPECT_EQ(with_capture(slurp(dir / "all.jsonl"), "x"), with_capture(all, "x"));
	std::string capture_of_each;
	for (const auto &d : json_lines(slurp(dir / "all.jsonl")))
		capture_of_each += d["capture"].get<std::string>() + " ";
	EXPECT_EQ(capture_of_each.find("b.txt"), capture_of_each.rfind("a.txt ") + 6);
	std::istringstream sums(rows.at("total"));
	for (const auto t : total) {
		unsigned long long n = 0;
		sums >> n;
		EXPECT_EQ(n, t);
	}
	EXPECT_THAT(rows.at("total"), testing::EndsWith(" 3"));
	EXPECT_THAT(rows.at("README (no battery line of the health daemon)"), testing::EndsWith(" skipped"));
	// The expected differences of every capture, in one file: a pass.
	const Result expected = run(dir.path(), {"--against", other, "--healthd", "caps", "--expect", "all.jsonl"});
	EXPECT_EQ(expected.status, 0) << expected.out;
	EXPECT_EQ(occurrences(expected.out, ", all as expected\n"), 3u);
}

// Past one machine: GNU parallel runs each capture's comparison on the
// machines of -S (here this one, ':'), each writing its table, and the
// tables merged are the table of one run of them all.
TEST(Against, ShardsMergeIntoTheTableOfOneRun)
{
	const std::string parallel = QE_PARALLEL;
	ASSERT_FALSE(parallel.empty()) << "GNU parallel is a dependency of the tests (scripts/deps.sh)";
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	put_captures(dir / "caps");
	const std::string other = variant("no_tboard");
	const Result one = run(dir.path(), {"--against", other, "--healthd", "caps"});
	ASSERT_EQ(one.status, 3) << one.err;
	fs::create_directories(dir / "caps" / "tables");
	const std::string sim = QE_SIM_BINARY;
	std::vector<std::string> args = {
		"--will-cite",
		"-S",
		":",
		"--jobs",
		"2",
		sim + " --against " + other + " --healthd {} --table tables/{#}.table --diff-json /dev/null >/dev/null",
		":::",
		"a.txt",
		"b.txt",
		"phoneB/c.txt"};
	Pipe out, err;
	const pid_t pid = spawn_sim(parallel.c_str(), args, -1, out.write_fd(), err.write_fd(), dir / "caps");
	out.close_write();
	err.close_write();
	const std::string said = read_to_end(out.read_fd()) + read_to_end(err.read_fd());
	// Its exit status: the number of jobs that failed, here that differed.
	EXPECT_EQ(pid > 0 ? wait_exit(pid) : -1, 3) << said;
	const Result merged =
		run(dir / "caps", {"--merge-tables", "tables/1.table", "tables/2.table", "tables/3.table"});
	EXPECT_EQ(merged.status, 3) << merged.err;
	EXPECT_EQ(merged.out, one.out.substr(one.out.rfind(" records-")));
	// A run's standard output holds its table, and merges as well.
	std::ofstream(dir / "one.out") << one.out;
	const Result again = run(dir.path(), {"--merge-tables", "one.out"});
	EXPECT_EQ(again.status, 3);
	EXPECT_EQ(again.out, merged.out);
	// What is no table is refused, named by its line.
	std::ofstream(dir / "cut.table") << one.out.substr(0, one.out.rfind("total"));
	const Result cut = run(dir.path(), {"--merge-tables", "cut.table"});
	EXPECT_EQ(cut.status, 2);
	EXPECT_THAT(cut.err, HasSubstr("cut.table:"));
	EXPECT_THAT(cut.err, HasSubstr("the table ends without its total"));
}
