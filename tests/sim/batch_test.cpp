// SPDX-License-Identifier: GPL-2.0-only
// Many captures in one run: each capture's files the same, byte for byte,
// as a run of it alone; the table's rows and total; the outputs checked
// before anything runs; the worst status; Ctrl-C passed on to every child;
// a folder of phones by {path}, the output folders made; the index.
#include "sim_process.h"

#include <sim/output/report.h>
#include <sim/program/batch.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace qe::test;

namespace {

Result run(const fs::path &cwd, const std::vector<std::string> &args)
{
	return qe::test::run_capturing(QE_SIM_BINARY, args, cwd);
}

void put(const fs::path &path, const std::string &text)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> words(const std::string &line)
{
	std::istringstream in(line);
	std::vector<std::string> w;
	for (std::string word; in >> word;)
		w.push_back(word);
	return w;
}

// The table's rows by their first word: the capture, or "total".
std::map<std::string, std::vector<std::string>> table_rows(const std::string &table)
{
	std::map<std::string, std::vector<std::string>> rows;
	std::istringstream in(table);
	for (std::string line; std::getline(in, line);)
		if (auto w = words(line); !w.empty())
			rows[w[0]] = w;
	return rows;
}

// "lines: R read, P replayed, S skipped" and "device time: A s to B s (...)"
// of a single run's summary, as the table's columns show them.
std::vector<std::string> summary_columns(const std::string &err)
{
	const std::size_t lines = err.find("\nlines: "), time = err.find("\ndevice time: ");
	if (lines == std::string::npos || time == std::string::npos)
		return {};
	const auto l = words(err.substr(lines + 1, err.find('\n', lines + 1) - lines - 1));
	const auto t = words(err.substr(time + 1, err.find('\n', time + 1) - time - 1));
	if (l.size() < 7 || t.size() < 7)
		return {};
	return {l[1], l[3], l[5], t[2], t[5]};
}

// Three captures in a directory, two at a time: each one's log, records
// and plot are those of a run of that file alone, and its row (named as in
// the directory) holds that run's counts and device time; the total adds
// them up.  The notes beside them, in which nothing replays, are listed as
// skipped with the reason, write nothing and fail nothing.
TEST(SimBatch, EachCaptureAsItsOwnRun)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const std::string golden = slurp(kGolden / "healthd.txt");
	put(dir / "in/a.txt", golden);
	put(dir / "in/b.log", kHealthdFirst + kHealthdHot);
	put(dir / "in/c.txt", golden.substr(0, golden.find('\n', golden.size() / 2) + 1));
	put(dir / "in/.hidden", "not a capture\n");
	put(dir / "in/README", "Captures of the lab's phones, one a file.\n");
	put(dir / "in/SOURCES.md", "A line looks like `healthd: battery l=50 ... st=2`.\n");
	fs::create_directories(dir / "in/sub");
	fs::create_directories(dir / "out");
	const Result batch = run(dir.path(), {"--raw", "--healthd", "in", "--jobs", "2", "--log", "out/{name}.log",
					      "--records", "out/{name}.jsonl", "--plot", "out/{name}.svg"});
	ASSERT_EQ(batch.status, 0) << batch.err;
	EXPECT_EQ(batch.err, "");
	const auto rows = table_rows(batch.out);
	ASSERT_EQ(rows.size(), 7u) << batch.out; // the header, three captures, two notes, the total
	for (const char *note : {"README", "SOURCES"}) {
		const auto &row = rows.at(note + std::string(note[0] == 'R' ? "" : ".md"));
		EXPECT_EQ(row[11], "skipped:") << batch.out;
		EXPECT_FALSE(fs::exists(dir / ("out/" + std::string(note) + ".log")));
	}
	EXPECT_NE(batch.out.find("README              -          -        -                  -                  -      "
				 "-        -"
				 "        -        -        -  skipped: no battery line of the health daemon\n"),
		  std::string::npos)
		<< batch.out;
	EXPECT_NE(batch.out.find("  skipped: every battery line damaged\n"), std::string::npos) << batch.out;
	// Named by itself beside a capture, such a file is the error it is.
	const Result named = run(dir.path(), {"--healthd", "in/a.txt", "in/README", "--records", "out/{name}.x"});
	EXPECT_EQ(named.status, 2) << named.out;
	EXPECT_TRUE(named.err.starts_with("in/README: no battery line of the health daemon")) << named.err;

