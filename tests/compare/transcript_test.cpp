// SPDX-License-Identifier: GPL-2.0-only
// Two transcripts compared in-process (tools/sim/compare/): where the runs
// differ is read a step at a time, each difference at its step's input line
// (a bare S line being the line before it), with the log's line numbers of
// the whole runs and the context around each stretch; stretches far apart
// are told apart, near ones joined; runs whose steps differ are aligned
// whole.
#include <sim/compare/compare.h>
#include <sim/compare/transcript.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qe::sim::compare::Comparison;
using qe::sim::compare::difference_json;
using qe::sim::compare::Names;
using qe::sim::compare::render_report;
using qe::sim::compare::Transcript;
using qe::sim::compare::Verdict;

// A transcript of `body` lines, its file held open while this lives.
class Written {
public:
	explicit Written(const std::string &body)
	{
		FILE *f = std::tmpfile();
		fd_ = dup(fileno(f));
		std::fclose(f);
		EXPECT_EQ(write(fd_, body.data(), body.size()), static_cast<ssize_t>(body.size()));
	}
	~Written() { close(fd_); }
	int fd() const { return fd_; }

private:
	int fd_ = -1;
};

// n steps of input lines 10, 11, ..., each logging "[step K] line J" for
// J < lines.
std::string steps(int n, int lines)
{
	std::string out;
	for (int k = 0; k < n; ++k) {
		for (int j = 0; j < lines; ++j)
			out += "L<6>[step " + std::to_string(k) + "] line " + std::to_string(j) + "\n";
		out += "S1 " + std::to_string(10 + k) + "\n";
	}
	return out;
}

// `text` with its first `what` replaced by `with`.
std::string with(std::string text, const std::string &what, const std::string &by)
{
	const std::size_t at = text.find(what);
	EXPECT_NE(at, std::string::npos) << what;
	return text.replace(at, what.size(), by);
}

struct Case {
	const char *what;
	std::string base, other;
	std::vector<std::string> differences; // their JSON, "capture" and all
	std::vector<std::string> hunks;	      // the report's "@@" lines
};

std::string log(const char *change, const char *at, const std::string &line)
{
	return std::string(R"({"capture":"c","what":"log","change":")") + change + R"(","at":")" + at +
	       R"(","line":")" + line + R"("})";
}

