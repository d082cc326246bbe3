// SPDX-License-Identifier: GPL-2.0-only
// The simulator on live input: a pipe, a FIFO and process substitution are
// read as they arrive, and each step's output is out before the input waits
// for more; SIGINT or SIGTERM while it waits stops the run cleanly; the
// progress line on a terminal.  Every wait is for output the test reads.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace qe::test;

namespace {

struct Outputs {
	int status = -1;
	std::string log, records, err;
};

// The tool run on `capture` as a regular file, log and records in files.
Outputs run_file(const Scratch &dir, const std::string &capture, const std::vector<std::string> &extra = {})
{
	std::ofstream(dir / "file.txt", std::ios::binary) << capture;
	std::vector<std::string> args = {"--healthd", "file.txt", "--log", "file.log", "--records", "file.rec"};
	args.insert(args.end(), extra.begin(), extra.end());
	Pipe err;
	const pid_t pid = spawn_sim(QE_SIM_BINARY, args, -1, -1, err.write_fd(), dir.path());
	err.close_write();
	Outputs o;
	o.err = read_to_end(err.read_fd());
	o.status = wait_exit(pid);
	o.log = slurp(dir / "file.log");
	o.records = slurp(dir / "file.rec");
	return o;
}

// A capture on a pipe the test writes: the log (standard output) and the
// records (standard error) of each line come before the next line is
// written, and the run ends with the input's end.
TEST(SimLive, PipeOutputsEachStepBeforeTheNextLine)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Pipe in, out, err;
	const pid_t pid =
		spawn_sim(QE_SIM_BINARY, {"--healthd", "-"}, in.read_fd(), out.write_fd(), err.write_fd(), dir.path());
	ASSERT_GT(pid, 0);
	in.close_read();
	out.close_write();
	err.close_write();

	std::string log, records;
	ASSERT_TRUE(write_all(in.write_fd(), kHealthdFirst));
	ASSERT_TRUE(read_until(out.read_fd(), &log, "] debug \n")) << log;
	EXPECT_EQ(log.find("500.000000"), std::string::npos);
	ASSERT_TRUE(write_all(in.write_fd(), kHealthdHot));
	ASSERT_TRUE(read_until(err.read_fd(), &records, "\"TbatHot\"")) << records;
	in.close_write();
	log += read_to_end(out.read_fd());
	records += read_to_end(err.read_fd());
	EXPECT_EQ(wait_exit(pid), 0) << records;

	const Outputs whole = run_file(dir, kHealthdFirst + kHealthdHot);
	ASSERT_EQ(whole.status, 0) << whole.err;
	EXPECT_EQ(log, whole.log);
	EXPECT_EQ(records.substr(0, whole.records.size()), whole.records);
	EXPECT_NE(records.find("lines: 2 read, 2 replayed, 0 skipped\n"), std::string::npos) << records;
}

// SIGINT, SIGTERM and SIGHUP (the terminal gone) while the tool waits on a
// pipe held open, a line cut short in it: exit 128 + the signal, the module
// unloaded (nothing left behind), the log and records those of the whole
// lines alone, the picture complete, and the summary of what ran.
TEST(SimLive, InterruptWhileWaitingStopsCleanly)
{
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		Pipe in, out, err;
		const pid_t pid = spawn_sim(QE_SIM_BINARY,
					    {"--healthd", "-", "--log", "live.log", "--plot", "live.svg", "--summary"},
					    in.read_fd(), out.write_fd(), err.write_fd(), dir.path());
		ASSERT_GT(pid, 0);
		in.close_read();
		out.close_write();
		err.close_write();

		std::string records;
		ASSERT_TRUE(
			write_all(in.write_fd(), kHealthdFirst + kHealthdHot + "[  600.000000] healthd: battery l=5"));
		ASSERT_TRUE(read_until(err.read_fd(), &records, "\"TbatHot\"")) << records;
		ASSERT_EQ(kill(pid, sig), 0);
		records += read_to_end(err.read_fd());
		EXPECT_EQ(wait_exit(pid), 128 + sig) << records;
		in.close_write();

		const Outputs whole = run_file(dir, kHealthdFirst + kHealthdHot, {"--summary"});
		ASSERT_EQ(whole.status, 0) << whole.err;
		EXPECT_EQ(slurp(dir / "live.log"), whole.log);
		const std::string said = std::string("qe-smart-chg-sim: interrupted by ") +
					 (sig == SIGINT	   ? "SIGINT"
					  : sig == SIGTERM ? "SIGTERM"
							   : "SIGHUP") +
					 ": the module was unloaded\n";
		// The records, the message, then the same summary as the whole run's.
		EXPECT_EQ(records, whole.records + said + whole.err) << records;
		EXPECT_EQ(read_to_end(out.read_fd()), "");
		EXPECT_TRUE(slurp(dir / "live.svg").ends_with("</svg>\n"));
	}
}