	std::uint64_t read = 0, records = 0, boots = 0;
	for (const char *name : {"a", "b", "c"}) {
		SCOPED_TRACE(name);
		const std::string capture = std::string("in/") + name + (name[0] == 'b' ? ".log" : ".txt");
		const Result one = run(dir.path(), {"--raw", "--healthd", capture, "--log", "one.log", "--records",
						    "one.jsonl", "--plot", "one.svg", "--summary"});
		ASSERT_EQ(one.status, 0) << one.err;
		const std::string base = std::string("out/") + name;
		EXPECT_EQ(slurp(dir / (base + ".log")), slurp(dir / "one.log"));
		EXPECT_EQ(slurp(dir / (base + ".jsonl")), slurp(dir / "one.jsonl"));
		EXPECT_EQ(slurp(dir / (base + ".svg")), slurp(dir / "one.svg"));
		EXPECT_FALSE(slurp(dir / "one.log").empty());

		const std::string in_dir = capture.substr(3);
		ASSERT_EQ(rows.count(in_dir), 1u) << batch.out;
		const auto &row = rows.at(in_dir);
		ASSERT_EQ(row.size(), 12u) << batch.out;
		const auto columns = summary_columns(one.err);
		ASSERT_EQ(columns.size(), 5u) << one.err;
		EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 6), columns) << batch.out;
		const std::string jsonl = slurp(dir / "one.jsonl");
		EXPECT_EQ(row[6], "1"); // boots: none of them reboots
		EXPECT_EQ(row[10], std::to_string(std::count(jsonl.begin(), jsonl.end(), '\n')));
		EXPECT_EQ(row[11], "0");
		read += std::stoull(row[1]);
		boots += std::stoull(row[6]);
		records += std::stoull(row[10]);
	}
	const auto &total = rows.at("total");
	ASSERT_EQ(total.size(), 12u);
	EXPECT_EQ(total[1], std::to_string(read));
	EXPECT_EQ(total[6], std::to_string(boots));
	EXPECT_EQ(total[10], std::to_string(records));
	EXPECT_EQ(total[11], "0");
}

