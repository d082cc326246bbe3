// SPDX-License-Identifier: GPL-2.0-only
// The simulator on captures as phones and bug reports give them: each
// replayed on its real time or refused, a bug report's readings once, a
// phone's reboot as a fresh module, local times in the zone --tz names.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qe::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool in `dir` on a capture written there as `name`.
Result replay(const Scratch &dir, const std::string &name, const std::string &text, std::vector<std::string> args)
{
	std::ofstream(dir / name, std::ios::binary) << text;
	Result r;
	const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
	args.insert(args.begin(), {"--healthd", name});
	r.status = run_to_files(QE_SIM_BINARY, args, "/dev/null", out, err, dir.path());
	r.out = slurp(out);
	r.err = slurp(err);
	return r;
}

std::size_t count(const std::string &text, const std::string &what)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

const std::vector<std::string> kRecordsOnly = {"--records", "-", "--log", "/dev/null"};

// Two battery lines ten minutes apart, 25.0 degC then 58.0 degC: on their
// real time the second raises TbatHot; on a time the reader made up (both at
// 1 s, inside the window that opens at the first notification) none could.
TEST(FieldCaptures, ReplayedOnTheirRealTimeOrRefused)
{
	const auto two = [](const std::string &first, const std::string &second) {
		return first + "healthd: battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n" + second +
		       "healthd: battery l=52 v=3900 t=58.0 h=2 st=2 chg=u\n";
	};
	struct Case {
		const char *name;
		std::string capture;
		int status;
		bool hot;
		std::string err_start;
	};
	const Case cases[] = {
		{"kernel log", two("<12>[  100.000000] ", "<12>[  700.000000] "), 0, true, ""},
		{"/dev/kmsg", two("12,1833,100000000,-;", "12,1834,700000000,-;"), 0, true, ""},
		{"dmesg -T", two("[Sun Jan  3 10:00:00 2027] ", "[Sun Jan  3 10:10:00 2027] "), 0, true, ""},
		{"journalctl -k", two("Jan 03 10:00:00 phone kernel: ", "Jan 03 10:10:00 phone kernel: "), 0, true, ""},
		{"logcat -v color",
		 two("\x1b[38;5;208m01-03 10:00:00.000   324   324 W ", "01-03 10:10:00.000   324   324 W "), 0, true,
		 ""},
		{"a time the reader does not know: refused, naming the first battery line",
		 two("2027/01/03 10:00:00 ", "2027/01/03 10:10:00 "), 2, false,
		 "cap.txt:1: battery line carries no time the reader can read, nor does any other: nothing is "
		 "replayed on a time made up (times read: "},
		{"no time at all (logcat -v brief): at 1 s, told", two("W/", "W/"), 0, false,
		 "cap.txt:1: warning: battery lines without a time (logcat -v brief or -v tag, dmesg -t): each "
		 "replays at 1 s, so no rate-limited event can fire\n"},
		{"a line without a time the reader knows among timed ones: skipped",
		 two("<12>[  100.000000] ", "2027/01/03 10:10:00 ") + "<12>[  701.000000] healthd: battery l=52 v=3900 "
								      "t=58.0 h=2 st=2 chg=u\n",
		 0, true, "cap.txt:2: skipped: battery line carries no time the reader can read\n"},
		{"held until a timed one comes", two("2027/01/03 10:00:00 ", "<12>[  100.000000] "), 0, false,
		 "cap.txt:1: skipped: battery line carries no time the reader can read\n"},
	};
	for (const Case &c : cases) {
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		const Result r = replay(dir, "cap.txt", c.capture, kRecordsOnly);
		EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
		EXPECT_EQ(r.out.find("\"TbatHot\"") != std::string::npos, c.hot) << c.name << "\n" << r.out;
		EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << "\n" << r.err;
	}
}

