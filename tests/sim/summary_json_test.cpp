// SPDX-License-Identifier: GPL-2.0-only
// The summary for programs and the exit rules: every --summary-json the
// tests write is validated against docs/summary.schema.json by Debian's
// jsonschema (check_summary_json.py); its counts against the run's own
// summary and records; --fail-on's rules each tripped and not, with every
// output still written; several captures' JSON Lines and their total.
#include "sim_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Json = nlohmann::json;
using qe::test::Pipe;
using qe::test::read_to_end;
using qe::test::Result;
using qe::test::Scratch;
using qe::test::slurp;
using qe::test::spawn_sim;
using qe::test::wait_exit;

namespace {

const fs::path kExamples = QE_SIM_EXAMPLES_DIR;

Result run(const fs::path &cwd, const std::vector<std::string> &args)
{
	return qe::test::run_capturing(QE_SIM_BINARY, args, cwd);
}

// The validator's exit status and what it said, for `file`.
Result validate(const fs::path &file)
{
	Pipe out, err;
	qe::test::Argv argv(QE_DEBIAN_PYTHON, {QE_SUMMARY_CHECKER, QE_SUMMARY_SCHEMA, file.string()});
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out.write_fd(), STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, err.write_fd(), STDERR_FILENO);
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, QE_DEBIAN_PYTHON, &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	out.close_write();
	err.close_write();
	Result r;
	r.out = read_to_end(out.read_fd());
	r.err = read_to_end(err.read_fd());
	r.status = rc == 0 ? wait_exit(pid) : -1;
	return r;
}

// The objects of a summary file, each line validated against the schema
// first: no test reads a summary the schema has not seen.
std::vector<Json> read_summary(const fs::path &file)
{
	const Result check = validate(file);
	EXPECT_EQ(check.status, 0) << file << ":\n" << check.err;
	std::vector<Json> objects;
	std::istringstream in(slurp(file));
	for (std::string line; std::getline(in, line);)
		objects.push_back(Json::parse(line));
	return objects;
}

