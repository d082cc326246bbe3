// SPDX-License-Identifier: GPL-2.0-only
// The simulator binary on broken input: every row is a scenario, capture,
// world, option or output that once crashed, hung, ran silently wrong or
// passed for a success, and now ends with exit status 2 and "FILE:LINE:
// what" (or a clear option error), or with 1 and a message when an output
// cannot be written, keeping complete lines.  Damaged capture lines are
// errors under --strict (otherwise they are skipped with a warning).
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

using qe::test::Result;
using qe::test::Scratch;
using qe::test::slurp;

namespace {

// Runs the simulator binary as a child process in a scratch directory and checks its exit status,
// its standard error and the files it leaves. An Invocation says what to write first, which
// arguments to pass and where standard output goes; run() turns it into a Result. The table of
// cases feeds one parameterized test, while separate tests cover failing standard output, outputs
// that name one file, and a file size limit. The child's standard output and error are captured as
// files in that same directory, so a test that compares directory contents has to leave those two
// out.
struct File {
	const char *name;
	// A std::string, not a C string, because inputs may hold NUL bytes. Such a literal needs the s
	// suffix: "a\0b"s has three characters, while plain "a\0b" converts to a string that ends
	// after the a.
	std::string content;
};

// Where the tool's standard output goes.
enum class Stdout { kFile, kClosedPipe, kFull };

// Filled by position, as in Invocation{{}, args, Stdout::kFull}, so the order of the fields is
// part of how the tests use it. Leaving off the last two gives a captured standard output and no
// size limit.
struct Invocation {
	std::vector<File> files; // written to the working directory first
	std::vector<std::string> args;
	Stdout out = Stdout::kFile;
	// RLIM_INFINITY means that run() sets no limit, so the child keeps the one it inherits from
	// the test process.
	rlim_t file_size_limit = RLIM_INFINITY;
};

// Runs the tool in `dir` (stdin /dev/null), with a file size limit when
// one is given, and collects its exit status (-1: killed by a signal) and
// its outputs.
Result run(const Scratch &dir, const Invocation &r)
{
	// Each stream is a temporary that is flushed and closed at the end of its statement, so the
	// files are complete before the fork. Binary mode keeps the bytes exactly as the case gives
	// them.
	for (const File &f : r.files)
		std::ofstream(dir / f.name, std::ios::binary) << f.content;
	// The child opens these paths before it changes directory, so they mean the same file to the
	// child and to the parent that reads them back.
	const std::string out_path = dir / "stdout", err_path = dir / "stderr";
	// -1 marks an end that is not open. The parent's close below relies on it, and if pipe() fails
	// the child sees a negative descriptor and exits with 127.
	int pipe_fds[2] = {-1, -1};
	// The read end is closed before the fork, so neither process holds a reader and the child's
	// very first write to the pipe already finds it broken. Closing it later would let early
	// writes succeed into the pipe's buffer.
	if (r.out == Stdout::kClosedPipe && pipe(pipe_fds) == 0)
		close(pipe_fds[0]);

	// Built before the fork, which leaves the child little to do between fork and exec but system
	// calls.
	qe::test::Argv argv(QE_SIM_BINARY, r.args);

	const pid_t pid = fork();
	if (pid == 0) {
		const int in = open("/dev/null", O_RDONLY);
		// Writes to /dev/full fail with "No space left on device", which stands in for a full
		// disk. The ordinary file is truncated, so a second run in the same directory does not
		// show the first run's output.
		const int out = r.out == Stdout::kClosedPipe ? pipe_fds[1]
				: r.out == Stdout::kFull     ? open("/dev/full", O_WRONLY)
							 : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// The checks stop at the first failure. Changing directory comes last, after the opens,
		// and lets the arguments be bare names such as s.scn, which is also how the expected
		// messages spell them. No test expects status 127, so a failed setup shows up as a
		// mismatch. _exit() skips the exit handlers and the stdio buffers copied from the parent,
		// which would otherwise be flushed twice.
		if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
		    chdir(dir.path().c_str()) != 0)
			_exit(127);
		// Set in the child only, so the test process keeps its own limit; the setting survives
		// execv. A write beyond it raises SIGXFSZ, which kills by default, and returns "File too
		// large" only when the signal does not end the process. A test that expects that message
		// therefore also checks that the tool outlives the signal.
		const rlimit limit{r.file_size_limit, r.file_size_limit};
		if (r.file_size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
			_exit(127);
		// Returns only on failure, for example when the binary is not there; the next line then
		// ends the child instead of letting it run on as a second copy of the test.
		execv(QE_SIM_BINARY, argv.data());
		_exit(127);
	}
	// The parent's own copy of the write end; kept open, it would leak one descriptor per run.
	if (pipe_fds[1] >= 0)
		close(pipe_fds[1]);
	Result result;
	int wstatus = 0;
	// The pid > 0 test matters after a failed fork: waitpid(-1) would wait for any child. A death
	// by signal fails WIFEXITED and leaves the status as Result sets it up, which keeps it apart
	// from an ordinary exit.
	if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
		result.status = WEXITSTATUS(wstatus);
	// Read after the wait, when the child has finished writing. Only Stdout::kFile writes to this
	// path, so with the other two kinds the text says nothing about the current run.
	result.out = slurp(out_path);
	result.err = slurp(err_path);
	return result;
}

std::string first_line(const std::string &text)
{
	// Without a newline find() gives npos and the whole text is returned; an empty text gives an
	// empty line.
	return text.substr(0, text.find('\n'));
}

// A udevadm monitor block.
std::string kernel_block(const std::string &stamp, const std::string &device, const std::string &props = "")
{
	return "KERNEL[" + stamp + "] change   /devices/platform/" + device + " (power_supply)\n" + props + "\n";
}

// It has no timestamp, so that a case can put its own in front, and it ends its line, so that
// copies can be joined.
const std::string kBattery = "healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
// 1048576 characters, exactly the line limit the messages name. The 15 characters of "event 2
// sender=" in front bring the line to 1048591 bytes, over the limit.
const std::string kLongWord = std::string(1 << 20, 'x');

// One row of the table. The status and the message must match exactly, and the files must be
// unchanged after the run.
struct Case {
	const char *name;
	std::vector<File> files;
	std::vector<std::string> args;
	int status;
	// Control characters appear here as visible text: "\\x00" in the source is the four characters
	// \x00 that the tool prints in place of a NUL byte.
	std::string message; // the first line on standard error
};

// When adding a row, mind that a \x escape takes in every hex digit that follows. "bat\x1btery"
// works because t is not one; before a letter from a to f the literal would have to be split in
// two. Content with a NUL also needs the s suffix. The two strings above must stay defined before
// this table, which copies them while it is being initialized.
const Case kCases[] = {
	// Scenarios: names and texts the module would read short, or print raw.
	{"NUL in a supply name",
	 {{"s.scn", "load\nset bat\0tery temp=1\nchange bat\0tery\n"s}},
	 {"s.scn"},
	 2,
	 "s.scn:2: supply name 'bat\\x00tery' holds a control character"},
	{"escape in a changed supply's name",
	 {{"s.scn", "change bat\x1btery temp=1\n"}},
	 {"s.scn"},
	 2,
	 "s.scn:1: supply name 'bat\\x1btery' holds a control character"},
	{"DEL in a removed supply's name",
	 {{"s.scn", "remove bat\x7f\n"}},
	 {"s.scn"},
	 2,
	 "s.scn:1: supply name 'bat\\x7f' holds a control character"},
	{"NUL in a sender",
	 {{"s.scn", "load\nevent 2 sender=ab\0cd\n"s}},
	 {"s.scn"},
	 2,
	 "s.scn:2: sender 'ab\\x00cd' holds a control character (the module reads it up to a NUL)"},
	{"escape in a sender",
	 {{"s.scn", "event 2 sender=a\x1b[2J\n"}},
	 {"s.scn"},
	 2,
	 "s.scn:1: sender 'a\\x1b[2J' holds a control character (the module reads it up to a NUL)"},
	{"a NUL line, shown in the message", {{"s.scn", "load\n\0\n"s}}, {"s.scn"}, 2, "s.scn:2: unknown step '\\x00'"},
	{"a line longer than 1 MiB",
	 {{"s.scn", "load\nevent 2 sender=" + kLongWord + "\n"}},
	 {"s.scn"},
	 2,
	 "s.scn:2: line longer than 1048576 bytes"},
	{"a scenario without line ends",
	 {{"z", std::string(3 << 20, '\0')}},
	 {"z"},
	 2,
	 "z:1: line longer than 1048576 bytes"},
	{"a capture that cannot be read, and why",
	 {},
	 {"--healthd", "/proc/self/mem"},
	 2,
	 "/proc/self/mem:1: read error: Input/output error"},
	{"a world line with a control character",
	 {{"h.txt", kBattery}, {"w", "set ba\x01ttery temp=1\n"}},
	 {"--healthd", "h.txt", "--world", "w"},
	 2,
	 "w:1: supply name 'ba\\x01ttery' holds a control character"},

	// udev captures.
	{"NUL in a dump's supply name",
	 {{"u.txt", "POWER_SUPPLY_NAME=bat\0tery\nPOWER_SUPPLY_TEMP=1\n"s}},
	 {"--udev", "u.txt"},
	 2,
	 "u.txt:1: supply name 'bat\\x00tery' holds a control character"},
	{"control character in a block's POWER_SUPPLY_NAME",
	 {{"u.txt", kernel_block("1.0", "BAT0", "POWER_SUPPLY_NAME=BAT\x02\n")}},
	 {"--udev", "u.txt"},
	 2,
	 "u.txt:2: supply name 'BAT\\x02' holds a control character"},
	{"control character in a device path",
	 {{"u.txt", kernel_block("1.0", "BA\x01T")}},
	 {"--udev", "u.txt"},
	 2,
	 "u.txt:1: supply name 'BA\\x01T' (from the device path) holds a control character"},
	{"NUL in a uevent map's supply name",
	 {{"u.txt", "x uevent={POWER_SUPPLY_NAME=bat\0tery, POWER_SUPPLY_TEMP=1}\n"s}},
	 {"--udev", "u.txt"},
	 2,
	 "u.txt:1: supply name 'bat\\x00tery' holds a control character"},
	{"a header timestamp past the clock: the block was lost",
	 {{"u.txt", kernel_block("1.0", "BAT0", "POWER_SUPPLY_TEMP=100\n") +
			    kernel_block("99999999999999999999.0", "AC", "POWER_SUPPLY_ONLINE=0\n")}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:4: udev header timestamp '99999999999999999999.0' is past the clock's range (9223372036.854775807 "
	 "s)"},
	{"a negative header timestamp",
	 {{"u.txt", kernel_block("1.0", "BAT0") + kernel_block("-5.0", "AC")}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:3: bad udev header timestamp '-5.0': want seconds, e.g. 5905.564769"},
	{"a header without its ']'",
	 {{"u.txt", kernel_block("1.0", "BAT0") + "UDEV  [2.0 change /devices/x/AC (power_supply)\n"}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:3: udev header without the ']' after its timestamp"},
	{"a header without a device",
	 {{"u.txt", kernel_block("1.0", "BAT0") + "KERNEL[2.0]\n"}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:3: udev header without an action and a device path"},
	{"a map line's kernel timestamp past the clock",
	 {{"u.txt", "[99999999999999999999.000000] uevent={POWER_SUPPLY_NAME=battery, POWER_SUPPLY_TEMP=1}\n"}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:1: kernel timestamp '99999999999999999999.000000' is past the clock's range (9223372036.854775807 "
	 "s)"},
	{"a map line's date that is none",
	 {{"u.txt", "13-45 10:00:00.000 I x: uevent={POWER_SUPPLY_NAME=battery, POWER_SUPPLY_TEMP=1}\n"}},
	 {"--strict", "--udev", "u.txt"},
	 2,
	 "u.txt:1: date and time '13-45 10:00:00' is none: a field out of range"},

	// healthd captures.
	{"a battery line's kernel timestamp past the clock",
	 {{"h.txt", "[    5.000000] " + kBattery + "[99999999999999999999.000000] " + kBattery}},
	 {"--strict", "--healthd", "h.txt"},
	 2,
	 "h.txt:2: kernel timestamp '99999999999999999999.000000' is past the clock's range (9223372036.854775807 "
	 "s)"},
	{"a battery line's year past the clock",
	 {{"h.txt", "2263-01-01 00:00:00.000  1  1 W " + kBattery}},
	 {"--strict", "--healthd", "h.txt"},
	 2,
	 "h.txt:1: date and time '2263-01-01 00:00:00.000' is past the clock's range (1677-09-21 00:12:43.145224192 "
	 "to 2262-04-11 23:47:16.854775807)"},
	{"a battery line a second past the clock's last time",
	 {{"h.txt", "2262-04-11 23:47:16.000  1  1 W " + kBattery + "2262-04-11 23:47:17  1  1 W " + kBattery}},
	 {"--strict", "--healthd", "h.txt"},
	 2,
	 "h.txt:2: date and time '2262-04-11 23:47:17' is past the clock's range (1677-09-21 00:12:43.145224192 "
	 "to 2262-04-11 23:47:16.854775807)"},
	{"NUL in a battery field, shown in the message",
	 {{"h.txt", "healthd: battery l=5\0 v=3900 t=25.0 h=2 st=2 chg=u\n"s}},
	 {"--strict", "--healthd", "h.txt"},
	 2,
	 "h.txt:1: bad l=5\\x00 in battery line: want an integer"},
	{"no battery line: nothing replayed, once reported as success",
	 {{"h.txt", "[    1.000000] init: starting\n\xff\xfe binary\n"}},
	 {"--healthd", "h.txt"},
	 2,
	 "h.txt: no battery line of the health daemon (\"healthd: battery l=...\") in the file (for a udevadm "
	 "monitor capture, uevent dump or uevent={...} map use --udev, and --map OLD=NEW to rename its supplies)"},
	{"an empty capture once named line 0",
	 {{"e.txt", ""}},
	 {"--udev", "e.txt"},
	 2,
	 "qe-smart-chg-sim: e.txt: the file is empty"},
	{"a capture compressed in a way not read, once searched for battery lines",
	 {{"c.xz", "\xFD\x37\x7A\x58\x5A\0\0"s + kBattery}}, // xz's magic, "\xFD" "7zXZ\0"
	 {"--healthd", "c.xz"},
	 2,
	 "qe-smart-chg-sim: c.xz: not a text capture (xz-compressed: decompress it first)"},
	{"a scenario is text as it is: gzip's bytes are no step",
	 {{"s.scn", "\x1F\x8B\x08\0load\n"s}},
	 {"s.scn"},
	 2,
	 "s.scn:1: unknown step '\\x1f\\x8b\\x08\\x00load'"},

	// Options.
	{"an empty --udev once ran the demo",
	 {},
	 {"--udev", ""},
	 2,
	 "qe-smart-chg-sim: --udev needs a file name, not an empty one (see --help)"},
	{"an empty --healthd",
	 {},
	 {"--healthd="},
	 2,
	 "qe-smart-chg-sim: --healthd needs a file name, not an empty one (see --help)"},
	{"an empty --world was ignored",
	 {{"h.txt", kBattery}},
	 {"--healthd", "h.txt", "--world", ""},
	 2,
	 "qe-smart-chg-sim: --world needs a file name, not an empty one (see --help)"},
	{"an empty --log meant standard output",
	 {},
	 {"--log", ""},
	 2,
	 "qe-smart-chg-sim: --log needs a file name, not an empty one (see --help)"},
	{"an empty --records",
	 {},
	 {"--records="},
	 2,
	 "qe-smart-chg-sim: --records needs a file name, not an empty one (see --help)"},
	{"--log given twice: the last one once won",
	 {},
	 {"--log", "a.log", "--log=b.log"},
	 2,
	 "qe-smart-chg-sim: --log given twice (see --help)"},
	{"--healthd given twice",
	 {{"h.txt", kBattery}},
	 {"--healthd", "h.txt", "--healthd", "h.txt"},
	 2,
	 "qe-smart-chg-sim: --healthd given twice (see --help)"},
	{"--records - while the log goes to standard output too",
	 {},
	 {"--records", "-"},
	 2,
	 "qe-smart-chg-sim: --records - needs --log FILE: the log goes to standard output (see --help)"},
	{"an empty scenario name once ran the demo",
	 {},
	 {""},
	 2,
	 "qe-smart-chg-sim: an empty scenario file name (the demo runs when none is given) (see --help)"},
	{"a --map name with a control character",
	 {{"h.txt", kBattery}},
	 {"--healthd", "h.txt", "--map", "battery=b\x01"},
	 2,
	 "qe-smart-chg-sim: bad --map 'battery=b\\x01': a supply name holds a control character (see --help)"},
	{"standard input for the capture and the world",
	 {},
	 {"--udev", "-", "--world", "-"},
	 2,
	 "qe-smart-chg-sim: standard input ('-') can be read once only: for the capture or for --world (see --help)"},
	{"--log and --records one file",
	 {},
	 {"--log", "out", "--records", "out"},
	 2,
	 "qe-smart-chg-sim: --records 'out' is the same file as --log (see --help)"},
	{"--log naming the scenario once emptied it",
	 {{"s.scn", "load\n"}},
	 {"s.scn", "--log", "s.scn"},
	 2,
	 "qe-smart-chg-sim: --log 's.scn' is the same file as the scenario (see --help)"},
	{"--records naming the capture",
	 {{"h.txt", kBattery}},
	 {"--healthd", "h.txt", "--records", "h.txt"},
	 2,
	 "qe-smart-chg-sim: --records 'h.txt' is the same file as the capture (see --help)"},
	{"--world naming an output",
	 {{"h.txt", kBattery}, {"w", "bm none\n"}},
	 {"--healthd", "h.txt", "--world", "w", "--log", "w"},
	 2,
	 "qe-smart-chg-sim: --log 'w' is the same file as the --world file (see --help)"},

	// The plot is an output as the others are.
	{"--plot given twice",
	 {},
	 {"--plot", "a.svg", "--plot=b.svg"},
	 2,
	 "qe-smart-chg-sim: --plot given twice (see --help)"},
	{"an empty --plot",
	 {},
	 {"--plot="},
	 2,
	 "qe-smart-chg-sim: --plot needs a file name, not an empty one (see --help)"},
	{"--plot naming the scenario",
	 {{"s.scn", "load\n"}},
	 {"s.scn", "--plot", "s.scn"},
	 2,
	 "qe-smart-chg-sim: --plot 's.scn' is the same file as the scenario (see --help)"},
	{"--plot and --log one file",
	 {},
	 {"--log", "out", "--plot", "out"},
	 2,
	 "qe-smart-chg-sim: --plot 'out' is the same file as --log (see --help)"},
	{"--plot - while the log goes to standard output",
	 {},
	 {"--plot", "-"},
	 2,
	 "qe-smart-chg-sim: --plot - needs --log FILE: the log goes to standard output (see --help)"},
	{"--plot - and --records - both",
	 {},
	 {"--log", "l", "--plot", "-", "--records", "-"},
	 2,
	 "qe-smart-chg-sim: --records - and --plot - cannot both be standard output (see --help)"},
	{"--jobs 0",
	 {},
	 {"--jobs", "0"},
	 2,
	 "qe-smart-chg-sim: bad --jobs '0': want a whole number from 1 to 4096 (see --help)"},
	{"--progress-period not a time",
	 {},
	 {"--progress-period=-1"},
	 2,
	 "qe-smart-chg-sim: bad --progress-period '-1': want seconds, e.g. 0.25 or 250ms (0: at every step) (see "
	 "--help)"},
	{"an empty capture after the first",
	 {{"h.txt", kBattery}},
	 {"--healthd", "h.txt", ""},
	 2,
	 "qe-smart-chg-sim: an empty capture file name (see --help)"},

	// Outputs that cannot be written: exit status 1 and why.
	{"the log on a full disk",
	 {},
	 {"--log", "/dev/full", "--records", "r"},
	 1,
	 "qe-smart-chg-sim: writing the log to /dev/full failed: No space left on device"},
	{"the records on a full disk",
	 {},
	 {"--log", "l", "--records", "/dev/full"},
	 1,
	 "qe-smart-chg-sim: writing the records to /dev/full failed: No space left on device"},
	{"the plot on a full disk",
	 {},
	 {"--log", "l", "--records", "r", "--plot", "/dev/full"},
	 1,
	 "qe-smart-chg-sim: writing the plot to /dev/full failed: No space left on device"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It makes a failure show the row's name, where the default would print the object's raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, EndsWithItsStatusAndMessage)
{
	// Each row gets its own directory, so no file left by one row can affect another. The checks
	// are EXPECT, not ASSERT, so a wrong status does not hide the message or a damaged input.
	const Case &c = GetParam();
	Scratch dir;
	const Result r = run(dir, Invocation{c.files, c.args});
	EXPECT_EQ(r.status, c.status) << r.err;
	// Only the first line is compared, so a row may be followed by further output on standard
	// error.
	EXPECT_EQ(first_line(r.err), c.message);
	// Inputs are never written to.
	for (const File &f : c.files)
		EXPECT_EQ(slurp(dir / f.name), f.content) << f.name;
}

// The instances are numbered by their place in the table, as in
// Sim/BadInput.EndsWithItsStatusAndMessage/0, so inserting a row shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Sim, BadInput, ::testing::ValuesIn(kCases));

// Standard output a full device: the log cannot be written; the run ends
// with status 1 and says so.  Standard output closed by its reader (…|head):
// the run ends quietly after its clean-up, status 141 as other tools, the
// files it writes complete; killed by no signal either way.
TEST(BadOutput, ClosedPipeIsQuietFullDeviceIsExitOne)
{
	Scratch dir;
	Result r = run(dir, Invocation{{}, {"--records", "r"}, Stdout::kFull});
	EXPECT_EQ(r.status, 1);
	// The whole of standard error is compared in this test, not its first line, so an extra
	// message fails it too.
	EXPECT_EQ(r.err, "qe-smart-chg-sim: writing the log to standard output failed: No space left on device\n");
	// Help text is not the log, hence the different wording of the message for the same full
	// device.
	r = run(dir, Invocation{{}, {"--help"}, Stdout::kFull});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qe-smart-chg-sim: writing to standard output failed: No space left on device\n");

	r = run(dir, Invocation{{}, {"--records", "r", "--plot", "p.svg"}, Stdout::kClosedPipe});
	// 141 is 128 + 13, the status a shell reports for a process that SIGPIPE ended. Here the tool
	// has to exit with that number itself: a real death by the signal would not pass WIFEXITED in
	// run().
	EXPECT_EQ(r.status, 141);
	EXPECT_EQ(r.err, "");
	const std::string records = slurp(dir / "r");
	// How far the run gets before it notices the closed pipe is left open, so the records may be
	// empty, but a last line cut short is not accepted. The plot has no such freedom and must
	// reach its closing tag.
	EXPECT_TRUE(records.empty() || records.ends_with("\n")) << records;
	EXPECT_TRUE(slurp(dir / "p.svg").ends_with("</svg>\n"));
	r = run(dir, Invocation{{}, {"--help"}, Stdout::kClosedPipe});
	EXPECT_EQ(r.status, 141);
	EXPECT_EQ(r.err, "");
	// A file's failing write stays an error, told.
	r = run(dir, Invocation{{}, {"--log", "/dev/full", "--records", "-"}, Stdout::kClosedPipe});
	// Both outputs fail here, the log on the full device and the records on the closed pipe. The
	// file's error decides: status 1 with a message, not a quiet 141.
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qe-smart-chg-sim: writing the log to /dev/full failed: No space left on device\n");
}

// Every file of a directory tree, by path: its content, or where it links.
std::map<std::string, std::string> tree_of(const fs::path &root)
{
	std::map<std::string, std::string> files;
	// Directories get no entry of their own, and the iterator does not descend into linked ones.
	for (const auto &e : fs::recursive_directory_iterator(root)) {
		const std::string name = fs::relative(e.path(), root).string();
		// Asked before is_regular_file(), which follows links and would treat a link to a file as
		// that file.
		if (e.is_symlink())
			files[name] = "-> " + fs::read_symlink(e.path()).string();
		else if (e.is_regular_file())
			files[name] = slurp(e.path());
	}
	return files;
}

// A run refused for its outputs opens none of them: every existing file,
// the ones named twice included, stays byte for byte as it was, and no
// file is made.  Each pair of outputs, by one name or two (./F, a link,
// a link to a file not there yet), and the outputs of a run of many.
TEST(BadOutput, RefusedRunLeavesEveryFileAsItWas)
{
	struct Refusal {
		const char *what;
		// The target is stored as the link's text, so it counts from the link's own folder:
		// {"out/h.y", "h.x"} points at out/h.x.
		std::vector<std::pair<const char *, const char *>> links; // link, target
		std::vector<std::string> args;
		// Given without the closing " (see --help)" and line end, which the comparison adds for
		// every row.
		std::string message;
	};
	// The rows depend on the files made in the loop below. In the rows of many captures {name}
	// becomes h and g, so --records out/{name}.y gives out/h.y. Linked to h.x, it meets the log of
	// h.txt itself; linked to g.x, which does not exist yet, it meets the log of g.txt. The row
	// with sub/../new.txt needs the folder sub to exist.
	const Refusal cases[] = {
		{"--log and --records",
		 {},
		 {"--log", "keep.txt", "--records", "keep.txt"},
		 "qe-smart-chg-sim: --records 'keep.txt' is the same file as --log"},
		{"--log and --plot",
		 {},
		 {"--log", "keep.txt", "--plot", "keep.txt"},
		 "qe-smart-chg-sim: --plot 'keep.txt' is the same file as --log"},
		{"--records and --plot",
		 {},
		 {"--log", "other.txt", "--records", "keep.txt", "--plot", "keep.txt"},
		 "qe-smart-chg-sim: --plot 'keep.txt' is the same file as --records"},
		{"F and ./F",
		 {},
		 {"--log", "keep.txt", "--records", "./keep.txt"},
		 "qe-smart-chg-sim: --records './keep.txt' is the same file as --log"},
		{"F and ./F, no file yet",
		 {},
		 {"--log", "new.txt", "--records", "sub/../new.txt"},
		 "qe-smart-chg-sim: --records 'sub/../new.txt' is the same file as --log"},
		{"a link to another output",
		 {{"link.txt", "keep.txt"}},
		 {"--log", "keep.txt", "--plot", "link.txt"},
		 "qe-smart-chg-sim: --plot 'link.txt' is the same file as --log"},
		{"a link to another output not there yet",
		 {{"link.txt", "new.txt"}},
		 {"--log", "link.txt", "--records", "new.txt"},
		 "qe-smart-chg-sim: --records 'new.txt' is the same file as --log"},
		{"a new name, and the same through a link to its folder",
		 {{"outlink", "out"}},
		 {"--log", "out/new.txt", "--records", "outlink/new.txt"},
		 "qe-smart-chg-sim: --records 'outlink/new.txt' is the same file as --log"},
		{"many captures: one's .y a link to its .x",
		 {{"out/h.y", "h.x"}},
		 {"--healthd", "h.txt", "g.txt", "--log", "out/{name}.x", "--records", "out/{name}.y"},
		 "qe-smart-chg-sim: --records of 'h.txt' and --log of 'h.txt' are one file, 'out/h.y'"},
		{"many captures: a link to another's output not there yet",
		 {{"out/h.y", "g.x"}},
		 {"--healthd", "h.txt", "g.txt", "--log", "out/{name}.x", "--records", "out/{name}.y"},
		 "qe-smart-chg-sim: --log of 'g.txt' and --records of 'h.txt' are one file, 'out/g.x'"},
		{"standard input twice, as - and /dev/stdin",
		 {},
		 {"--healthd", "-", "--world", "/dev/stdin", "--log", "keep.txt"},
		 "qe-smart-chg-sim: --world '/dev/stdin' is the capture's stream too: a pipe or terminal can be read "
		 "once only, for the capture or for --world"},
	};
	for (const Refusal &c : cases) {
		SCOPED_TRACE(c.what);
		// A new directory for each row, since the links of one row would change what the names of
		// the next refer to.
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		fs::create_directories(dir / "out");
		fs::create_directories(dir / "sub");
		std::ofstream(dir / "keep.txt") << "kept, byte for byte\n";
		std::ofstream(dir / "other.txt") << "also kept\n";
		std::ofstream(dir / "h.txt") << kBattery;
		std::ofstream(dir / "g.txt") << kBattery;
		std::ofstream(dir / "out/h.x") << "h.x kept\n";
		// Some targets are missing on purpose; a symbolic link can be made without its target.
		for (const auto &[link, target] : c.links)
			fs::create_symlink(target, dir / link);
		// Taken after all the set-up and before the run. The Invocation below carries no files for
		// the same reason: run() would write them after this snapshot.
		const auto before = tree_of(dir.path());
		const Result r = run(dir, Invocation{{}, c.args});
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_EQ(r.err, c.message + " (see --help)\n");
		auto after = tree_of(dir.path());
		// run() itself makes these two captures in the directory, so they are in the second
		// snapshot but not in the first.
		after.erase("stdout");
		after.erase("stderr");
		EXPECT_EQ(after, before);
	}
}

// A disk that fills up in the middle of a line (a file size limit, the
// same short write): the run stops, and the log holds only complete lines,
// the start of what a full run writes.
TEST(BadOutput, FullDiskLeavesCompleteLines)
{
	Scratch dir;
	// The reference for the limited runs below. Comparing against it requires that two runs with
	// the same options write the same log.
	const Result full = run(dir, Invocation{{}, {"--raw", "--log", "full.log", "--records", "full.rec"}});
	ASSERT_EQ(full.status, 0) << full.err;
	const std::string whole = slurp(dir / "full.log");
	// The log must be longer than the largest limit below, or that run would not be cut short. An
	// ASSERT, because the rest would prove nothing.
	ASSERT_GT(whole.size(), 3000u);

	// Two limits cut the log at different places, so the result does not hang on one lucky
	// position. The limit counts for each file separately.
	for (const rlim_t limit : {rlim_t{1000}, rlim_t{3000}}) {
		SCOPED_TRACE(limit);
		const Result r = run(
			dir,
			Invocation{{}, {"--raw", "--log", "part.log", "--records", "part.rec"}, Stdout::kFile, limit});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(first_line(r.err), "qe-smart-chg-sim: writing the log to part.log failed: File too large");
		const std::string part = slurp(dir / "part.log");
		EXPECT_FALSE(part.empty());
		// The log may be shorter than the limit because an unfinished line does not stay: with
		// line ends at bytes 960 and 1040, a limit of 1000 would leave 960.
		EXPECT_LE(part.size(), limit);
		EXPECT_EQ(part.back(), '\n');
		// Compares the first part.size() characters of the full log with the short one; 0 means
		// equal. This catches lines lost or changed in the middle, which the size and the last
		// character would not show.
		EXPECT_EQ(whole.compare(0, part.size(), part), 0) << "not the start of the full log";
	}
}

} // namespace