// FIFO outputs: a signal while an output's open waits for its reader ends
// the run before anything ran; a signal while a write waits for a slow
// reader ends it as any interrupt does, once the reader has taken the lines.
TEST(SimLive, InterruptWhileAnOutputWaitsForItsReader)
{
	{
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		ASSERT_EQ(mkfifo((dir / "log.fifo").c_str(), 0600), 0);
		ASSERT_EQ(mkfifo((dir / "rec.fifo").c_str(), 0600), 0);
		std::ofstream(dir / "two.txt", std::ios::binary) << kHealthdFirst + kHealthdHot;
		Pipe err;
		const pid_t pid = spawn_sim(QE_SIM_BINARY,
					    {"--healthd", "two.txt", "--log", "log.fifo", "--records", "rec.fifo"}, -1,
					    -1, err.write_fd(), dir.path());
		ASSERT_GT(pid, 0);
		err.close_write();
		// This open returns once the tool has opened the log: it goes on to
		// the records' FIFO, which no reader opens.
		const int log = open((dir / "log.fifo").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(log, 0);
		ASSERT_EQ(kill(pid, SIGINT), 0);
		const std::string said = read_to_end(err.read_fd());
		EXPECT_EQ(wait_exit(pid), 130) << said;
		EXPECT_EQ(said, "qe-smart-chg-sim: interrupted by SIGINT while 'rec.fifo' waited for its reader: "
				"nothing ran\n");
		EXPECT_EQ(read_to_end(log), "");
		close(log);
	}
	{
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		ASSERT_EQ(mkfifo((dir / "log.fifo").c_str(), 0600), 0);
		std::string capture; // far more log than a pipe holds
		for (int i = 1; i <= 3000; ++i)
			capture += "[" + std::to_string(i) +
				   ".000000] healthd: battery l=50 v=3900 t=" + (i % 2 ? "25.0" : "26.0") +
				   " h=2 st=2 chg=u\n";
		std::ofstream(dir / "many.txt", std::ios::binary) << capture;
		Pipe err;
		const pid_t pid = spawn_sim(QE_SIM_BINARY,
					    {"--healthd", "many.txt", "--log", "log.fifo", "--records", "r"}, -1, -1,
					    err.write_fd(), dir.path());
		ASSERT_GT(pid, 0);
		err.close_write();
		const int log = open((dir / "log.fifo").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(log, 0);
		std::string text;
		ASSERT_TRUE(read_until(log, &text, "Start."));
		ASSERT_EQ(kill(pid, SIGINT), 0);
		text += read_to_end(log);
		close(log);
		const std::string said = read_to_end(err.read_fd());
		EXPECT_EQ(wait_exit(pid), 130) << said;
		EXPECT_EQ(said, "qe-smart-chg-sim: interrupted by SIGINT: the module was unloaded\n");
		EXPECT_TRUE(text.ends_with("\n"));
		EXPECT_LT(text.size(), 3000u * 100) << "the run went on to the end";
	}
}

// A signal ignored when the tool starts (nohup, a background job of a
// non-interactive shell) stays ignored: the run goes on to its input's end.
TEST(SimLive, SignalIgnoredAtTheStartStaysIgnored)
{
	for (const int sig : {SIGHUP, SIGINT}) {
		SCOPED_TRACE(sig);
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		Pipe in, err;
		const pid_t pid = spawn_sim(QE_SIM_BINARY, {"--healthd", "-", "--log", "live.log"}, in.read_fd(), -1,
					    err.write_fd(), dir.path(), {sig});
		ASSERT_GT(pid, 0);
		in.close_read();
		err.close_write();
		std::string records;
		ASSERT_TRUE(write_all(in.write_fd(), kHealthdFirst + kHealthdHot));
		ASSERT_TRUE(read_until(err.read_fd(), &records, "\"TbatHot\"")) << records;
		ASSERT_EQ(kill(pid, sig), 0);
		// Still reading: a line after the signal is replayed.
		ASSERT_TRUE(write_all(in.write_fd(),
				      "[  600.000000] healthd: battery l=51 v=3900 t=58.0 h=2 st=2 chg=u\n"));
		in.close_write();
		records += read_to_end(err.read_fd());
		EXPECT_EQ(wait_exit(pid), 0) << records;
		EXPECT_EQ(records.find("interrupted"), std::string::npos) << records;
		EXPECT_NE(slurp(dir / "live.log").find("[  600.000000]"), std::string::npos);
	}
}

// A udev capture on a pipe: a block's output comes once the block has
// ended, before the next is written; the whole capture replays as from its
// file.
TEST(SimLive, UdevFromAPipe)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Pipe in, out;
	const pid_t pid = spawn_sim(QE_SIM_BINARY,
				    {"--raw", "--udev", "-", "--map", "AC=usb", "--map", "BAT0=battery", "--world",
				     kGolden / "udev_map.world", "--records", dir / "pipe.rec"},
				    in.read_fd(), out.write_fd(), -1, dir.path());
	ASSERT_GT(pid, 0);
	in.close_read();
	out.close_write();
	const std::string capture = slurp(kGolden / "udev_map.txt");
	const std::string golden = slurp(kGolden / "udev_map.log");
	// Up to the end of its first block that replays, then the rest.
	const std::size_t first = capture.find("\n\n", capture.find("POWER_SUPPLY_NAME=")) + 2;
	ASSERT_TRUE(write_all(in.write_fd(), capture.substr(0, first)));
	std::string log;
	ASSERT_TRUE(read_until(out.read_fd(), &log, "Receive power supply change from")) << log;
	ASSERT_TRUE(write_all(in.write_fd(), capture.substr(first)));
	in.close_write();
	log += read_to_end(out.read_fd());
	EXPECT_EQ(wait_exit(pid), 0);
	EXPECT_EQ(log, golden);
	EXPECT_EQ(slurp(dir / "pipe.rec"), slurp(kGolden / "udev_map.records"));
}

// A FIFO opened before its writer comes, and process substitution: the
// golden capture replays the same as from its file.
TEST(SimLive, FifoAndProcessSubstitutionReplayAsTheFile)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const std::string fifo = dir / "capture.fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	Pipe err;
	const pid_t pid = spawn_sim(
		QE_SIM_BINARY, {"--raw", "--healthd", fifo, "--log", dir / "fifo.log", "--records", dir / "fifo.rec"},
		-1, -1, err.write_fd(), kGolden);
	ASSERT_GT(pid, 0);
	err.close_write();
	const int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_GE(w, 0);
	EXPECT_TRUE(write_all(w, slurp(kGolden / "healthd.txt")));
	close(w);
	EXPECT_EQ(read_to_end(err.read_fd()), "");
	EXPECT_EQ(wait_exit(pid), 0);
	EXPECT_EQ(slurp(dir / "fifo.log"), slurp(kGolden / "healthd.log"));
	EXPECT_EQ(slurp(dir / "fifo.rec"), slurp(kGolden / "healthd.records"));

	const std::string script = "exec \"$0\" --raw --healthd <(cat healthd.txt) --log \"$1\" --records \"$2\"";
	Pipe err2;
	const pid_t bash = spawn_sim("/bin/bash", {"-c", script, QE_SIM_BINARY, dir / "subst.log", dir / "subst.rec"},
				     -1, -1, err2.write_fd(), kGolden);
	ASSERT_GT(bash, 0);
	err2.close_write();
	EXPECT_EQ(read_to_end(err2.read_fd()), "");
	EXPECT_EQ(wait_exit(bash), 0);
	EXPECT_EQ(slurp(dir / "subst.log"), slurp(kGolden / "healthd.log"));
	EXPECT_EQ(slurp(dir / "subst.rec"), slurp(kGolden / "healthd.records"));
}