void put(const fs::path &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

const Json &event(const Json &summary, const std::string &label)
{
	for (const Json &e : summary.at("events"))
		if (e.at("label") == label)
			return e;
	throw std::runtime_error("no event " + label);
}

// A small capture: a hot battery reported (an uploaded TbatHot), and a
// line that does not read (a warning).
const std::string kHotCapture = "[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n"
				"[   10.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=99 chg=u\n"
				"[  500.000000] healthd: battery l=50 v=3900 t=58.0 h=2 st=2 chg=u\n";

TEST(SummaryJson, CountsWhatTheRunDidAndTheSchemaHoldsIt)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	put(dir / "hot.txt", kHotCapture);
	const Result r = run(dir.path(), {"--healthd", "hot.txt", "--log", "log.txt", "--records", "rec.jsonl",
					  "--summary-json", "s.json", "--summary"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<Json> s = read_summary(dir / "s.json");
	ASSERT_EQ(s.size(), 1u);
	const Json &j = s[0];
	EXPECT_EQ(j["type"], "run");
	EXPECT_EQ(j["input"]["kind"], "healthd");
	EXPECT_EQ(j["lines"]["read"], 3);
	EXPECT_EQ(j["lines"]["skipped"], 1);
	EXPECT_EQ(j["device_time"]["first_ns"], 5'000'000'000LL);
	EXPECT_EQ(j["device_time"]["last_ns"], 500'000'000'000LL);
	// A kernel log has no wall clock: none is made up.
	EXPECT_TRUE(j["wall_time"].is_null());
	ASSERT_EQ(j["warnings"].size(), 1u);
	EXPECT_EQ(j["warnings"][0]["count"], 1);
	EXPECT_EQ(j["warnings"][0]["first_line"], 2);
	// The records file and the JSON agree on what was uploaded, and the
	// code is the records'.
	const std::string records = slurp(dir / "rec.jsonl");
	std::size_t lines = 0;
	std::istringstream in(records);
	for (std::string line; std::getline(in, line);)
		++lines;
	EXPECT_EQ(j["records"], lines);
	const Json &hot = event(j, "TbatHot");
	EXPECT_EQ(hot["number"], 16);
	EXPECT_GE(hot["uploaded"], 1);
	EXPECT_NE(records.find("\"code\":" + hot["code"].dump()), std::string::npos) << records;
	EXPECT_TRUE(event(j, "TbatCold")["code"].is_null());
	// The same numbers as the summary for people.
	EXPECT_NE(r.err.find("lines: 3 read, 2 replayed, 1 skipped"), std::string::npos) << r.err;
	EXPECT_EQ(j["exit_status"], 0);
	EXPECT_TRUE(j["fail_on"].empty());
	EXPECT_EQ(j["program"]["name"], "qe-smart-chg-sim");
	EXPECT_EQ(j["module"]["fingerprint"], j["platform_fingerprint"]);
}

TEST(SummaryJson, WallClockOfACaptureThatHasOne)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result r = run(dir.path(), {"--healthd", (kExamples / "logcat.txt").string(), "--log", "/dev/null",
					  "--records", "/dev/null", "--summary-json", "-"});
	ASSERT_EQ(r.status, 0) << r.err;
	put(dir / "s.json", r.out);
	const Json j = read_summary(dir / "s.json").at(0);
	EXPECT_EQ(j["wall_time"]["first"], "12-24 09:58:11.402000");
	EXPECT_EQ(j["wall_time"]["has_year"], false);
}

// Each rule, held and not: the run finishes and writes every output, then
// exits 3 naming the rule; without it, the status stays 0.
TEST(FailOn, EachRuleTripsOnlyWhenItHolds)
{
	struct Case {
		std::string capture;
		std::vector<std::string> extra; // after the capture
		std::vector<std::string> tripped;
	};
	const std::string logcat = (kExamples / "logcat.txt").string();
	const std::vector<Case> cases = {
		{"hot.txt", {"--fail-on", "event=TbatHot"}, {"event=TbatHot"}},
		{"hot.txt", {"--fail-on", "event=16", "--fail-on", "event=TbatHot"}, {"event=TbatHot"}},
		{"hot.txt", {"--fail-on", "event=TbatCold"}, {}},
		{"hot.txt", {"--fail-on", "warnings"}, {"warnings"}},
		{"hot.txt", {}, {}},
		{"cool.txt", {"--fail-on", "warnings", "--fail-on", "unmatched"}, {}},
		{logcat, {"--map", "BAT0=battery", "--fail-on", "unmatched"}, {"unmatched"}},
		{logcat, {"--map", "BAT0=battery"}, {}},
		{"hot.txt", {"--fail-on", "warnings", "--fail-on", "event=TbatHot"}, {"warnings", "event=TbatHot"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.capture + " " + testing::PrintToString(c.extra));
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		put(dir / "hot.txt", kHotCapture);
		put(dir / "cool.txt", "[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n");
		std::vector<std::string> args = {"--healthd", c.capture};
		args.insert(args.end(), c.extra.begin(), c.extra.end());
		for (const char *more : {"--log", "log.txt", "--records", "rec.jsonl", "--report", "r.html", "--plot",
					 "p.svg", "--summary-json", "s.json"})
			args.push_back(more);
		const Result r = run(dir.path(), args);
		EXPECT_EQ(r.status, c.tripped.empty() ? 0 : 3) << r.err;
		const Json j = read_summary(dir / "s.json").at(0);
		EXPECT_EQ(j["exit_status"], r.status);
		std::vector<std::string> rules;
		for (const Json &t : j["fail_on"])
			rules.push_back(t["rule"]);
		EXPECT_EQ(rules, c.tripped);
		for (const std::string &rule : c.tripped)
			EXPECT_NE(r.err.find("qe-smart-chg-sim: --fail-on " + rule + ": "), std::string::npos) << r.err;
		// Every output written to its end.
		EXPECT_NE(slurp(dir / "r.html").find("</html>"), std::string::npos);
		EXPECT_NE(slurp(dir / "p.svg").find("</svg>"), std::string::npos);
		EXPECT_FALSE(slurp(dir / "log.txt").empty());
	}
}

TEST(FailOn, ABadRuleIsAUsageError)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	for (const std::string rule : {"event=18", "event=tbathot", "event=", "warning", ""}) {
		const Result r = run(dir.path(), {"--fail-on", rule});
		EXPECT_EQ(r.status, 2) << rule;
		EXPECT_NE(r.err.find("bad --fail-on"), std::string::npos) << r.err;
	}
	// A comparison tells its differences its own way.
	for (const char *option : {"--fail-on", "--summary-json", "--events"}) {
		const Result r = run(dir.path(), {"--against", QE_SIM_BINARY, option,
						  option == std::string("--fail-on")  ? "warnings"
						  : option == std::string("--events") ? "16"
										      : "s.json"});
		EXPECT_EQ(r.status, 2) << option;
		EXPECT_NE(r.err.find(std::string(option) + " and --against cannot be used together"), std::string::npos)
			<< r.err;
	}
	// A failed run keeps its own status over a tripped rule.
	put(dir / "bad.scn", "0 load\n1 nonsense\n");
	const Result r =
		run(dir.path(), {"bad.scn", "--fail-on", "warnings", "--log", "/dev/null", "--summary-json", "s.json"});
	EXPECT_EQ(r.status, 2) << r.err;
	const std::vector<Json> s = read_summary(dir / "s.json");
	EXPECT_EQ(s.at(0)["exit_status"], 2);
}

TEST(SummaryJson, StandardOutputNeedsTheLogElsewhere)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	EXPECT_EQ(run(dir.path(), {"--summary-json", "-"}).status, 2);
	EXPECT_EQ(run(dir.path(), {"--log", "l.txt", "--records", "-", "--summary-json", "-"}).status, 2);
	EXPECT_EQ(run(dir.path(), {"--summary-json", "out/{name}.json"}).status, 2);
	put(dir / "in.txt", kHotCapture);
	const Result r = run(dir.path(), {"--healthd", "in.txt", "--summary-json", "in.txt"});
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(slurp(dir / "in.txt"), kHotCapture);
}

// Several captures: a line each in the table's order, then the total of
// them; with "-" the JSON takes standard output and the table standard error.
TEST(SummaryJson, SeveralCapturesAreJsonLinesWithATotal)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	fs::create_directories(dir / "in");
	put(dir / "in" / "a.txt", kHotCapture);
	put(dir / "in" / "b.txt", "[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n"
				  "[    6.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=99 chg=u\n");
	put(dir / "in" / "README", "what these are\n");
	for (const bool on_stdout : {false, true}) {
		SCOPED_TRACE(on_stdout);
		const Result r = run(dir.path(), {"--healthd", "in", "--fail-on", "event=TbatHot", "--summary-json",
						  on_stdout ? "-" : "s.jsonl"});
		EXPECT_EQ(r.status, 3) << r.err;
		if (on_stdout)
			put(dir / "s.jsonl", r.out);
		EXPECT_NE((on_stdout ? r.err : r.out).find("total "), std::string::npos);
		const std::vector<Json> s = read_summary(dir / "s.jsonl");
		ASSERT_EQ(s.size(), 3u);
		EXPECT_EQ(s[0]["input"]["shown"], "a.txt");
		EXPECT_EQ(s[1]["input"]["shown"], "b.txt");
		EXPECT_EQ(s[0]["exit_status"], 3);
		EXPECT_EQ(s[1]["exit_status"], 0);
		const Json &t = s[2];
		EXPECT_EQ(t["captures"], 2);
		EXPECT_EQ(t["exit_status"], 3);
		EXPECT_EQ(t["lines"]["read"], 5);
		EXPECT_EQ(t["records"], s[0]["records"].get<int>() + s[1]["records"].get<int>());
		EXPECT_EQ(event(t, "TbatHot")["uploaded"], event(s[0], "TbatHot")["uploaded"]);
		// One kind of warning in both: counted together.
		ASSERT_EQ(t["warnings"].size(), 1u);
		EXPECT_EQ(t["warnings"][0]["count"], 2);
		ASSERT_EQ(t["fail_on"].size(), 1u);
		EXPECT_EQ(t["fail_on"][0]["rule"], "event=TbatHot");
	}
}

// The validator is no formality: an object the program could get wrong
// is refused.
TEST(SummaryJson, TheValidatorRefusesAWrongObject)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result r = run(dir.path(), {"--log", "/dev/null", "--records", "/dev/null", "--summary-json", "s.json"});
	ASSERT_EQ(r.status, 0) << r.err;
	const Json good = read_summary(dir / "s.json").at(0);
	const auto refused = [&](const std::function<void(Json &)> &spoil) {
		Json bad = good;
		spoil(bad);
		put(dir / "bad.json", bad.dump() + "\n");
		return validate(dir / "bad.json").status == 1;
	};
	EXPECT_TRUE(refused([](Json &j) { j["events"].erase(17); }));
	EXPECT_TRUE(refused([](Json &j) { j["events"][3]["raised"] = -1; }));
	EXPECT_TRUE(refused([](Json &j) { j.erase("wall_time"); }));
	EXPECT_TRUE(refused([](Json &j) { j["lines"]["read"] = "75"; }));
	EXPECT_TRUE(refused([](Json &j) { j["device_time"] = {{"first_ns", 1}}; }));
	EXPECT_FALSE(refused([](Json &) {}));
}

} // namespace