// Outputs every run would write, checked before any runs: each needs
// {name} or {path}, no two are one file, none is an input; a refused run
// makes no folder either.
TEST(SimBatch, OutputsCheckedBeforeAnythingRuns)
{
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string message;
	};
	const Case cases[] = {
		{"an output without {name}",
		 {"--healthd", "in", "--log", "out/all.log"},
		 "qe-smart-chg-sim: --log 'out/all.log' needs {name} or {path} with several captures, one file each "
		 "(see --help)"},
		{"two captures of one name",
		 {"--healthd", "in", "other/a.log", "--records", "out/{name}.jsonl"},
		 "qe-smart-chg-sim: --records of 'other/a.log' and --records of 'in/a.txt' are one file, "
		 "'out/a.jsonl' (see --help)"},
		{"two outputs of one capture",
		 {"--healthd", "in", "--log", "out/{name}", "--plot", "out/./{name}"},
		 "qe-smart-chg-sim: --plot of 'in/a.txt' and --log of 'in/a.txt' are one file, 'out/./a' (see --help)"},
		{"an output that is a capture",
		 {"--healthd", "in", "--log", "in/{name}.txt"},
		 "qe-smart-chg-sim: --log 'in/a.txt' is the same file as the capture 'in/a.txt' (see --help)"},
		{"an output that is the world",
		 {"--healthd", "in", "--world", "w.scn", "--log", "{name}.scn"},
		 "qe-smart-chg-sim: --log 'w.scn' is the same file as the --world file (see --help)"},
		{"standard output for one of many",
		 {"--healthd", "in", "--records", "-"},
		 "qe-smart-chg-sim: --records '-' needs {name} or {path} with several captures, one file each (see "
		 "--help)"},
		{"standard input among several",
		 {"--healthd", "in/a.txt", "-"},
		 "qe-smart-chg-sim: standard input ('-') cannot be one of several captures (see --help)"},
		{"a directory without captures",
		 {"--healthd", "in", "empty"},
		 "qe-smart-chg-sim: empty: no capture file in the directory"},
		{"two phones' captures of one {name}",
		 {"--healthd", "phones", "--log", "out/{name}/x.log"},
		 "qe-smart-chg-sim: --log of 'phones/phoneB/bugreport.txt' and --log of "
		 "'phones/phoneA/bugreport.txt' are one file, 'out/bugreport/x.log' (see --help)"},
		{"two named captures of one {path}",
		 {"--healthd", "a_b/c.txt", "a/b_c.txt", "--log", "out/{path}/x.log"},
		 "qe-smart-chg-sim: --log of 'a/b_c.txt' and --log of 'a_b/c.txt' are one file, 'out/a_b_c.txt/x.log' "
		 "(see --help)"},
		{"a bad world line, told once",
		 {"--healthd", "in", "--world", "bad.scn"},
		 "bad.scn:1: 'load' is not allowed before a capture (only set, remove, bm, charger and kaev)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		put(dir / "in/a.txt", kHealthdFirst);
		put(dir / "in/w.txt", kHealthdFirst);
		put(dir / "other/a.log", kHealthdFirst);
		put(dir / "phones/phoneA/bugreport.txt", kHealthdFirst);
		put(dir / "phones/phoneB/bugreport.txt", kHealthdFirst);
		put(dir / "a_b/c.txt", kHealthdFirst);
		put(dir / "a/b_c.txt", kHealthdFirst);
		put(dir / "w.scn", "bm none\n");
		put(dir / "bad.scn", "load\n");
		fs::create_directories(dir / "empty");
		fs::create_directories(dir / "out");
		const Result r = run(dir.path(), c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, c.message + "\n");
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(fs::is_empty(dir / "out"));
		EXPECT_EQ(slurp(dir / "in/a.txt"), kHealthdFirst);
		EXPECT_EQ(slurp(dir / "w.scn"), "bm none\n");
	}
}

// A bad capture among good ones: its message on standard error (naming its
// file), its row's status 2, the others replayed; the run's status the
// worst of them.
TEST(SimBatch, WorstStatusAndMessagesOfEachChild)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	put(dir / "in/a.txt", kHealthdFirst + kHealthdHot);
	put(dir / "in/b.txt", kHealthdFirst + "[    6.000000] healthd: battery l=5x v=3900 t=25.0 h=2 st=2 chg=u\n");
	put(dir / "in/c.txt", kHealthdFirst);
	const Result r = run(dir.path(), {"--strict", "--healthd", "in", "--records", "{name}.jsonl", "--jobs", "3"});
	EXPECT_EQ(r.status, 2);
	// One whole line, naming the file.
	EXPECT_EQ(r.err, "in/b.txt:2: bad l=5x in battery line: want an integer\n");
	const auto rows = table_rows(r.out);
	ASSERT_EQ(rows.count("b.txt"), 1u) << r.out;
	EXPECT_EQ(rows.at("a.txt").back(), "0");
	EXPECT_EQ(rows.at("b.txt").back(), "2");
	EXPECT_EQ(rows.at("c.txt").back(), "0");
	EXPECT_EQ(rows.at("total").back(), "2");
	EXPECT_NE(slurp(dir / "a.jsonl").find("\"TbatHot\""), std::string::npos);
	EXPECT_FALSE(fs::exists(dir / "a.log")); // not given: not written
}