// A pseudo-terminal whose bytes the test reads as they are written.
struct Terminal {
	int master = -1, slave = -1;
	Terminal()
	{
		master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
			return;
		slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
		termios tio;
		if (slave >= 0 && tcgetattr(slave, &tio) == 0) {
			cfmakeraw(&tio); // the bytes as written, no "\n" made "\r\n"
			tcsetattr(slave, TCSANOW, &tio);
		}
	}
	~Terminal()
	{
		if (slave >= 0)
			close(slave);
		if (master >= 0)
			close(master);
	}
};

// A live capture that gives a line now and then: the progress line comes by
// wall time while the input is silent, not after some number of lines, and
// shows each line once read.
TEST(SimLive, ProgressLineWhileTheInputWaits)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Terminal tty;
	ASSERT_GE(tty.slave, 0);
	Pipe in;
	const pid_t pid = spawn_sim(
		QE_SIM_BINARY, {"--healthd", "-", "--log", "p.log", "--records", "p.rec", "--progress-period", "10ms"},
		in.read_fd(), -1, tty.slave, dir.path());
	ASSERT_GT(pid, 0);
	in.close_read();
	close(tty.slave);
	tty.slave = -1;
	std::string drawn;
	ASSERT_TRUE(write_all(in.write_fd(), kHealthdFirst));
	ASSERT_TRUE(read_until(tty.master, &drawn, "\r1 line read, device time 5.000000 s, 0 records\x1b[K")) << drawn;
	ASSERT_TRUE(write_all(in.write_fd(), kHealthdHot));
	ASSERT_TRUE(read_until(tty.master, &drawn, "\r2 lines read, device time 500.000000 s, 1 record\x1b[K"))
		<< drawn;
	in.close_write();
	drawn += read_to_end(tty.master);
	EXPECT_EQ(wait_exit(pid), 0) << drawn;
	EXPECT_TRUE(drawn.ends_with("\r\x1b[K")) << drawn;
	EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
}