TEST(Transcripts, DifferencesByStepWithTheirPlaces)
{
	const std::string runs = steps(100, 3), long_runs = steps(300'000, 3);
	const Case cases[] = {
		{"a line more, far from another line less: two stretches, numbered as in the whole logs",
		 runs,
		 with(with(runs, "L<6>[step 5] line 2\n", "L<6>[step 5] line 2\nL<6>[step 5] extra\n"),
		      "L<6>[step 80] line 1\n", ""),
		 {log("added", "c:15", "<6>[step 5] extra"), log("removed", "c:90", "<6>[step 80] line 1")},
		 {"  @@ -16,6 +16,7 @@ c:15", "  @@ -239,7 +240,6 @@ c:90"}},
		{"two near stretches: one",
		 runs,
		 with(with(runs, "L<6>[step 5] line 1\n", "L<6>[step 5] ONE\n"), "L<6>[step 6] line 1\n",
		      "L<6>[step 6] TWO\n"),
		 {log("removed", "c:15", "<6>[step 5] line 1"), log("added", "c:15", "<6>[step 5] ONE"),
		  log("removed", "c:16", "<6>[step 6] line 1"), log("added", "c:16", "<6>[step 6] TWO")},
		 {"  @@ -14,10 +14,10 @@ c:15"}},
		{"a bare S line is of the line before it",
		 with(runs, "S1 12\n", "S1 12\nL<6>late\nS\n"),
		 with(runs, "S1 12\n", "S1 12\nL<6>later\nS\n"),
		 {log("removed", "c:12", "<6>late"), log("added", "c:12", "<6>later")},
		 {"  @@ -7,7 +7,7 @@ c:12"}},
		{"the lines after the last step: the end",
		 runs + "L<6>unloaded\n",
		 runs + "L<6>unloaded!\n",
		 {log("removed", "end", "<6>unloaded"), log("added", "end", "<6>unloaded!")},
		 {"  @@ -298,4 +298,4 @@ end"}},
		{"a record added, one changed field by field",
		 with(runs, "S1 20\n",
		      R"(R{"time":5,"code":7,"fields":{"a":"x","b":1}})"
		      "\nS1 20\n"),
		 with(runs, "S1 20\n",
		      R"(R{"time":5,"code":7,"fields":{"a":"x","b":2}})"
		      "\n"
		      R"(R{"time":6,"code":7,"fields":{"a":"y"}})"
		      "\nS1 20\n"),
		 {R"({"capture":"c","what":"record","change":"changed","time":5,"code":7,"at":"c:20","fields":{"b":{"base":1,"against":2}}})",
		  R"({"capture":"c","what":"record","change":"added","time":6,"code":7,"at":"c:20","record":{"time":6,"code":7,"fields":{"a":"y"}}})"},
		 {}},
		{"runs whose steps differ: aligned whole",
		 runs,
		 with(runs, "S1 50\n", "L<6>[step 50] more\nS1 51\n"),
		 {},
		 {}},
		{"steps that differ after stretches of lines that differ: both runs read again, aligned whole",
		 runs,
		 with(with(with(with(runs, "L<6>[step 5] line 1\n", "L<6>[step 5] ONE\n"), "L<6>[step 20] line 1\n",
				"L<6>[step 20] TWO\n"),
			   "L<6>[step 30] line 1\n", "L<6>[step 30] THREE\n"),
		      "S1 50\n", "L<6>[step 50] more\nS1 51\n"),
		 {log("removed", "c:15", "<6>[step 5] line 1"), log("added", "c:15", "<6>[step 5] ONE"),
		  log("removed", "c:30", "<6>[step 20] line 1"), log("added", "c:30", "<6>[step 20] TWO"),
		  log("removed", "c:40", "<6>[step 30] line 1"), log("added", "c:40", "<6>[step 30] THREE"),
		  log("added", "c:51", "<6>[step 50] more")},
		 {"  @@ -14,7 +14,7 @@ c:15", "  @@ -59,7 +59,7 @@ c:30", "  @@ -89,7 +89,7 @@ c:40",
		  "  @@ -121,6 +121,7 @@ c:51"}},
		// Runs of many MiB, read a window at a time: the lines between two
		// stretches counted whole across the windows.
		{"long runs, a line more near the start and one less near the end",
		 long_runs,
		 with(with(long_runs, "L<6>[step 5] line 2\n", "L<6>[step 5] line 2\nL<6>[step 5] extra\n"),
		      "L<6>[step 299990] line 1\n", ""),
		 {log("added", "c:15", "<6>[step 5] extra"), log("removed", "c:300000", "<6>[step 299990] line 1")},
		 {"  @@ -16,6 +16,7 @@ c:15", "  @@ -899969,7 +899970,6 @@ c:300000"}},
		{"runs whose steps differ, long: their common end found a window at a time",
		 long_runs,
		 with(long_runs, "S1 50\n", "L<6>[step 50] more\nS1 51\n"),
		 {},
		 {}},
	};
	const Names names{.capture = "c", .input = "c", .world = "w"};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const Written a(c.base), b(c.other);
		const Transcript ta(a.fd()), tb(b.fd());
		const Comparison cmp(ta, tb);
		std::vector<std::string> json;
		for (const auto &d : cmp.differences())
			json.push_back(difference_json(cmp, d, names));
		if (std::string(c.what).starts_with("runs whose steps differ")) {
			// Step 50's S line says 51: its lines' place moves, and the
			// extra line is one added; the rest aligns.
			ASSERT_FALSE(json.empty());
			EXPECT_EQ(json.back(), log("added", "c:51", "<6>[step 50] more"));
			for (const std::string &j : json)
				EXPECT_NE(j.find("\"what\":\"log\""), std::string::npos) << j;
			continue;
		}
		EXPECT_EQ(json, c.differences);
		Verdict v;
		v.expected.assign(cmp.differences().size(), false);
		v.unexpected = cmp.differences().size();
		const std::string report = render_report(cmp, names, v, false);
		std::vector<std::string> hunks;
		for (std::size_t at = report.find("  @@"); at != std::string::npos; at = report.find("  @@", at + 1))
			hunks.push_back(report.substr(at, report.find('\n', at) - at));
		EXPECT_EQ(hunks, c.hunks) << report;
	}
}