// What the children say comes in the table's order, whichever ends first,
// so two runs give the same standard error; a file name holding a control
// character is shown escaped, as in messages; two files of one name in two
// directories are told apart by their paths.
TEST(SimBatch, MessagesInTheTableOrderNamesPrintable)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	// Work before the damaged line, more for the earlier files, so that the
	// children end in any order.
	const auto capture = [](int lines) {
		std::string text;
		for (int i = 0; i < lines; ++i)
			text += "[  " + std::to_string(10 + i) +
				".000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
		return text + "[99999.000000] healthd: battery l=5x v=3900 t=25.0 h=2 st=2 chg=u\n";
	};
	int lines = 600;
	for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) {
		put(dir / "in" / name, capture(lines));
		lines -= 100;
	}
	put(dir / "in/new\nline.txt", kHealthdFirst);
	put(dir / "more/a.txt", kHealthdFirst);
	const std::vector<std::string> args = {"--healthd", "in", "more", "--jobs", "6"};
	const Result first = run(dir.path(), args);
	ASSERT_EQ(first.status, 0) << first.err;
	std::string want;
	lines = 600;
	for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
		want += std::string("in/") + name + ".txt:" + std::to_string(lines + 1) +
			": skipped: bad l=5x in battery line: want an integer\n";
		lines -= 100;
	}
	EXPECT_EQ(first.err, want);
	for (int again = 0; again < 3; ++again)
		EXPECT_EQ(run(dir.path(), args).err, first.err);
	const auto rows = table_rows(first.out);
	EXPECT_EQ(rows.count("new\\x0aline.txt"), 1u) << first.out;
	EXPECT_EQ(rows.count("in/a.txt"), 1u) << first.out;
	EXPECT_EQ(rows.count("more/a.txt"), 1u) << first.out;
	EXPECT_EQ(rows.count("b.txt"), 1u) << first.out;
	EXPECT_EQ(first.out.find("\nline"), std::string::npos) << first.out;
}