// A pseudo-terminal as standard error, the outputs in files, a redraw at
// every step: the progress line counts up to the whole capture, and it is
// cleared before the summary and at the end.  Without a terminal (a pipe)
// there is no progress line.
TEST(SimLive, ProgressLineOnATerminalOnly)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "two.txt", std::ios::binary) << kHealthdFirst + kHealthdHot;
	const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(slave, 0);
	termios tio;
	ASSERT_EQ(tcgetattr(slave, &tio), 0);
	cfmakeraw(&tio); // the bytes as written, no "\n" made "\r\n"
	ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
	const std::vector<std::string> args = {"--healthd", "two.txt",		 "--log", "p.log", "--records", "p.rec",
					       "--summary", "--progress-period", "0"};
	const pid_t pid = spawn_sim(QE_SIM_BINARY, args, -1, -1, slave, dir.path());
	ASSERT_GT(pid, 0);
	close(slave);
	const std::string tty = read_to_end(master);
	close(master);
	EXPECT_EQ(wait_exit(pid), 0) << tty;

	const std::size_t table = tty.find("event  label");
	ASSERT_NE(table, std::string::npos) << tty;
	const std::string drawn = tty.substr(0, table), rest = tty.substr(table);
	// Only redraws of one line, the last one the whole capture, then the clear.
	const std::string clear = "\r\x1b[K";
	const std::string last = "\r2 lines read, device time 500.000000 s, 1 record\x1b[K";
	EXPECT_TRUE(drawn.starts_with("\r1 line read, device time ")) << drawn;
	EXPECT_TRUE(drawn.ends_with(last + clear)) << drawn;
	EXPECT_GE(std::count(drawn.begin(), drawn.end(), '\r'), 5) << drawn;
	EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
	EXPECT_EQ(rest.find('\r'), std::string::npos) << rest;
	EXPECT_NE(rest.find("\nlines: 2 read, 2 replayed, 0 skipped\n"), std::string::npos) << rest;

	Pipe err;
	const pid_t piped = spawn_sim(QE_SIM_BINARY, args, -1, -1, err.write_fd(), dir.path());
	ASSERT_GT(piped, 0);
	err.close_write();
	const std::string text = read_to_end(err.read_fd());
	EXPECT_EQ(wait_exit(piped), 0);
	EXPECT_TRUE(text.starts_with("event  label")) << text;
	EXPECT_EQ(text.find('\r'), std::string::npos);
}

} // namespace