// A record both runs uploaded at one time and code, written otherwise: its
// fields that differ (each side's value, none for a side that lacks it),
// the order of its names when that is all or they are the same names, and
// the records whole when only their text differs; as JSON and as the
// report's lines under the record.
TEST(Transcripts, ChangedRecordsFieldByField)
{
	struct RecordCase {
		const char *what;
		std::string base, other; // the fields' JSON
		std::string changes;	 // the JSON line after "at"
		std::vector<std::string> lines;
	};
	const RecordCase cases[] = {
		{"a field each side lacks, one of other value",
		 R"({"a":"x","b":1,"c":2})",
		 R"({"a":"x","c":3,"d":-4})",
		 R"("fields":{"b":{"base":1},"c":{"base":2,"against":3},"d":{"against":-4}})",
		 {"b: 1 -> (none)", "c: 2 -> 3", "d: (none) -> -4"}},
		{"the same fields in another order",
		 R"({"a":"x","b":1})",
		 R"({"b":1,"a":"x"})",
		 R"("order":{"base":["a","b"],"against":["b","a"]})",
		 {R"(field order: ["a","b"] -> ["b","a"])"}},
		{"a value and the order: both",
		 R"({"a":1,"b":2})",
		 R"({"b":3,"a":1})",
		 R"("fields":{"b":{"base":2,"against":3}},"order":{"base":["a","b"],"against":["b","a"]})",
		 {"b: 2 -> 3", R"(field order: ["a","b"] -> ["b","a"])"}},
		{"a field less, the rest in order: no order",
		 R"({"a":"x","b":1,"c":2})",
		 R"({"c":2,"a":"x"})",
		 R"("fields":{"b":{"base":1}})",
		 {"b: 1 -> (none)"}},
		{"a name given twice, alike otherwise: the records whole",
		 R"({"a":1,"a":2})",
		 R"({"a":2})",
		 R"("records":{"base":{"time":5,"code":7,"fields":{"a":2}},"against":{"time":5,"code":7,"fields":{"a":2}}})",
		 {R"({"time":5,"code":7,"fields":{"a":2}} -> {"time":5,"code":7,"fields":{"a":2}})"}},
		{"texts in the records' form: escapes kept, a text against a number",
		 R"({"q\"\\":"\u0001\u00e9\n","n":"7"})",
		 R"({"q\"\\":"","n":7})",
		 R"("fields":{"q\"\\":{"base":"\u0001é\n","against":""},"n":{"base":"7","against":7}})",
		 {R"(q"\: "\u0001é\n" -> "")", R"(n: "7" -> 7)"}},
	};
	const Names names{.capture = "c", .input = "c", .world = "w"};
	const auto run = [](const std::string &fields) {
		return std::string("L<6>start\nS1 20\nR{\"time\":5,\"code\":7,\"fields\":") + fields +
		       "}\nL<6>[step] done\nS1 21\n";
	};
	for (const RecordCase &c : cases) {
		SCOPED_TRACE(c.what);
		const Written a(run(c.base)), b(run(c.other));
		const Transcript ta(a.fd()), tb(b.fd());
		const Comparison cmp(ta, tb);
		ASSERT_EQ(cmp.differences().size(), 1u);
		EXPECT_EQ(difference_json(cmp, cmp.differences()[0], names),
			  R"({"capture":"c","what":"record","change":"changed","time":5,"code":7,"at":"c:21",)" +
				  c.changes + "}");
		Verdict v;
		v.expected.assign(1, false);
		v.unexpected = 1;
		const std::string report = render_report(cmp, names, v, false);
		std::vector<std::string> lines;
		const std::size_t from = report.find("  ~ ");
		ASSERT_NE(from, std::string::npos) << report;
		for (std::size_t at = report.find('\n', from) + 1; report.compare(at, 6, "      ") == 0;
		     at = report.find('\n', at) + 1)
			lines.push_back(report.substr(at + 6, report.find('\n', at) - at - 6));
		EXPECT_EQ(lines, c.lines) << report;
	}
}

} // namespace