namespace {

// --events: the records file and the report hold the records of the events
// named (by label or number), the log and the summaries every one.
TEST(Events, LimitTheRecordsAndTheReportOnly)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result all = run(dir.path(), {"--log", "all.log", "--records", "all.jsonl", "--report", "all.html",
					    "--summary-json", "all.json"});
	ASSERT_EQ(all.status, 0) << all.err;
	const Result some = run(dir.path(), {"--log", "some.log", "--records", "some.jsonl", "--report", "some.html",
					     "--summary-json", "some.json", "--events", "TbatHot,14"});
	ASSERT_EQ(some.status, 0) << some.err;
	EXPECT_EQ(slurp(dir / "all.log"), slurp(dir / "some.log"));
	// Every record of the two events, in order, and no other.
	std::string kept;
	std::istringstream in(slurp(dir / "all.jsonl"));
	for (std::string line; std::getline(in, line);)
		if (line.find("\"TbatHot\"") != std::string::npos ||
		    line.find("\"NotChgInLowTemp\"") != std::string::npos)
			kept += line + "\n";
	ASSERT_FALSE(kept.empty());
	EXPECT_EQ(slurp(dir / "some.jsonl"), kept);
	// The report's records: chgBattCycle's code is in the whole report's
	// table and not in the limited one.
	EXPECT_NE(slurp(dir / "all.html").find(",909003001,\"chgBattCycle\""), std::string::npos);
	EXPECT_EQ(slurp(dir / "some.html").find(",909003001,\"chgBattCycle\""), std::string::npos);
	EXPECT_NE(slurp(dir / "some.html").find("\"TbatHot\""), std::string::npos);
	// The summary counts the whole run.
	Json whole = read_summary(dir / "all.json").at(0), limited = read_summary(dir / "some.json").at(0);
	EXPECT_EQ(whole["events"], limited["events"]);
	EXPECT_EQ(whole["records"], limited["records"]);

	for (const std::string bad : {"TbatHot,", "Hot", "18", ""}) {
		const Result r = run(dir.path(), {"--events", bad});
		EXPECT_EQ(r.status, 2) << bad;
		EXPECT_NE(r.err.find("bad --events"), std::string::npos) << r.err;
	}
}

} // namespace
