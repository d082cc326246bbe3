// SPDX-License-Identifier: GPL-2.0-only
// Many captures in one run: each capture's files the same, byte for byte,
// as a run of it alone; the table's rows and total; the outputs checked
// before anything runs; the worst status; Ctrl-C passed on to every child.
#include "sim_process.h"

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

using qe::test::Pipe;
using qe::test::read_to_end;
using qe::test::read_until;
using qe::test::Scratch;
using qe::test::slurp;
using qe::test::spawn_sim;
using qe::test::wait_exit;
using qe::test::write_all;

namespace {

const fs::path kGolden = QE_SIM_GOLDEN_DIR;

const std::string kFirst = "[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
const std::string kHot = "[  500.000000] healthd: battery l=50 v=3900 t=58.0 h=2 st=2 chg=u\n";

struct Ran {
	int status = -1;
	std::string out, err;
};

Ran run(const fs::path &cwd, const std::vector<std::string> &args)
{
	Pipe out, err;
	const pid_t pid = spawn_sim(QE_SIM_BINARY, args, -1, out.write_fd(), err.write_fd(), cwd);
	out.close_write();
	err.close_write();
	Ran r;
	r.out = read_to_end(out.read_fd());
	r.err = read_to_end(err.read_fd());
	r.status = pid > 0 ? wait_exit(pid) : -1;
	return r;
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
	put(dir / "in/b.log", kFirst + kHot);
	put(dir / "in/c.txt", golden.substr(0, golden.find('\n', golden.size() / 2) + 1));
	put(dir / "in/.hidden", "not a capture\n");
	put(dir / "in/README", "Captures of the lab's phones, one a file.\n");
	put(dir / "in/SOURCES.md", "A line looks like `healthd: battery l=50 ... st=2`.\n");
	fs::create_directories(dir / "in/sub");
	fs::create_directories(dir / "out");
	const Ran batch = run(dir.path(), {"--raw", "--healthd", "in", "--jobs", "2", "--log", "out/{name}.log",
					   "--records", "out/{name}.jsonl", "--plot", "out/{name}.svg"});
	ASSERT_EQ(batch.status, 0) << batch.err;
	EXPECT_EQ(batch.err, "");
	const auto rows = table_rows(batch.out);
	ASSERT_EQ(rows.size(), 7u) << batch.out; // the header, three captures, two notes, the total
	for (const char *note : {"README", "SOURCES"}) {
		const auto &row = rows.at(note + std::string(note[0] == 'R' ? "" : ".md"));
		EXPECT_EQ(row[10], "skipped:") << batch.out;
		EXPECT_FALSE(fs::exists(dir / ("out/" + std::string(note) + ".log")));
	}
	EXPECT_NE(batch.out.find(
			  "README              -          -        -                  -                  -        -"
			  "        -        -        -  skipped: no battery line of the health daemon\n"),
		  std::string::npos)
		<< batch.out;
	EXPECT_NE(batch.out.find("  skipped: every battery line damaged\n"), std::string::npos) << batch.out;
	// Named by itself beside a capture, such a file is the error it is.
	const Ran named = run(dir.path(), {"--healthd", "in/a.txt", "in/README", "--records", "out/{name}.x"});
	EXPECT_EQ(named.status, 2) << named.out;
	EXPECT_TRUE(named.err.starts_with("in/README: no battery line of the health daemon")) << named.err;

	std::uint64_t read = 0, records = 0;
	for (const char *name : {"a", "b", "c"}) {
		SCOPED_TRACE(name);
		const std::string capture = std::string("in/") + name + (name[0] == 'b' ? ".log" : ".txt");
		const Ran one = run(dir.path(), {"--raw", "--healthd", capture, "--log", "one.log", "--records",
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
		ASSERT_EQ(row.size(), 11u) << batch.out;
		const auto columns = summary_columns(one.err);
		ASSERT_EQ(columns.size(), 5u) << one.err;
		EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 6), columns) << batch.out;
		const std::string jsonl = slurp(dir / "one.jsonl");
		EXPECT_EQ(row[9], std::to_string(std::count(jsonl.begin(), jsonl.end(), '\n')));
		EXPECT_EQ(row[10], "0");
		read += std::stoull(row[1]);
		records += std::stoull(row[9]);
	}
	const auto &total = rows.at("total");
	ASSERT_EQ(total.size(), 11u);
	EXPECT_EQ(total[1], std::to_string(read));
	EXPECT_EQ(total[9], std::to_string(records));
	EXPECT_EQ(total[10], "0");
}

// Outputs every run would write, checked before any runs: each needs
// {name}, no two are one file, none is an input.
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
		 "qe-smart-chg-sim: --log 'out/all.log' needs {name} with several captures, one file each (see "
		 "--help)"},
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
		 "qe-smart-chg-sim: --records '-' needs {name} with several captures, one file each (see --help)"},
		{"standard input among several",
		 {"--healthd", "in/a.txt", "-"},
		 "qe-smart-chg-sim: standard input ('-') cannot be one of several captures (see --help)"},
		{"a directory without captures",
		 {"--healthd", "in", "empty"},
		 "qe-smart-chg-sim: empty: no capture file in the directory"},
		{"a bad world line, told once",
		 {"--healthd", "in", "--world", "bad.scn"},
		 "bad.scn:1: 'load' is not allowed before a capture (only set, remove, bm, charger and kaev)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		put(dir / "in/a.txt", kFirst);
		put(dir / "in/w.txt", kFirst);
		put(dir / "other/a.log", kFirst);
		put(dir / "w.scn", "bm none\n");
		put(dir / "bad.scn", "load\n");
		fs::create_directories(dir / "empty");
		fs::create_directories(dir / "out");
		const Ran r = run(dir.path(), c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, c.message + "\n");
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(fs::is_empty(dir / "out"));
		EXPECT_EQ(slurp(dir / "in/a.txt"), kFirst);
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
	put(dir / "in/a.txt", kFirst + kHot);
	put(dir / "in/b.txt", kFirst + "[    6.000000] healthd: battery l=5x v=3900 t=25.0 h=2 st=2 chg=u\n");
	put(dir / "in/c.txt", kFirst);
	const Ran r = run(dir.path(), {"--strict", "--healthd", "in", "--records", "{name}.jsonl", "--jobs", "3"});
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
	put(dir / "in/new\nline.txt", kFirst);
	put(dir / "more/a.txt", kFirst);
	const std::vector<std::string> args = {"--healthd", "in", "more", "--jobs", "6"};
	const Ran first = run(dir.path(), args);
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
		ASSERT_TRUE(write_all(inputs.back(), kFirst));
	}
	for (std::size_t i = 0; i < names.size(); ++i)
		ASSERT_TRUE(read_until(logs[i], &texts[i], "] debug \n")) << texts[i];
	ASSERT_EQ(kill(pid, SIGINT), 0);
	const std::string table = read_to_end(out.read_fd());
	const std::string said = read_to_end(err.read_fd());
	EXPECT_EQ(wait_exit(pid), 130) << said;
	EXPECT_EQ(said, "qe-smart-chg-sim: interrupted by SIGINT\n");

	put(dir / "one.txt", kFirst);
	const Ran one = run(dir.path(), {"--healthd", "one.txt", "--log", "one.log"});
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

} // namespace