// SIGINT to the parent while both children wait on FIFOs held open: each
// child stops and unloads, its log whole lines of what ran; every row and
// the run end with 130.
TEST(SimBatch, InterruptStopsEveryChild)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	fs::create_directories(dir / "in");
	fs::create_directories(dir / "out");
	const std::vector<std::string> names = {"f1", "f2"};
	std::vector<int> logs;
	for (const std::string &n : names) {
		ASSERT_EQ(mkfifo((dir / ("in/" + n + ".txt")).c_str(), 0600), 0);
		ASSERT_EQ(mkfifo((dir / ("out/" + n + ".log")).c_str(), 0600), 0);
		// Opened first, so the child's open for writing does not wait.
		logs.push_back(open((dir / ("out/" + n + ".log")).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
		ASSERT_GE(logs.back(), 0);
	}
	Pipe out, err;
	const pid_t pid = spawn_sim(QE_SIM_BINARY,
				    {"--healthd", "in/f1.txt", "in/f2.txt", "--log", "out/{name}.log", "--jobs", "2"},
				    -1, out.write_fd(), err.write_fd(), dir.path());
	ASSERT_GT(pid, 0);
	out.close_write();
	err.close_write();
	std::vector<int> inputs;
	std::vector<std::string> texts(names.size());
	for (std::size_t i = 0; i < names.size(); ++i) {
		inputs.push_back(open((dir / ("in/" + names[i] + ".txt")).c_str(), O_WRONLY | O_CLOEXEC));
		ASSERT_GE(inputs.back(), 0);
		ASSERT_TRUE(write_all(inputs.back(), kHealthdFirst));
	}
	for (std::size_t i = 0; i < names.size(); ++i)
		ASSERT_TRUE(read_until(logs[i], &texts[i], "] debug \n")) << texts[i];
	ASSERT_EQ(kill(pid, SIGINT), 0);
	const std::string table = read_to_end(out.read_fd());
	const std::string said = read_to_end(err.read_fd());
	EXPECT_EQ(wait_exit(pid), 130) << said;
	EXPECT_EQ(said, "qe-smart-chg-sim: interrupted by SIGINT\n");

	put(dir / "one.txt", kHealthdFirst);
	const Result one = run(dir.path(), {"--healthd", "one.txt", "--log", "one.log"});
	const auto rows = table_rows(table);
	for (std::size_t i = 0; i < names.size(); ++i) {
		SCOPED_TRACE(names[i]);
		texts[i] += read_to_end(logs[i]);
		close(logs[i]);
		close(inputs[i]);
		EXPECT_EQ(texts[i], slurp(dir / "one.log"));
		const std::string capture = "in/" + names[i] + ".txt";
		ASSERT_EQ(rows.count(capture), 1u) << table;
		EXPECT_EQ(rows.at(capture)[1], "1") << table; // lines read
		EXPECT_EQ(rows.at(capture).back(), "130") << table;
	}
	EXPECT_EQ(rows.at("total").back(), "130") << table;
}

// The table's lines' first words, in order: the captures as it names them.
std::vector<std::string> table_names(const std::string &table)
{
	std::vector<std::string> names;
	std::istringstream in(table);
	for (std::string line; std::getline(in, line);)
		if (auto w = words(line); !w.empty())
			names.push_back(w[0]);
	return names;
}

// A folder of phones, each a folder holding its bugreport: found to any
// depth in the order of their paths, hidden files and folders left out;
// each named in the table by its path in the directory, and {path} names
// its outputs, in folders made for them.  The index beside the reports
// counts the captures, not the README skipped, and links every report.
TEST(SimBatch, FolderOfPhonesByPath)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	put(dir / "phones/phoneA/bugreport.txt", kHealthdFirst + kHealthdHot);
	put(dir / "phones/phoneB/bugreport.txt", kHealthdFirst);
	put(dir / "phones/phoneB/old/bugreport.txt", kHealthdFirst);
	put(dir / "phones/phoneB/.hidden.txt", kHealthdFirst + kHealthdHot);
	put(dir / "phones/.git/x.txt", kHealthdFirst + kHealthdHot);
	put(dir / "phones/README", "One folder a phone.\n");
	const Result r = run(dir.path(), {"--healthd", "phones", "--records", "out/{path}.jsonl", "--report",
					  "out/{path}/report.html"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(table_names(r.out),
		  (std::vector<std::string>{"capture", "README", "phoneA/bugreport.txt", "phoneB/bugreport.txt",
					    "phoneB/old/bugreport.txt", "total"}))
		<< r.out;
	// Each capture's outputs under its own path: only phoneA's is hot.
	EXPECT_NE(slurp(dir / "out/phoneA/bugreport.txt.jsonl").find("\"TbatHot\""), std::string::npos);
	for (const char *path : {"phoneB/bugreport.txt", "phoneB/old/bugreport.txt"}) {
		SCOPED_TRACE(path);
		EXPECT_TRUE(fs::exists(dir / "out" / (std::string(path) + ".jsonl")));
		EXPECT_EQ(slurp(dir / "out" / (std::string(path) + ".jsonl")).find("\"TbatHot\""), std::string::npos);
	}
	const std::string index = slurp(dir / "out/index.html");
	EXPECT_NE(index.find("<h1>Reports of 3 captures, 1 file skipped</h1>"), std::string::npos) << index;
	for (const char *path : {"phoneA/bugreport.txt", "phoneB/bugreport.txt", "phoneB/old/bugreport.txt"}) {
		SCOPED_TRACE(path);
		EXPECT_TRUE(slurp(dir / "out" / path / "report.html").ends_with("</html>\n"));
		const std::string link = "<a href=\"" + std::string(path) + "/report.html\">" + path + "</a>";
		EXPECT_NE(index.find(link), std::string::npos) << index;
	}
	EXPECT_NE(index.find("<td class=\"name\">README</td><td colspan=\"10\" class=\"none\">skipped: "),
		  std::string::npos)
		<< index;
	// Nothing of what was skipped or hidden.
	for (const char *none : {"README", "README.jsonl", ".git", "phoneB/.hidden.txt.jsonl"})
		EXPECT_FALSE(fs::exists(dir / "out" / none)) << none;
	EXPECT_EQ(index.find(".hidden"), std::string::npos);
}

// {path} of a capture named by itself: its path as given, one file name of
// its parts joined by '_'; of a scenario too.  A single run makes the
// folders its placeholders name as well.
TEST(SimBatch, PathOfANamedInput)
{
	struct Case {
		const char *what;
		const char *cwd;
		std::vector<std::string> args;
		std::vector<std::string> written; // relative to the scratch directory
	};
	const Case cases[] = {
		{"two phones named",
		 "",
		 {"--healthd", "phones/phoneA/bugreport.txt", "phones/phoneB/bugreport.txt", "--log", "out/{path}.log"},
		 {"out/phones_phoneA_bugreport.txt.log", "out/phones_phoneB_bugreport.txt.log"}},
		{"empty and . parts dropped",
		 "",
		 {"--healthd", "./phones//phoneA/bugreport.txt", "phones/./phoneB/bugreport.txt", "--log",
		  "out/{path}/{name}.log"},
		 {"out/phones_phoneA_bugreport.txt/bugreport.log", "out/phones_phoneB_bugreport.txt/bugreport.log"}},
		{".. kept, inside the folder",
		 "work",
		 {"--healthd", "../phones/phoneA/bugreport.txt", "../phones/phoneB/bugreport.txt", "--log",
		  "out/{path}.log"},
		 {"work/out/.._phones_phoneA_bugreport.txt.log", "work/out/.._phones_phoneB_bugreport.txt.log"}},
		{"one capture alone",
		 "",
		 {"--healthd", "phones/phoneA/bugreport.txt", "--log", "one/{path}/{name}.log"},
		 {"one/phones_phoneA_bugreport.txt/bugreport.log"}},
		{"a scenario", "", {"--log", "runs/{path}/log", "in/plug.scn"}, {"runs/in_plug.scn/log"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		put(dir / "phones/phoneA/bugreport.txt", kHealthdFirst);
		put(dir / "phones/phoneB/bugreport.txt", kHealthdFirst);
		put(dir / "in/plug.scn", "load\n");
		fs::create_directories(dir / "work");
		const Result r = run(dir / c.cwd, c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		for (const std::string &file : c.written)
			EXPECT_NE(slurp(dir / file), "") << file;
		// Nothing else was written.
		std::size_t files = 0;
		for (const auto &e : fs::recursive_directory_iterator(dir.path()))
			files += e.is_regular_file() ? 1 : 0;
		EXPECT_EQ(files, 3 + c.written.size());
	}
}

// A folder that cannot be made is an error naming it: that capture does not
// start (its row without numbers, no link in the index), the others run.
// An output without a placeholder gets no folder made.
TEST(SimBatch, FolderThatCannotBeMade)
{
	struct Case {
		const char *what;
		std::vector<std::string> args;
		int status;
		std::string said;
	};
	const Case cases[] = {
		{"one of many",
		 {"--healthd", "in", "--report", "out/{name}/report.html"},
		 1,
		 "qe-smart-chg-sim: cannot create the folder 'out/b' for --report 'out/b/report.html': a file of that "
		 "name is in the way\n"},
		{"one run alone",
		 {"--healthd", "in/a.txt", "--log", "out/b/{name}/x.log"},
		 1,
		 "qe-smart-chg-sim: cannot create the folder 'out/b' for --log 'out/b/a/x.log': a file of that name is "
		 "in the way\n"},
		{"no placeholder",
		 {"--healthd", "in/a.txt", "--log", "new/a.log"},
		 1,
		 "qe-smart-chg-sim: new/a.log: cannot write: No such file or directory\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		put(dir / "in/a.txt", kHealthdFirst);
		put(dir / "in/b.txt", kHealthdFirst);
		put(dir / "out/b", "in the way\n");
		const Result r = run(dir.path(), c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.said);
		EXPECT_EQ(slurp(dir / "out/b"), "in the way\n");
		EXPECT_FALSE(fs::exists(dir / "new"));
		if (c.args[1] != "in")
			continue;
		const auto rows = table_rows(r.out);
		EXPECT_EQ(rows.at("a.txt").back(), "0") << r.out;
		EXPECT_EQ(rows.at("b.txt")[1], "-") << r.out;
		EXPECT_EQ(rows.at("b.txt").back(), "1") << r.out;
		const std::string index = slurp(dir / "out/index.html");
		EXPECT_NE(index.find("href=\"a/report.html\""), std::string::npos) << index;
		EXPECT_NE(index.find("<td class=\"name\">b.txt</td><td colspan=\"10\" class=\"none\">did not start"),
			  std::string::npos)
			<< index;
		EXPECT_TRUE(slurp(dir / "out/a/report.html").ends_with("</html>\n"));
	}
}

// A signal while a capture's report is written: every signal ends the run
// as it ends any other, with 128 + N and its message once, and the index of
// what was written, made in its folder: the stopped capture's whole report
// linked, the one not run listed without a link and given no folder.
TEST(SimBatch, InterruptWritesTheIndexOfWhatRan)
{
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		fs::create_directories(dir / "in");
		fs::create_directories(dir / "logs");
		ASSERT_EQ(mkfifo((dir / "in/f1.txt").c_str(), 0600), 0);
		put(dir / "in/g.txt", kHealthdFirst);
		ASSERT_EQ(mkfifo((dir / "logs/f1.log").c_str(), 0600), 0);
		const int log = open((dir / "logs/f1.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_GE(log, 0);
		Pipe out, err;
		const pid_t pid = spawn_sim(QE_SIM_BINARY,
					    {"--healthd", "in/f1.txt", "in/g.txt", "--jobs", "1", "--log",
					     "logs/{name}.log", "--report", "out/{name}/report.html"},
					    -1, out.write_fd(), err.write_fd(), dir.path());
		ASSERT_GT(pid, 0);
		out.close_write();
		err.close_write();
		// Read and write: an open that does not wait for the reader, so a
		// run that never opens it fails the test by the watchdog below.
		const int input = open((dir / "in/f1.txt").c_str(), O_RDWR | O_CLOEXEC);
		ASSERT_GE(input, 0);
		ASSERT_TRUE(write_all(input, kHealthdFirst));
		// Replaying, its report open: the interrupt comes now.
		std::string text;
		ASSERT_TRUE(read_until(log, &text, "] debug \n")) << text;
		ASSERT_EQ(kill(pid, sig), 0);
		const std::string table = read_to_end(out.read_fd());
		const std::string said = read_to_end(err.read_fd());
		EXPECT_EQ(wait_exit(pid), 128 + sig) << said;
		close(log);
		close(input);
		EXPECT_EQ(said, std::string("qe-smart-chg-sim: interrupted by ") +
					(sig == SIGINT	  ? "SIGINT"
					 : sig == SIGTERM ? "SIGTERM"
							  : "SIGHUP") +
					"\n");
		const auto rows = table_rows(table);
		EXPECT_EQ(rows.at("in/f1.txt").back(), std::to_string(128 + sig)) << table;
		EXPECT_EQ(rows.at("in/g.txt").back(), "run") << table; // "not run"
		EXPECT_EQ(rows.at("total").back(), std::to_string(128 + sig)) << table;
		const std::string index = slurp(dir / "out/index.html");
		EXPECT_TRUE(index.ends_with("</html>")) << index;
		EXPECT_NE(index.find("<a href=\"f1/report.html\">in/f1.txt</a>"), std::string::npos) << index;
		EXPECT_NE(index.find("<td class=\"name\">in/g.txt</td><td colspan=\"10\" class=\"none\">not run"),
			  std::string::npos)
			<< index;
		EXPECT_NE(index.find("exit status of the run: " + std::to_string(128 + sig)), std::string::npos);
		EXPECT_TRUE(slurp(dir / "out/f1/report.html").ends_with("</html>\n"));
		EXPECT_FALSE(fs::exists(dir / "out/g"));
	}
}

// The boots column and the counts of the table and the index, from rows of
// made-up reports: each capture's boots and their total; a file skipped is
// listed but neither counted nor added; one that did not start or was not
// run shows no numbers.  A report's line carries every field.
TEST(SimBatch, BootsColumnAndCountsOfCapturesOnly)
{
	const auto report = [](std::uint64_t boots, std::uint64_t read) {
		qe::sim::RunReport r;
		r.counts.lines_read = read;
		r.counts.lines_replayed = read;
		r.any_step = true;
		r.first_ns = 5'000'000'000;
		r.last_ns = 9'000'000'000;
		r.boots = boots;
		r.totals.records = boots + 1;
		return r;
	};
	std::vector<qe::sim::BatchRow> rows(5);
	const char *names[] = {"a.txt", "b.txt", "NOTES", "c.txt", "d.txt"};
	for (std::size_t i = 0; i < rows.size(); ++i) {
		rows[i].capture = std::string("in/") + names[i];
		rows[i].shown = names[i];
		rows[i].ran = i != 4;
	}
	rows[0].report = report(3, 10);
	rows[1].report = report(2, 20);
	rows[2].report = report(7, 40); // numbers a skipped file never has: not added
	rows[2].report->skipped = "nothing to replay";
	rows[3].report = qe::sim::RunReport{};
	rows[3].report->started = false;
	rows[3].status = 1;
	for (const auto &row : rows)
		if (row.report) {
			const auto back = qe::sim::RunReport::decode(row.report->encode());
			ASSERT_TRUE(back);
			EXPECT_EQ(back->encode(), row.report->encode());
			EXPECT_EQ(back->boots, row.report->boots);
			EXPECT_EQ(back->started, row.report->started);
			EXPECT_EQ(back->skipped, row.report->skipped);
		}

	const std::string table = qe::sim::render_batch_table(rows, 1);
	const auto cols = table_rows(table);
	ASSERT_EQ(cols.at("capture").size(), 14u) << table; // "from (s)" and "to (s)" are two words each
	EXPECT_EQ(cols.at("capture")[8], "boots") << table;
	EXPECT_EQ(cols.at("a.txt")[6], "3") << table;
	EXPECT_EQ(cols.at("b.txt")[6], "2") << table;
	EXPECT_EQ(cols.at("c.txt")[6], "-") << table;
	EXPECT_EQ(cols.at("c.txt").back(), "1") << table;
	EXPECT_EQ(cols.at("d.txt").back(), "run") << table; // "not run"
	EXPECT_EQ(cols.at("total")[1], "30") << table;
	EXPECT_EQ(cols.at("total")[6], "5") << table;
	EXPECT_EQ(cols.at("total")[10], "7") << table; // records

	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const std::string path = (dir / "index.html").string();
	ASSERT_EQ(qe::sim::write_report_index(path, rows, {"a.html", "b.html", "", "", ""}, 1), "");
	const std::string index = slurp(path);
	EXPECT_NE(index.find("<h1>Reports of 4 captures, 1 file skipped</h1>"), std::string::npos) << index;
	EXPECT_NE(index.find("<th>to (s)</th><th>boots</th><th>raised</th>"), std::string::npos) << index;
	EXPECT_NE(index.find("<td class=\"num\">9.000000</td><td class=\"num\">3</td>"), std::string::npos) << index;
	EXPECT_NE(index.find("<td class=\"name\">c.txt</td><td colspan=\"10\" class=\"none\">did not start</td>"),
		  std::string::npos)
		<< index;
	EXPECT_NE(index.find("<th>total</th><td class=\"num\">30</td><td class=\"num\">30</td><td class=\"num\">0</td>"
			     "<td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">5</td>"),
		  std::string::npos)
		<< index;
}

} // namespace