// dmesg -T prints local time without an offset: --tz says whose.  In
// Berlin 02:50 then 02:10 on 2026-10-25 is the hour the clocks went back,
// twenty minutes on; in UTC it is the clock set back forty minutes.
TEST(FieldCaptures, TzNamesTheZoneOfLocalTimes)
{
	const std::string capture = "[Sun Oct 25 02:50:00 2026] healthd: battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n"
				    "[Sun Oct 25 02:10:00 2026] healthd: battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n";
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Result r = replay(dir, "cap.txt", capture, {"--tz", "Europe/Berlin", "--summary", "--log", "/dev/null"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("device time: 1.000000 s to 1201.000000 s"), std::string::npos) << r.err;

	r = replay(dir, "cap.txt", capture, {"--tz", "UTC", "--summary", "--log", "/dev/null"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.err.starts_with("cap.txt:2: warning: wall clock goes back 2400 s (the clock set?)")) << r.err;

	r = replay(dir, "cap.txt", capture, {"--tz", "Mars/Olympus"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "qe-smart-chg-sim: bad --tz 'Mars/Olympus': want a time zone of the system's database, e.g. "
			 "Europe/Berlin or UTC (see --help)\n");
}

// The kernel time going back inside one capture is the phone booting
// again: the module is unloaded and a fresh one loaded at the new boot's
// first line, whose state starts from nothing (no cycle count seen before)
// and whose hot battery is reported again.
TEST(FieldCaptures, ANewBootLoadsAFreshModule)
{
	const std::string line = "healthd: battery l=52 v=3900 t=58.0 h=2 st=2 cc=6 chg=u\n";
	const std::string capture = "<12>[  100.000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=2 cc=5 chg=u\n"
				    "<12>[  700.000000] " +
				    line + "<6>[    0.000000] Booting Linux\n<12>[   10.000000] " + line +
				    "<12>[  400.000000] " + line;
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result r =
		replay(dir, "cap.txt", capture, {"--records", "records.jsonl", "--log", "log.txt", "--summary"});
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string records = slurp(dir / "records.jsonl");
	EXPECT_EQ(count(records, "\"TbatHot\""), 2u) << records;
	EXPECT_NE(records.find("{\"time\":1090000000000,"), std::string::npos) << records;
	// Each load's module starts from nothing: no cycle count seen before.
	const std::string log = slurp(dir / "log.txt");
	EXPECT_EQ(count(log, "pre_cycle:-1 "), 2u) << log;
	EXPECT_NE(r.err.find("cap.txt:4: warning: kernel time goes back from 700 s to 10 s: a new boot"),
		  std::string::npos)
		<< r.err;
	EXPECT_NE(r.err.find("boots: 2"), std::string::npos) << r.err;
}

// A bug report's kernel log and logcat carry the same readings: each
// replays once, the kernel log's where both have it, the logcat's own
// readings on the kernel's clock once the two are aligned; a previous
// boot's log is read past.  The report replays exactly as a kernel log of
// those readings.
TEST(FieldCaptures, ABugReportReplaysEachReadingOnce)
{
	const auto reading = [](int l, const char *t, int cc) {
		return "battery l=" + std::to_string(l) + " v=3800 t=" + t + " h=2 st=2 cc=" + std::to_string(cc) +
		       " chg=u\n";
	};
	const std::string report = "========================================================\n"
				   "== dumpstate: 2027-01-03 10:20:00\n"
				   "========================================================\n"
				   "------ KERNEL LOG (dmesg) ------\n"
				   "<6>[    0.000000] Booting Linux on physical CPU 0x0\n"
				   "<12>[  100.000000] healthd: " +
				   reading(50, "25.0", 5) + "<12>[  400.000000] healthd: " + reading(51, "25.0", 6) +
				   "<12>[  700.000000] healthd: " + reading(52, "58.0", 6) +
				   "------ 0.012s was the duration of 'KERNEL LOG (dmesg)' ------\n"
				   "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
				   "--------- beginning of main\n"
				   "01-03 10:00:00.500  1000   512   512 W healthd : " +
				   reading(50, "25.0", 5) +
				   "01-03 10:05:01.000  1000   512   512 W healthd : " + reading(51, "25.0", 6) +
				   "01-03 10:10:00.700  1000   512   512 W healthd : " + reading(52, "58.0", 6) +
				   "01-03 10:15:00.500  1000   512   512 W healthd : " + reading(53, "59.0", 7) +
				   "------ LAST KMSG (/sys/fs/pstore/console-ramoops-0) ------\n"
				   "<12>[    5.000000] healthd: " +
				   reading(10, "20.0", 4);
	const std::string kernel_log = "<12>[  100.000000] healthd: " + reading(50, "25.0", 5) +
				       "<12>[  400.000000] healthd: " + reading(51, "25.0", 6) +
				       "<12>[  700.000000] healthd: " + reading(52, "58.0", 6) +
				       "<12>[ 1000.000000] healthd: " + reading(53, "59.0", 7);
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	const Result r = replay(dir, "bugreport.txt", report, {"--records", "r1", "--log", "l1", "--summary"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.err.starts_with("bugreport.txt:16: note: section 'LAST KMSG (/sys/fs/pstore/console-ramoops-0)' "
				      "is a previous boot's log: not replayed with this boot's\nevent "))
		<< r.err;
	EXPECT_NE(r.err.find("\nreadings: 3 from 'KERNEL LOG (dmesg)', 1 from 'SYSTEM LOG (logcat -v threadtime -v "
			     "printable -v uid -d *:v)'; 3 of the logcat sections dropped as the kernel log's own\n"),
		  std::string::npos)
		<< r.err;
	const Result k = replay(dir, "kernel.txt", kernel_log, {"--records", "r2", "--log", "l2"});
	EXPECT_EQ(k.status, 0) << k.err;
	EXPECT_EQ(slurp(dir / "l1"), slurp(dir / "l2"));
	EXPECT_EQ(slurp(dir / "r1"), slurp(dir / "r2"));
	EXPECT_EQ(count(slurp(dir / "r1"), "\"TbatHot\""), 1u);
}

// A bug report with battery lines in its logcat only replays them on the
// logcat's clock; one whose logcat shares no reading with its kernel log
// replays the kernel log's and says the logcat's could not be aligned.
TEST(FieldCaptures, BugReportSectionsThatCannotBeAligned)
{
	const std::string logcat =
		"------ SYSTEM LOG (logcat -v threadtime) ------\n"
		"01-03 10:00:00.000   512   512 W healthd : battery l=50 v=3800 t=25.0 h=2 st=2 chg=u\n"
		"01-03 10:10:00.000   512   512 W healthd : battery l=52 v=3900 t=58.0 h=2 st=2 chg=u\n";
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	Result r = replay(dir, "only-logcat.txt", logcat, {"--records", "-", "--log", "/dev/null", "--summary"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("{\"time\":601000000000,"), std::string::npos) << r.out;

	r = replay(dir, "apart.txt",
		   "------ KERNEL LOG (dmesg) ------\n"
		   "<12>[  100.000000] healthd: battery l=40 v=3700 t=25.0 h=2 st=2 chg=u\n" +
			   logcat,
		   {"--records", "-", "--log", "/dev/null"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("qe-smart-chg-sim: warning: apart.txt: 2 battery readings of the logcat sections not "
			     "replayed: none is also in the kernel log"),
		  std::string::npos)
		<< r.err;
}

} // namespace
} // namespace qe::test
