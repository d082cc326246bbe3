// SPDX-License-Identifier: GPL-2.0-only
// Capture importers on captures as they come: damaged lines skipped with a
// warning (or the error under --strict), kernel time going back, supplies
// the module does not watch, the read counts, and steps handed out as soon
// as their block has been read.
#include <sim/import/healthd.h>
#include <sim/import/supply_map.h>
#include <sim/import/udev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <streambuf>

namespace qe::sim {
namespace {

// Picks the source that make_source builds. It also settles how expected messages begin, as a udev
// source is told its file is "cap.txt" and a healthd source "log.txt".
enum class Importer { kUdev, kHealthd };

// Hides the concrete source behind StepSource so that one loop can drive either importer. The
// stream and the diagnostics are passed by reference and used while next() runs, so the caller
// must keep both alive as long as it pulls steps. The map is handed over by move.
std::unique_ptr<StepSource> make_source(Importer importer, std::istream &in, SupplyMap map, Diagnostics &diag)
{
	if (importer == Importer::kUdev)
		return std::make_unique<UdevSource>(in, "cap.txt", std::move(map), diag);
	return std::make_unique<HealthdSource>(in, "log.txt", std::move(map), diag);
}

// "3 s change usb @5": a step's time, kind, supply and line.
std::string brief(const Step &s)
{
	// Load and unload steps belong to the module and not to a supply, so no supply is shown. A
	// step of a new boot reads "200 s unload (new boot) @3", which is how the tests tell it from a
	// plain load.
	if (s.kind == StepKind::kUnload || s.kind == StepKind::kLoad)
		return format_seconds(s.time_ns) + (s.kind == StepKind::kLoad ? " load" : " unload") +
		       (s.reboot ? " (new boot)" : "") + " @" + std::to_string(s.line);
	// Whatever is not a load, an unload or a set is shown as a change. The properties are left
	// out, so a test that cares about values has to read the Step itself.
	return format_seconds(s.time_ns) + (s.kind == StepKind::kSet ? " set " : " change ") + s.supply + " @" +
	       std::to_string(s.line);
}

// What a source made of a capture: its steps, the warnings (each with the
// number of steps handed out before it), the error that ended it, if any,
// and its counts.
struct Replay {
	// The text of brief() for each step, in the order handed out. Steps that came before an error
	// stay here.
	std::vector<std::string> steps;
	// Runs parallel to warned_after: entry i of both belongs to the same warning.
	std::vector<std::string> warnings;
	// The size of steps at the moment of the warning. A warning told inside the next() call that
	// yields the third step is recorded as 2, because that step has not been stored yet.
	std::vector<std::size_t> warned_after;
	// The message of the InputError, or empty when the source ran to its end. Tests compare it
	// with "" to ask for a whole replay.
	std::string error;
	ReadCounts counts;
};

// Builds a source over the text, pulls steps until next() returns false or throws, and gathers
// what came out. An error is returned as data and not as a test failure, so that the strict cases
// can compare its words.
Replay replay(Importer importer, const std::string &text, Strictness strictness,
	      const std::vector<const char *> &renames = {})
{
	Replay r;
	// The callback writes into r while the source is being pulled, so r has to be declared before
	// the diagnostics and the source that use it.
	Diagnostics diag(strictness, [&r](const std::string &line) {
		r.warnings.push_back(line);
		r.warned_after.push_back(r.steps.size());
	});
	SupplyMap map;
	// EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
	// compile in a function that returns one. A refused rename fails the test and the replay goes
	// on.
	for (const char *rename : renames)
		EXPECT_TRUE(map.add(rename)) << rename;
	std::istringstream in(text);
	const auto source = make_source(importer, in, std::move(map), diag);
	// InputError alone is caught, as it is the expected end of a refused capture. Another
	// exception passes through and fails the test.
	try {
		// One Step is reused for every call, so what is to be kept must be copied out before the
		// next one. brief() does so by making a string.
		Step step;
		while (source->next(step))
			r.steps.push_back(brief(step));
	} catch (const InputError &e) {
		r.error = e.what();
	}
	// Read after the try block so that a capture that ended in an error has its counts reported as
	// well.
	r.counts = source->counts();
	return r;
}

// One damaged record between two good ones: lenient, the warning and the
// good records' steps (the damaged record leaves nothing behind: no step,
// no charger state, no time); strict, the error, the same words.
struct DamageCase {
	// Becomes the last part of the test's name, so it must be unique in the list and made of
	// letters, digits or underscores. GoogleTest refuses other names.
	const char *name;
	Importer importer;
	// The whole text: the damaged record together with the sound ones around it. Line numbers in
	// the expectations count from its first line.
	std::string capture;
	std::vector<std::string> steps;
	// The one warning of the lenient run, whole. It differs from error by the "skipped: " after
	// the file and line.
	std::string warning;
	std::string error;
};

// An empty chg= means no charger, so this line gives two steps, the set of primary_chg and the
// battery's change. Its kernel time of 1 s and that of kHealthd3 leave 2 s free for a damaged line
// between them.
const std::string kHealthd1 = "[    1.000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n";
// With chg=u the charger appears, so this line gives three steps: the set, the change of usb and
// the change of battery.
const std::string kHealthd3 = "[    3.000000] healthd: battery l=52 v=3800 t=25.0 h=2 st=3 chg=u\n";
const std::vector<std::string> kHealthdSteps = {
	"1 s set primary_chg @1", "1 s change battery @1", // the damaged line's chg=u changed nothing:
	"3 s set primary_chg @3", "3 s change usb @3",	   // the charger comes with the third line
	"3 s change battery @3",
};
const std::string kBlock1 = "KERNEL[1.000000] change   /d/power_supply/battery (power_supply)\n"
			    "POWER_SUPPLY_TEMP=250\n"
			    "\n";
// Has no blank line at its end: as the last block it is closed by the end of the input. A test
// that puts something after it has to add the blank line itself.
const std::string kBlock3 = "KERNEL[3.000000] change   /d/power_supply/battery (power_supply)\n"
			    "POWER_SUPPLY_TEMP=260\n";
// These maps carry a wall clock and no kernel time. The first such line replays at 1 s and later
// ones by their distance from it, so 03:04:05 and 03:04:07 come out as 1 s and 3 s in kMapSteps.
const std::string kMap1 = "01-02 03:04:05.000 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=battery, "
			  "POWER_SUPPLY_TEMP=250}\n";
const std::string kMap3 = "01-02 03:04:07.000 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=battery, "
			  "POWER_SUPPLY_TEMP=260}\n";
const std::vector<std::string> kMapSteps = {"1 s change battery @1", "3 s change battery @3"};

// Carries the case and no state of its own. The parameterised tests run under the name
// Captures/DamagedRecord, while the plain TESTs below that share the suite's name do not use this
// fixture.
class DamagedRecord : public ::testing::TestWithParam<DamageCase> {};

// Replays the same text twice, once in each mode, so that a change to the wording or to the
// skipping of one mode shows against the other.
TEST_P(DamagedRecord, LenientSkipsItStrictStops)
{
	const DamageCase &c = GetParam();
	const Replay lenient = replay(c.importer, c.capture, Strictness::kLenient);
	EXPECT_EQ(lenient.error, "");
	EXPECT_EQ(lenient.steps, c.steps);
	// The whole list is compared, so a second warning about the same record, for instance for a
	// later property of a block already dropped, fails the case.
	EXPECT_EQ(lenient.warnings, std::vector<std::string>{c.warning});
	// Counts the damaged line and not the lines dropped with it. In the case with
	// POWER_SUPPLY_TEMP=hot a header and three properties are lost, and the count is still 1.
	EXPECT_EQ(lenient.counts.lines_skipped, 1u);

	const Replay strict = replay(c.importer, c.capture, Strictness::kStrict);
	EXPECT_EQ(strict.error, c.error);
	// Under strict the damage is thrown and must not be told as a warning as well, or the user
	// would read it twice.
	EXPECT_EQ(strict.warnings, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
	Captures, DamagedRecord,
	::testing::Values(
		DamageCase{"BatteryLineWithoutLevel", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery v=3800 t=25.0 h=2 st=3 chg=u\n" + kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: battery line without l=", "log.txt:2: battery line without l="},
		DamageCase{"BatteryLineCutShort", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery l=51 v=38\n" + kHealthd3, kHealthdSteps,
			   "log.txt:2: skipped: battery line without t=", "log.txt:2: battery line without t="},
		DamageCase{"BatteryFieldThatDoesNotRead", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery l=5x v=3800 t=25.0 h=2 st=3 chg=u\n" + kHealthd3,
			   kHealthdSteps, "log.txt:2: skipped: bad l=5x in battery line: want an integer",
			   "log.txt:2: bad l=5x in battery line: want an integer"},
		DamageCase{"BatteryIntegerPastItsRange", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery l=2147483648 v=3800 t=25.0 h=2 st=3 chg=u\n" +
				   kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: bad l=2147483648 in battery line: out of range (-2147483648 to "
			   "2147483647)",
			   "log.txt:2: bad l=2147483648 in battery line: out of range (-2147483648 to 2147483647)"},
		DamageCase{"BatteryLineWithATimeNotRead", Importer::kHealthd,
			   kHealthd1 + "2027/01/03 10:00:00 healthd: battery l=51 v=3800 t=25.0 h=2 st=3 chg=u\n" +
				   kHealthd3,
			   kHealthdSteps, "log.txt:2: skipped: battery line carries no time the reader can read",
			   "log.txt:2: battery line carries no time the reader can read"},
		DamageCase{"BatteryLineWithNoTimeAmongTimedOnes", Importer::kHealthd,
			   kHealthd1 + "healthd: battery l=51 v=3800 t=25.0 h=2 st=3 chg=u\n" + kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: battery line carries no time, unlike the battery lines before it",
			   "log.txt:2: battery line carries no time, unlike the battery lines before it"},
		DamageCase{"BatteryStatusOutOfRange", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery l=51 v=3800 t=25.0 h=2 st=9 chg=u\n" + kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: bad st=9 in battery line: want 1 to 5 (unknown, charging, "
			   "discharging, not charging, full)",
			   "log.txt:2: bad st=9 in battery line: want 1 to 5 (unknown, charging, discharging, not "
			   "charging, full)"},
		DamageCase{"KernelTimestampPastTheClock", Importer::kHealthd,
			   kHealthd1 +
				   "[99999999999999999999.000000] healthd: battery l=51 v=3800 t=25.0 h=2 st=3 "
				   "chg=u\n" +
				   kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: kernel timestamp '99999999999999999999.000000' is past the clock's "
			   "range (9223372036.854775807 s)",
			   "log.txt:2: kernel timestamp '99999999999999999999.000000' is past the clock's range "
			   "(9223372036.854775807 s)"},
		DamageCase{"DateThatIsNone", Importer::kHealthd,
			   kHealthd1 +
				   "04-31 10:00:00.000  1  1 W healthd : battery l=51 v=3800 t=25.0 h=2 st=3 chg=u\n" +
				   kHealthd3,
			   kHealthdSteps,
			   "log.txt:2: skipped: date and time '04-31 10:00:00' is none: a field out of range",
			   "log.txt:2: date and time '04-31 10:00:00' is none: a field out of range"},
		DamageCase{"LongFormatHeaderWithADateThatIsNone",
			   Importer::kHealthd,
			   kHealthd1 +
				   "[ 02-30 10:00:00.000   500:  510 W/healthd ]\n"
				   "battery l=51 v=3800 t=25.0 h=2 st=3 chg=u\n"
				   "\n" +
				   kHealthd3,
			   {"1 s set primary_chg @1", "1 s change battery @1", "3 s set primary_chg @5",
			    "3 s change usb @5", "3 s change battery @5"},
			   "log.txt:2: skipped: date and time '02-30 10:00:00' is none: a field out of range",
			   "log.txt:2: date and time '02-30 10:00:00' is none: a field out of range"},
		DamageCase{"UdevPropertyThatDoesNotReadSkipsItsBlock",
			   Importer::kUdev,
			   kBlock1 +
				   "KERNEL[2.000000] change   /d/power_supply/usb (power_supply)\n"
				   "POWER_SUPPLY_ONLINE=1\n"
				   "POWER_SUPPLY_TEMP=hot\n"
				   "POWER_SUPPLY_CAPACITY=5\n"
				   "\n" +
				   kBlock3,
			   {"1 s change battery @1", "3 s change battery @9"},
			   "cap.txt:6: skipped: bad value 'hot' for POWER_SUPPLY_TEMP: want a 32-bit signed integer",
			   "cap.txt:6: bad value 'hot' for POWER_SUPPLY_TEMP: want a 32-bit signed integer"},
		DamageCase{"UdevHeaderThatDoesNotReadSkipsItsBlock",
			   Importer::kUdev,
			   kBlock1 +
				   "KERNEL[2.000000 change   /d/power_supply/usb (power_supply)\n"
				   "POWER_SUPPLY_ONLINE=1\n"
				   "\n" +
				   kBlock3,
			   {"1 s change battery @1", "3 s change battery @7"},
			   "cap.txt:4: skipped: udev header without the ']' after its timestamp",
			   "cap.txt:4: udev header without the ']' after its timestamp"},
		DamageCase{"UdevHeaderPastTheClock",
			   Importer::kUdev,
			   kBlock1 +
				   "KERNEL[99999999999999999999.0] change   /d/power_supply/usb (power_supply)\n"
				   "POWER_SUPPLY_ONLINE=1\n" +
				   kBlock3,
			   {"1 s change battery @1", "3 s change battery @6"},
			   "cap.txt:4: skipped: udev header timestamp '99999999999999999999.0' is past the clock's "
			   "range (9223372036.854775807 s)",
			   "cap.txt:4: udev header timestamp '99999999999999999999.0' is past the clock's range "
			   "(9223372036.854775807 s)"},
		DamageCase{"UdevBlockWithoutAName",
			   Importer::kUdev,
			   kBlock1 + "KERNEL[2.000000] change   / (power_supply)\n\n" + kBlock3,
			   {"1 s change battery @1", "3 s change battery @6"},
			   "cap.txt:4: skipped: power_supply block without POWER_SUPPLY_NAME or device path",
			   "cap.txt:4: power_supply block without POWER_SUPPLY_NAME or device path"},
		DamageCase{"DumpPropertyOutsideASupplyIsThatLine",
			   Importer::kUdev,
			   "POWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=250\n\nPOWER_SUPPLY_ONLINE=1\n"
			   "POWER_SUPPLY_NAME=usb\nPOWER_SUPPLY_ONLINE=0\n",
			   {"1 s change battery @1", "1 s change usb @5"},
			   "cap.txt:4: skipped: POWER_SUPPLY_ONLINE outside a supply: each supply of a uevent dump "
			   "starts with POWER_SUPPLY_NAME=",
			   "cap.txt:4: POWER_SUPPLY_ONLINE outside a supply: each supply of a uevent dump starts with "
			   "POWER_SUPPLY_NAME="},
		DamageCase{"DumpPropertyBeforeTheFirstSupply",
			   Importer::kUdev,
			   "cat uevent\nPOWER_SUPPLY_ONLINE=1\nPOWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=250\n",
			   {"1 s change battery @3"},
			   "cap.txt:2: skipped: POWER_SUPPLY_ONLINE outside a supply: each supply of a uevent dump "
			   "starts with POWER_SUPPLY_NAME=",
			   "cap.txt:2: POWER_SUPPLY_ONLINE outside a supply: each supply of a uevent dump starts with "
			   "POWER_SUPPLY_NAME="},
		DamageCase{"DumpValueThatDoesNotReadSkipsItsSupply",
			   Importer::kUdev,
			   "POWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=250\n\n"
			   "POWER_SUPPLY_NAME=usb\nPOWER_SUPPLY_STATUS=Resting\nPOWER_SUPPLY_ONLINE=1\n\n"
			   "POWER_SUPPLY_NAME=bms\nPOWER_SUPPLY_TEMP=1\n",
			   {"1 s change battery @1", "1 s change bms @8"},
			   "cap.txt:5: skipped: bad value 'Resting' for POWER_SUPPLY_STATUS: want Unknown, Charging, "
			   "Discharging, Not charging, Full or an integer",
			   "cap.txt:5: bad value 'Resting' for POWER_SUPPLY_STATUS: want Unknown, Charging, "
			   "Discharging, Not charging, Full or an integer"},
		DamageCase{"BatteryLinePastTheLimit", Importer::kHealthd,
			   kHealthd1 + "[    2.000000] healthd: battery l=51" + std::string(kMaxLineBytes, ' ') + "\n" +
				   kHealthd3,
			   kHealthdSteps, "log.txt:2: skipped: line longer than 1048576 bytes",
			   "log.txt:2: line longer than 1048576 bytes"},
		DamageCase{"UdevLinePastTheLimitSkipsItsBlock",
			   Importer::kUdev,
			   kBlock1 +
				   "KERNEL[2.000000] change   /d/power_supply/usb (power_supply)\n"
				   "POWER_SUPPLY_ONLINE=1\n"
				   "POWER_SUPPLY_TEMP=" +
				   std::string(kMaxLineBytes, '1') + "\nPOWER_SUPPLY_CAPACITY=5\n\n" + kBlock3,
			   {"1 s change battery @1", "3 s change battery @9"},
			   "cap.txt:6: skipped: line longer than 1048576 bytes",
			   "cap.txt:6: line longer than 1048576 bytes"},
		DamageCase{"DumpLinePastTheLimitBeforeTheFirstSupply",
			   Importer::kUdev,
			   std::string(kMaxLineBytes + 1, 'x') + "\nPOWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=250\n",
			   {"1 s change battery @2"},
			   "cap.txt:1: skipped: line longer than 1048576 bytes",
			   "cap.txt:1: line longer than 1048576 bytes"},
		DamageCase{"MapLinePastTheLimit", Importer::kUdev,
			   kMap1 + "x uevent={POWER_SUPPLY_NAME=usb" + std::string(kMaxLineBytes, ',') + "}\n" + kMap3,
			   kMapSteps, "cap.txt:2: skipped: line longer than 1048576 bytes",
			   "cap.txt:2: line longer than 1048576 bytes"},
		DamageCase{"MapWithoutItsBrace", Importer::kUdev,
			   kMap1 + "x uevent={POWER_SUPPLY_NAME=usb, POWER_SUPPLY_ONLINE=1\n" + kMap3, kMapSteps,
			   "cap.txt:2: skipped: uevent={ map without its closing '}'",
			   "cap.txt:2: uevent={ map without its closing '}'"},
		DamageCase{"MapEntryThatIsNoAssignment", Importer::kUdev,
			   kMap1 + "x uevent={POWER_SUPPLY_NAME=usb, junk}\n" + kMap3, kMapSteps,
			   "cap.txt:2: skipped: bad uevent map entry 'junk': want KEY=VALUE",
			   "cap.txt:2: bad uevent map entry 'junk': want KEY=VALUE"},
		DamageCase{"MapValueThatDoesNotRead", Importer::kUdev,
			   kMap1 + "x uevent={POWER_SUPPLY_NAME=usb, POWER_SUPPLY_ONLINE=on}\n" + kMap3, kMapSteps,
			   "cap.txt:2: skipped: bad value 'on' for POWER_SUPPLY_ONLINE: want a 32-bit signed integer",
			   "cap.txt:2: bad value 'on' for POWER_SUPPLY_ONLINE: want a 32-bit signed integer"},
		DamageCase{"MapDateThatIsNone", Importer::kUdev,
			   kMap1 + "13-45 10:00:00.000 I x: uevent={POWER_SUPPLY_NAME=usb}\n" + kMap3, kMapSteps,
			   "cap.txt:2: skipped: date and time '13-45 10:00:00' is none: a field out of range",
			   "cap.txt:2: date and time '13-45 10:00:00' is none: a field out of range"}),
	[](const auto &tp) { return std::string(tp.param.name); });

// An input that never ends its line is read past without being kept: the
// reader takes what follows it.
class EndlessLine : public std::streambuf {
public:
	// Serves the given number of 'x' bytes and then the text in after, which must not be empty,
	// since underflow reads its first byte.
	EndlessLine(std::size_t bytes, std::string after) : left_(bytes), after_(std::move(after)) {}

protected:
	// The stream calls this when its window is used up. Each call puts a new window in place of
	// the old one: first chunks of 'x', then after_ once, then the end of input.
	int_type underflow() override
	{
		if (left_ > 0) {
			// The last chunk may be shorter than the buffer, so that exactly the requested number
			// of bytes is served. The same 4096 bytes are refilled each time, so the test does not
			// hold the long line in memory either.
			const std::size_t n = std::min(left_, sizeof chunk_);
			std::fill_n(chunk_, n, 'x');
			left_ -= n;
			setg(chunk_, chunk_, chunk_ + n);
		} else if (!after_done_) {
			// Set so that the next call reports the end. Without it the same text would be served
			// again and again.
			after_done_ = true;
			setg(after_.data(), after_.data(), after_.data() + after_.size());
		} else {
			return traits_type::eof();
		}
		// to_int_type keeps a byte such as 0xFF from being taken for the end-of-input value, which
		// a plain conversion of a signed char could do.
		return traits_type::to_int_type(*gptr());
	}

private:
	// Bytes of 'x' still to be served. It counts down to zero and does not rise again.
	std::size_t left_;
	// Owned by the buffer because setg points the stream straight into it. It must not be changed
	// once it is being read.
	std::string after_;
	bool after_done_ = false;
	char chunk_[4096];
};

TEST(DamagedRecord, LineManyTimesPastTheLimitIsReadPast)
{
	for (const Importer importer : {Importer::kHealthd, Importer::kUdev}) {
		EndlessLine buf(16 * kMaxLineBytes, "\n" + (importer == Importer::kHealthd ? kHealthd3 : kBlock3));
		std::istream in(&buf);
		std::vector<std::string> warnings;
		Diagnostics diag(Strictness::kLenient, [&](const std::string &w) { warnings.push_back(w); });
		const auto source = make_source(importer, in, SupplyMap{}, diag);
		std::vector<std::string> steps;
		Step step;
		while (source->next(step))
			steps.push_back(brief(step));
		// Fatal, because back() on an empty vector is undefined. The same holds for the check of
		// warnings before front().
		ASSERT_FALSE(steps.empty());
		// The time is 3 s although this is the first record that replays: a kernel time is taken
		// as it stands and is not moved to 1 s as a first wall-clock time is.
		EXPECT_EQ(steps.back(), "3 s change battery @2");
		ASSERT_FALSE(warnings.empty());
		// Compares the end of the message, as its beginning is "log.txt" for one importer and
		// "cap.txt" for the other.
		EXPECT_TRUE(warnings.front().ends_with(":1: skipped: line longer than 1048576 bytes"))
			<< warnings.front();
		EXPECT_EQ(source->counts().lines_skipped, 1u);
	}
}

// A UTF-8 byte-order mark before the first line changes nothing.
TEST(CaptureText, ByteOrderMarkAtTheStartIsIgnored)
{
	// Stamped with a wall clock, where kHealthd1 and kHealthd3 carry kernel times, so the mark is
	// tried before both kinds of stamp.
	const std::string logcat =
		"01-01 08:00:22.000   324   324 W healthd : battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n"
		"01-01 08:00:52.000   324   324 W healthd : battery l=51 v=3800 t=25.0 h=2 st=3 chg=\n";
	const std::string monitor = "KERNEL[5.000000] change   /d/power_supply/battery (power_supply)\n"
				    "POWER_SUPPLY_TEMP=250\n\n" +
				    kBlock3;
	const std::string dump = "POWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=250\n";
	// One capture for each shape of input: two kinds of battery line, monitor blocks, a dump and
	// uevent maps. In all of them the first line matters, so a mark taken for text would change
	// the result.
	const struct {
		Importer importer;
		std::string capture;
	} cases[] = {{Importer::kHealthd, logcat},
		     {Importer::kHealthd, kHealthd1 + kHealthd3},
		     {Importer::kUdev, monitor},
		     {Importer::kUdev, dump},
		     {Importer::kUdev, kMap1 + kMap3}};
	for (const auto &c : cases) {
		// The unmarked run is the reference. It is checked to be free of errors and not empty, as
		// otherwise two runs that both replay nothing would agree and the test would pass.
		const Replay plain = replay(c.importer, c.capture, Strictness::kStrict);
		// Strict, so that a first line spoilt by the three bytes would end in an error and not in
		// a skipped line.
		const Replay marked = replay(c.importer, "\xEF\xBB\xBF" + c.capture, Strictness::kStrict);
		EXPECT_EQ(plain.error, "") << c.capture;
		EXPECT_FALSE(plain.steps.empty()) << c.capture;
		EXPECT_EQ(marked.steps, plain.steps) << c.capture;
		EXPECT_EQ(marked.warnings, plain.warnings) << c.capture;
		EXPECT_EQ(marked.error, plain.error) << c.capture;
	}
}

// A battery line that reads but says something twice, or a charger the
// reader does not know: replayed, with a warning naming it, counted.
TEST(CaptureWarnings, BatteryLinesThatReadWithAWarning)
{
	struct Case {
		const char *name;
		std::string line;
		// Lists the properties in the order the step holds them. "none" stands for a property
		// present without a value, as cycle_count is when the line has no cc=.
		std::string battery; // the line's battery step
		// All warnings of the line, in order. Empty means that the line must pass without a word.
		std::vector<std::string> warnings;
	};
	const std::string at2 = "[    2.000000] healthd: battery ";
	// The values show the conversions: v=3800 becomes voltage_now=3800000, t=25.0 becomes
	// temp=250, and st= comes out one lower, st=3 as status=2 and st=2 as status=1. In the first
	// case l=52 is dropped and capacity stays 51. In the volts case v=4 gets the same factor and
	// gives 4000: it is told but not corrected.
	const Case cases[] = {
		{"a field twice: the first counts",
		 at2 + "l=51 v=3800 l=52 t=25.0 h=2 st=3 chg=u",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=2 cycle_count=none @2",
		 {"log.txt:2: warning: battery line gives l= twice (l=51, then l=52): the first one is replayed"}},
		{"two fields twice, the second copy not read",
		 at2 + "l=51 v=3800 t=25.0 t=bad st=3 st=4 chg=u",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=2 cycle_count=none @2",
		 {"log.txt:2: warning: battery line gives t= twice (t=25.0, then t=bad): the first one is replayed",
		  "log.txt:2: warning: battery line gives st= twice (st=3, then st=4): the first one is replayed"}},
		{"an unknown charger letter",
		 at2 + "l=51 v=3800 t=25.0 h=2 st=2 chg=ux",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=1 cycle_count=none @2",
		 {"log.txt:2: warning: chg=ux holds a charger letter the reader does not know, 'x' (a, u, w or d): "
		  "taken as a charger present"}},
		{"unknown letters, each named once",
		 at2 + "l=51 v=3800 t=25.0 h=2 st=2 chg=qqz",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=1 cycle_count=none @2",
		 {"log.txt:2: warning: chg=qqz holds charger letters the reader does not know, 'qz' (a, u, w or d): "
		  "taken as a charger present"}},
		{"a capacity no battery gives: replayed as logged",
		 at2 + "l=150 v=3800 t=25.0 h=2 st=2 chg=u",
		 "2 s change battery capacity=150 voltage_now=3800000 temp=250 status=1 cycle_count=none @2",
		 {"log.txt:2: warning: l=150 is a capacity no battery gives (0 to 100 %, or -1 while unknown): "
		  "replayed as logged"}},
		{"a voltage no battery gives (volts, not millivolts): replayed as logged",
		 at2 + "l=98 v=4 t=25.0 h=2 st=2 chg=u",
		 "2 s change battery capacity=98 voltage_now=4000 temp=250 status=1 cycle_count=none @2",
		 {"log.txt:2: warning: v=4 is a voltage no battery gives (2500 to 20000 mV): replayed as logged"}},
		{"the capacity the daemon logs while it does not know it, and a two-cell pack's voltage: no warning",
		 at2 + "l=-1 v=7300 t=25.0 h=2 st=2 chg=u",
		 "2 s change battery capacity=-1 voltage_now=7300000 temp=250 status=1 cycle_count=none @2",
		 {}},
		{"a current that does not read: not drawn, the line replayed all the same",
		 at2 + "l=51 v=3800 t=25.0 h=2 st=3 c=-12x chg=u",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=2 cycle_count=none @2",
		 {"log.txt:2: warning: bad c=-12x in battery line: want an integer; the current is not drawn, the "
		  "line is replayed"}},
		{"every known letter, and a second chg= among the vendor's fields after it",
		 at2 + "l=51 v=3800 t=25.0 h=2 st=2 chg=auwd chg=x l=7",
		 "2 s change battery capacity=51 voltage_now=3800000 temp=250 status=1 cycle_count=none @2",
		 {}},
	};
	for (const Case &c : cases) {
		// Strict on purpose: a warning of this kind is not damage, so even here the line must
		// replay and error must stay empty.
		Replay r = replay(Importer::kHealthd, kHealthd1 + c.line + "\n", Strictness::kStrict);
		EXPECT_EQ(r.error, "") << c.name;
		EXPECT_EQ(r.warnings, c.warnings) << c.name;
		// Counts lines and not messages: the line that gives both t= and st= twice has two
		// warnings and still counts as 1.
		EXPECT_EQ(r.counts.lines_warned, c.warnings.empty() ? 0u : 1u) << c.name;
		EXPECT_EQ(r.counts.lines_skipped, 0u) << c.name;
		// A second run over the same text, because Replay keeps the short form of each step and
		// this check needs the properties. Its warnings are thrown away, having been compared
		// above.
		std::istringstream in(kHealthd1 + c.line + "\n");
		Diagnostics diag(Strictness::kStrict, [](const std::string &) {});
		HealthdSource source(in, "log.txt", SupplyMap{}, diag);
		std::string last;
		Step step;
		while (source.next(step))
			if (step.supply == "battery" && step.line == 2) {
				last = format_seconds(step.time_ns) + " change battery";
				for (const PropValue &pv : step.props)
					last += std::string(" ") + prop_sysfs_name(pv.prop) + "=" +
						(pv.value ? std::to_string(*pv.value) : "none");
				last += " @2";
			}
		EXPECT_EQ(last, c.battery) << c.name;
	}
}

// The one-pass reader of a sound battery line takes a body only where the
// general reading gives the same fields and says nothing; every other body
// is left to it.  Each body is read from a buffer of its exact length, so
// a read past its end shows under the sanitizers; the lengths try the
// reader's bounds: 9 digits and 10, a value's 8-byte window exactly
// filled and one byte short, the 4-byte "chg=" at the very end.
TEST(BatteryFields, OnePassReadsOnlyWhatTheGeneralReadingReadsTheSame)
{
	// Every field but l=, with an empty chg= at the very end. A case can therefore add "u" to give
	// a charger, or cut the last four bytes to take chg= away.
	const std::string sound = "v=3880 t=25.3 h=2 st=3 c=-100 fc=3000000 cc=1 chg=";
	struct Case {
		std::string body;
		// False does not mean that the body is bad, just that the one-pass reader must decline it.
		// A t= of -214748364.8 would fit 32 bits as tenths and is declined all the same.
		bool one_pass; // taken by the one-pass reader
	};
	// The edges follow from the numbers. t=214748364.7 is 2147483647 tenths, the largest 32-bit
	// value, and .8 is one more. l=123456789 has nine digits and is taken, while l=0000000001 has
	// ten and is declined although its value is 1. In "cc=12 chg=" seven bytes remain from the
	// value to the end, and in "cc=123 chg=" eight.
	const Case cases[] = {
		{"l=60 " + sound, true},
		{"l=-1\tv=7300  t=-5 st=5 chg=auwd chg=x l=9", true}, // no c=, cc=; vendor text after chg=
		{"st=2 chg= l=1 v=1 t=1", false},		      // chg= before the fields
		{"x y=1 ==2 ll=3 l= lx=4 c l=1 v=2 t=3 st=4 chgx=5 xchg=6 chg=u", false}, // l= empty
		{"x y=1 ==2 ll=3 lx=4 c l=1 v=2 t=3 st=4 chgx=5 xchg=6 chg=u", true},
		{"l=60 " + sound.substr(0, sound.size() - 4), false}, // no chg=
		{"l=60 " + sound + "u", true},
		{"l=60 v=1 t=1 st=1 chg", false},
		{"l=60 l=61 " + sound, false}, // a field twice
		{"l=60 c=1 " + sound, false},
		{"l=+60 " + sound, true}, // signs
		{"l=-60 " + sound, true},
		{"l=- " + sound, false},
		{"l=+-6 " + sound, false},
		{"l=60 v=3880 t=+25.3 st=3 chg=", false},
		{"l=60 v=3880 t=-25.3 st=3 chg=", true},
		{"l=60 v=3880 t=25 st=3 chg=", true}, // t='s decimal
		{"l=60 v=3880 t=25. st=3 chg=", false},
		{"l=60 v=3880 t=25.34 st=3 chg=", false},
		{"l=60 v=3880 t=.5 st=3 chg=", false},
		{"l=60 v=3880 t=25.x st=3 chg=", false},
		{"l=60 v=3880 t=214748364.7 st=3 chg=", true}, // t= at 32 bits' edge
		{"l=60 v=3880 t=214748364.8 st=3 chg=", false},
		{"l=60 v=3880 t=-214748364.8 st=3 chg=", false},
		{"l=60 v=3880 t=2147483640 st=3 chg=", false},
		{"l=12345678 " + sound, true}, // the window's 8 digits, then one past it, then two
		{"l=123456789 " + sound, true},
		{"l=1234567890 " + sound, false},
		{"l=0000000001 " + sound, false},
		{"l=2147483648 " + sound, false},
		{"l=60x " + sound, false}, // trailing bytes, the bytes beside the digits among them
		{"l=6:0 " + sound, false},
		{"l=6/0 " + sound, false},
		{"l=6\xfa"
		 "0 " + sound,
		 false},
		{"l=6\xff"
		 "9 " + sound,
		 false},
		{"l=6=0 " + sound, false},
		{"l=60" + std::string(1, '\0') + " " + sound, false},
		{"l=1 v=2 t=3 st=4 cc=12 chg=", true},	// 7 bytes from the value to the end
		{"l=1 v=2 t=3 st=4 cc=123 chg=", true}, // 8
		{"l=1 v=2 t=3 st=4 cc=1x3 chg=", false},
		{"l=1 v=2 t=3 st=4 cc=1x chg=", false},
		{"l=1 v=2 t=3 st=4 cc=123456789 chg=", true},
		{"l=1 v=2 t=3 st=4 cc=12345678x chg=", false},
		{"l=1 v=2 t=3 st=4 c=1x", false},
		{"l=1 v=2 t=3 st=4 chg=", true}, // "chg=" ends the body
		{"l=1 v=2 t=3 st=4 ch=", false},
		{"l=1 v=2 t=3 st=4", false},
		{"l=1", false},
		// Vendor words read past eight bytes at a time: 7, 8 and 9 bytes
		// from the word to the end, a word ending at the window's last
		// byte, and bytes below '!' that are not blanks inside a word.
		{"l=1 v=2 t=3 st=4 chg= ab=cd", true},
		{"l=1 v=2 t=3 st=4 abc=defg chg=", true},
		{"l=1 v=2 t=3 st=4 fc=30000 chg=", true},
		{"l=1 v=2 t=3 st=4 fc=300000 chg=", true},
		{"l=1 v=2 t=3 st=4 fc=3000000 chg=u", true},
		{"l=1 v=2 t=3 st=4 x=1" + std::string(1, '\0') + "l=5 chg=", true},
		{"l=1 v=2 t=3 st=4 x=1\nst=5 chg=", true},
		{"l=1 v=2 t=3 st=4 x=1\x1fst=5\x01c=7 chg=", true},
		{"fc=1234567\nl=1 v=2 t=3 st=4 chg=", false},
		{"fc=123456\tl=1 v=2 t=3 st=4 chg=", true},
	};
	for (const Case &c : cases) {
		// A copy of exactly the body's length. Reading from the std::string itself would hide an
		// overrun of one byte, since a terminating NUL follows its text.
		const std::vector<char> bytes(c.body.begin(), c.body.end());
		const std::string_view body(bytes.data(), bytes.size());
		BatteryFields fast;
		const bool took = read_sound_battery_fields(body, &fast);
		// Both directions matter: taking a body it should decline can give other fields than the
		// general reading, and declining a sound one gives up the fast path unnoticed.
		EXPECT_EQ(took, c.one_pass) << c.body;
		// A declined body is not compared further, and nothing is asked of what fast holds then. A
		// caller must not use the fields after false.
		if (!took)
			continue;
		BatteryFields general;
		std::vector<std::string> notes;
		// The general reader returns its error as text, empty on success, and puts its remarks
		// into notes. Both must be empty, because the one-pass reader has no way to pass a remark
		// on.
		EXPECT_EQ(read_battery_fields(body, &general, &notes), "") << c.body;
		EXPECT_EQ(notes, std::vector<std::string>{}) << c.body;
		EXPECT_EQ(fast.level, general.level) << c.body;
		EXPECT_EQ(fast.mv, general.mv) << c.body;
		EXPECT_EQ(fast.temp_dC, general.temp_dC) << c.body;
		EXPECT_EQ(fast.st, general.st) << c.body;
		EXPECT_EQ(fast.cycles, general.cycles) << c.body;
		EXPECT_EQ(fast.ua, general.ua) << c.body;
		// Fatal, because both optionals are dereferenced below.
		ASSERT_TRUE(fast.chg && general.chg) << c.body;
		// Compares the pointers and not the text, so both views must start at the same byte of the
		// body. With an empty chg= the text would be equal wherever the view pointed.
		EXPECT_EQ(fast.chg->data(), general.chg->data()) << c.body;
		EXPECT_EQ(fast.chg->size(), general.chg->size()) << c.body;
		EXPECT_EQ(fast.level_at, general.level_at) << c.body;
	}
}

// A capture's current is drawn by the report only: one that does not read
// is told, and its block replays as it would without it.
TEST(CaptureWarnings, UdevCurrentThatDoesNotReadIsToldAndTheBlockReplays)
{
	const Replay r = replay(Importer::kUdev,
				"KERNEL[1.000000] change   /d/power_supply/battery (power_supply)\n"
				"POWER_SUPPLY_TEMP=250\nPOWER_SUPPLY_CURRENT_NOW=-3e5\n\n" +
					kBlock3,
				Strictness::kStrict);
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.steps, (std::vector<std::string>{"1 s change battery @1", "3 s change battery @5"}));
	EXPECT_EQ(r.warnings, std::vector<std::string>{"cap.txt:3: warning: bad value '-3e5' for "
						       "POWER_SUPPLY_CURRENT_NOW: want a 32-bit signed integer; the "
						       "current is not drawn, the block is replayed"});
	// The line was told but its block replayed, so it must not be counted as skipped. A bad
	// POWER_SUPPLY_TEMP in the same place would cost the whole block.
	EXPECT_EQ(r.counts.lines_skipped, 0u);
}

// Read before the format was known, a dump's stray properties are kept only
// so far: a few in full, the rest in one warning; every one is counted.
TEST(DamagedRecord, ManyStrayPropertiesBeforeADump)
{
	std::string capture;
	for (int i = 0; i < 20; ++i)
		capture += "POWER_SUPPLY_ONLINE=1\n";
	capture += "POWER_SUPPLY_NAME=battery\n";
	const Replay r = replay(Importer::kUdev, capture, Strictness::kLenient);
	// A name without properties is enough for a step, and the stray values before it are not
	// credited to this supply.
	EXPECT_EQ(r.steps, std::vector<std::string>{"1 s change battery @21"});
	// Fatal, since entries 15 and 16 are read below.
	ASSERT_EQ(r.warnings.size(), 17u);
	EXPECT_TRUE(r.warnings[15].starts_with("cap.txt:16: skipped: POWER_SUPPLY_ONLINE outside a supply"));
	EXPECT_EQ(
		r.warnings[16],
		"cap.txt:20: skipped: 4 more POWER_SUPPLY_ lines outside a supply before the first POWER_SUPPLY_NAME=");
	EXPECT_EQ(r.counts.lines_skipped, 20u);
}

// What stays an error when lenient: a capture that replays nothing, a
// control character in a supply name.
TEST(DamagedRecord, ErrorsEvenWhenLenient)
{
	struct Case {
		const char *name;
		Importer importer;
		std::string capture;
		std::string error;
	};
	using namespace std::string_literals;
	// The s suffix makes a std::string of the literal's full length. Without it a capture holding
	// a NUL would be cut at that byte and the case would test a shorter text. An error about one
	// name gives its line; one about the capture as a whole gives the file alone.
	const Case cases[] = {
		{"NUL in a dump's supply name", Importer::kUdev, "POWER_SUPPLY_NAME=bat\0tery\nPOWER_SUPPLY_TEMP=1\n"s,
		 "cap.txt:1: supply name 'bat\\x00tery' holds a control character"},
		{"control character in a block's POWER_SUPPLY_NAME", Importer::kUdev,
		 kBlock1 + "KERNEL[2.0] change /d/power_supply/x (power_supply)\nPOWER_SUPPLY_NAME=BAT\x02\n",
		 "cap.txt:5: supply name 'BAT\\x02' holds a control character"},
		{"control character in a device path", Importer::kUdev,
		 "KERNEL[2.0] change /d/power_supply/BA\x01T (power_supply)\n",
		 "cap.txt:1: supply name 'BA\\x01T' (from the device path) holds a control character"},
		{"NUL in a uevent map's supply name", Importer::kUdev,
		 "x uevent={POWER_SUPPLY_NAME=bat\0tery, POWER_SUPPLY_TEMP=1}\n"s,
		 "cap.txt:1: supply name 'bat\\x00tery' holds a control character"},
		{"no format", Importer::kUdev, "hello\n",
		 "cap.txt: not a udevadm monitor capture, uevent dump or uevent={...} map: no KERNEL[...] or UDEV "
		 "[...] header, POWER_SUPPLY_NAME= line or uevent={ map found (for the health daemon's battery lines "
		 "use --healthd)"},
		{"no power_supply block", Importer::kUdev, "KERNEL[2.0] add /module/x (module)\nSUBSYSTEM=module\n",
		 "cap.txt: nothing to replay: no power_supply block in the capture (for the health daemon's battery "
		 "lines use --healthd)"},
		{"every block damaged", Importer::kUdev,
		 "KERNEL[2.0] change /d/power_supply/x (power_supply)\nPOWER_SUPPLY_TEMP=x\n",
		 "cap.txt: nothing to replay: every power_supply block of the capture was damaged (1 line "
		 "skipped)"},
		{"no battery line", Importer::kHealthd, "[    1.000000] init: starting\n",
		 "log.txt: no battery line of the health daemon (\"healthd: battery l=...\") in the file (for a "
		 "udevadm monitor capture, uevent dump or uevent={...} map use --udev, and --map OLD=NEW to rename "
		 "its supplies)"},
		{"every battery line damaged", Importer::kHealthd, "healthd: battery l=1\nhealthd: battery v=2\n",
		 "log.txt: nothing to replay: every battery line of the health daemon was damaged (2 lines skipped)"},
	};
	// Compares the error alone. Captures in which every record is damaged also give warnings on
	// the way to it, and those are left unchecked here.
	for (const Case &c : cases)
		EXPECT_EQ(replay(c.importer, c.capture, Strictness::kLenient).error, c.error) << c.name;
}

// A kernel time smaller than the one before (a reboot, two logs joined)
// starts a new boot: told, the module unloaded and a fresh one loaded at
// the boot's first line, which takes the time the clock stood at; later
// lines count on from there.
TEST(CaptureTime, KernelTimeGoingBackStartsANewBoot)
{
	// The message without a time, so that each use can put another form of kernel stamp before it:
	// brackets, a kmsg record in microseconds (1000000 is 1 s) and a log line with plain seconds.
	// The clock must run on across all three.
	const std::string line = "healthd: battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n";
	const Replay h = replay(Importer::kHealthd,
				"[  100.000000] " + line + "[  200.000000] " + line + "[    5.000000] " + line +
					"[    6.500000] " + line + "6,17,1000000,-;" + line +
					"   10.000  1  1 W healthd: " + line,
				Strictness::kLenient);
	// Keeps the battery's changes and the reload steps and drops the rest. The search for "load
	// (new boot)" finds the unload steps as well, since "unload" ends in the same letters.
	std::vector<std::string> battery;
	for (const std::string &s : h.steps)
		if (s.find(" battery ") != std::string::npos || s.find("load (new boot)") != std::string::npos)
			battery.push_back(s);
	// Traced: 5 s after 200 s is a new boot, held at 200 s. 6.5 s is 1.5 s later, so 201.5 s. 1 s
	// goes back again and stays at 201.5 s, and 10 s is 9 s after that, so 210.5 s. The unload
	// must come before the load, both at the time the clock stood at and with the line that began
	// the boot.
	EXPECT_EQ(battery, (std::vector<std::string>{"100 s change battery @1", "200 s change battery @2",
						     "200 s unload (new boot) @3", "200 s load (new boot) @3",
						     "200 s change battery @3", "201.5 s change battery @4",
						     "201.5 s unload (new boot) @5", "201.5 s load (new boot) @5",
						     "201.5 s change battery @5", "210.5 s change battery @6"}));
	// The time gone back from is the boot's own, 6.5 s in the second warning, while the time
	// counted on from is the replay's, 201.5 s.
	EXPECT_EQ(h.warnings,
		  (std::vector<std::string>{
			  "log.txt:3: warning: kernel time goes back from 200 s to 5 s: a new boot (or logs joined); "
			  "the module is loaded afresh and the boot's lines count on from 200 s",
			  "log.txt:5: warning: kernel time goes back from 6.5 s to 1 s: a new boot (or logs joined); "
			  "the module is loaded afresh and the boot's lines count on from 201.5 s",
		  }));
	EXPECT_EQ(h.counts.lines_skipped, 0u);

	const Replay u = replay(Importer::kUdev, kBlock1 + kBlock3 + "\n" + kBlock1, Strictness::kLenient);
	EXPECT_EQ(u.steps, (std::vector<std::string>{"1 s change battery @1", "3 s change battery @4",
						     "3 s unload (new boot) @7", "3 s load (new boot) @7",
						     "3 s change battery @7"}));
	EXPECT_EQ(u.warnings, std::vector<std::string>{"cap.txt:7: warning: kernel time goes back from 3 s to 1 s: a "
						       "new boot (or logs joined); the module is loaded afresh and the "
						       "boot's lines count on from 3 s"});
}

// Readings no battery gives are told at the first line of their kind, and
// how many there were at the end; a wall clock set back is told at its line
// and the clock stands, never silently.
TEST(CaptureWarnings, OddReadingsCountedAndTheClockSetBackTold)
{
	// Everything after the date and time. l=150 is the odd reading, the same on all three lines,
	// so the later ones must be counted without being told again.
	const std::string at = "   324   324 W healthd : battery l=150 v=3800 t=25.0 h=2 st=3 chg=\n";
	// The clock reads 47, 45 and 46 s. The first line is 1 s; the second goes back and stays at 1
	// s; the third is 1 s after the second and replays at 2 s.
	const Replay r = replay(Importer::kHealthd,
				"03-13 10:00:47.000" + at + "03-13 10:00:45.000" + at + "03-13 10:00:46.000" + at,
				Strictness::kLenient);
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.warnings,
		  (std::vector<std::string>{
			  "log.txt:1: warning: l=150 is a capacity no battery gives (0 to 100 %, or -1 while unknown): "
			  "replayed as logged",
			  "log.txt:2: warning: wall clock goes back 2 s (the clock set?); the line replays at 1 s and "
			  "later lines count on from it",
			  "qe-smart-chg-sim: warning: log.txt: 3 battery lines give a capacity no battery gives, the "
			  "first at line 1: replayed as logged",
		  }));
	EXPECT_EQ(r.steps.back(), "2 s change battery @3");
}

// A wall clock set forward (a phone taking the network's time after boot)
// is told at its line; with a bound, the step counts as the bound.
TEST(CaptureTime, WallClockJumpingForwardIsToldAndCanBeBounded)
{
	const auto battery = [](const char *date) {
		return std::string(date) + "   324   324 W healthd : battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n";
	};
	const auto map = [](const char *date) {
		return std::string(date) + " D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=battery}\n";
	};
	struct Case {
		const char *name;
		Importer importer;
		std::string capture;
		// The longest step a wall clock may add, in nanoseconds like other times here. nullopt
		// leaves steps whole.
		std::optional<TimeNs> bound;
		std::vector<std::string> times; // of the battery's steps
		std::vector<std::string> warnings;
	};
	// The gaps are 59 minutes (3540 s), then a leap to March, then 30 s, so a bound of 60 s cuts
	// the first two and leaves the last.
	const std::string set = battery("01-01 08:00:22.000") + battery("01-01 08:59:22.000") +
				battery("03-13 10:00:41.000") + battery("03-13 10:01:11.000");
	const std::string set_maps = map("01-01 08:00:22.000") + map("01-01 08:59:22.000") + map("03-13 10:00:41.000") +
				     map("03-13 10:01:11.000");
	// From 01-01 08:59:22 to 03-13 10:00:41 is 71 days and 3679 s, with February counted as 28
	// days: 71 times 86400 is 6134400, and 3679 more gives 6138079.
	const std::string told = "log.txt:3: warning: wall clock jumps forward 6138079 s (71 days) (the clock "
				 "set?); ";
	// Without a bound the times add up whole: 3541 + 6138079 is 6141620. With 60 s they run 1, 61,
	// 121, and then 151 for the uncut 30 s. With two hours the 59 minutes pass and the leap counts
	// as 7200, giving 10741. The 59 minutes are told just where the bound cuts them.
	const Case cases[] = {
		{"no bound: told, counted whole",
		 Importer::kHealthd,
		 set,
		 std::nullopt,
		 {"1 s", "3541 s", "6141620 s", "6141650 s"},
		 {told + "--max-gap bounds such a step"}},
		{"bound of 60 s: the 59 min step too",
		 Importer::kHealthd,
		 set,
		 60 * kSecond,
		 {"1 s", "61 s", "121 s", "151 s"},
		 {"log.txt:2: warning: wall clock jumps forward 3540 s (the clock set?); counted as 60 s (--max-gap)",
		  told + "counted as 60 s (--max-gap)"}},
		{"uevent maps the same way",
		 Importer::kUdev,
		 set_maps,
		 2 * 3600 * kSecond,
		 {"1 s", "3541 s", "10741 s", "10771 s"},
		 {"cap.txt:3: warning: wall clock jumps forward 6138079 s (71 days) (the clock set?); counted as 7200 "
		  "s "
		  "(--max-gap)"}},
		{"kernel times are the device's own: never bounded",
		 Importer::kHealthd,
		 "[    1.000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n"
		 "[99999.000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n",
		 60 * kSecond,
		 {"1 s", "99999 s"},
		 {}},
	};
	for (const Case &c : cases) {
		std::istringstream in(c.capture);
		std::vector<std::string> warnings;
		Diagnostics diag(Strictness::kStrict, [&](const std::string &w) { warnings.push_back(w); });
		std::unique_ptr<StepSource> source;
		// Built here and not by make_source, because bound_gaps is called on the concrete type.
		// The bound is set before the first step is pulled, and then the source is moved behind
		// the common pointer.
		if (c.importer == Importer::kHealthd) {
			auto h = std::make_unique<HealthdSource>(in, "log.txt", SupplyMap{}, diag);
			h->bound_gaps(c.bound);
			source = std::move(h);
		} else {
			auto u = std::make_unique<UdevSource>(in, "cap.txt", SupplyMap{}, diag);
			u->bound_gaps(c.bound);
			source = std::move(u);
		}
		std::vector<std::string> times;
		Step step;
		// Takes the battery's steps alone, since a healthd line also gives a set of primary_chg at
		// the same time, which would double the list.
		while (source->next(step))
			if (step.supply == "battery")
				times.push_back(format_seconds(step.time_ns));
		EXPECT_EQ(times, c.times) << c.name;
		EXPECT_EQ(warnings, c.warnings) << c.name;
		// Works as a line count because no line in these cases has more than one warning.
		EXPECT_EQ(source->counts().lines_warned, c.warnings.size()) << c.name;
	}
}

// At the capture's end: the supplies the module does not watch, in one
// warning with a rename to try, and each rename that matched nothing.
TEST(CaptureSupplies, UnwatchedAndUnmatchedWarnAtTheEnd)
{
	// BAT0 comes twice but must be named once, and battery is a name the module watches, so it
	// must not be listed.
	const std::string laptop = "KERNEL[1.0] change /d/power_supply/BAT0 (power_supply)\n"
				   "KERNEL[2.0] change /d/power_supply/AC (power_supply)\n"
				   "KERNEL[3.0] change /d/power_supply/battery (power_supply)\n"
				   "KERNEL[4.0] change /d/power_supply/BAT0 (power_supply)\n";
	struct Case {
		const char *name;
		Importer importer;
		std::string capture;
		// In the order of the command line, which is also the order in which the unmatched ones
		// are told.
		std::vector<const char *> renames;
		std::vector<std::string> warnings;
	};
	// The rename suggested depends on the supply: BAT0=battery, and AC=usb once BAT0 is renamed. A
	// supply that the user has renamed is not listed, even under a name the module does not read.
	// In the healthd case usb=ac misses because kHealthd1 has an empty chg= and so gives no step
	// for usb.
	const Case cases[] = {
		{"no renames: both named, sorted",
		 Importer::kUdev,
		 laptop,
		 {},
		 {"qe-smart-chg-sim: warning: cap.txt: supplies the module does not watch: AC, BAT0 (rename one with "
		  "--map BAT0=battery)"}},
		{"the battery renamed: the charger left",
		 Importer::kUdev,
		 laptop,
		 {"BAT0=battery"},
		 {"qe-smart-chg-sim: warning: cap.txt: supplies the module does not watch: AC (rename one with --map "
		  "AC=usb)"}},
		{"a rename to a name the module does not read is the user's choice",
		 Importer::kUdev,
		 laptop,
		 {"BAT0=battery", "AC=mains"},
		 {}},
		{"a rename that matched nothing",
		 Importer::kUdev,
		 laptop,
		 {"BAT0=battery", "AC=usb", "BAT1=battery"},
		 {"qe-smart-chg-sim: warning: --map BAT1=battery matched no supply of cap.txt"}},
		{"healthd's names are the module's own; only renames can miss",
		 Importer::kHealthd,
		 kHealthd1,
		 {"battery=bat", "usb=ac", "BAT0=battery"},
		 {"qe-smart-chg-sim: warning: --map usb=ac matched no supply of log.txt",
		  "qe-smart-chg-sim: warning: --map BAT0=battery matched no supply of log.txt"}},
	};
	// Numbers from 100000 up all have six digits, so sorting as text gives the same order as
	// counting. The first five are named, which leaves 99995.
	std::string many; // a dump of 100000 supplies, none the module's
	for (int i = 0; i < 100000; ++i)
		many += "POWER_SUPPLY_NAME=s" + std::to_string(100000 + i) + "\n";
	const Case more[] = {
		{"many: the first five, sorted, and how many more",
		 Importer::kUdev,
		 many,
		 {},
		 {"qe-smart-chg-sim: warning: cap.txt: supplies the module does not watch: s100000, s100001, s100002, "
		  "s100003, s100004 and 99995 more (rename one with --map s100000=battery)"}},
	};
	// Both arrays are joined so that the large capture goes through the same checks as the small
	// ones.
	std::vector<Case> all(std::begin(cases), std::end(cases));
	all.insert(all.end(), std::begin(more), std::end(more));
	for (const Case &c : all) {
		const Replay r = replay(c.importer, c.capture, Strictness::kLenient, c.renames);
		EXPECT_EQ(r.error, "") << c.name;
		EXPECT_EQ(r.warnings, c.warnings) << c.name;
		// Every warning must have come after the last step. One told earlier would have recorded a
		// smaller number than the final size of steps.
		for (std::size_t after : r.warned_after)
			EXPECT_EQ(after, r.steps.size()) << c.name << ": a warning before the capture's end";
	}
}

// Lines read, lines of the records replayed, damaged lines skipped.
TEST(CaptureCounts, LinesReadReplayedAndSkipped)
{
	const std::string monitor = "KERNEL[1.0] change /d/power_supply/AC (power_supply)\n" // replayed: 1-3
				    "POWER_SUPPLY_NAME=AC\n"
				    "POWER_SUPPLY_ONLINE=1\n"
				    "\n"
				    "UDEV  [1.1] change /d/power_supply/AC (power_supply)\n" // the side not replayed
				    "POWER_SUPPLY_ONLINE=1\n"
				    "\n"
				    "KERNEL[2.0] add /module/x (module)\n" // another subsystem
				    "SUBSYSTEM=module\n"
				    "\n"
				    "KERNEL[3.0] change /d/power_supply/BAT0 (power_supply)\n"
				    "POWER_SUPPLY_TEMP=bad\n" // skipped
				    "\n"
				    "KERNEL[4.0] change /d/power_supply/BAT0 (power_supply)\n"; // replayed: 14
	// The renames give both supplies names the module watches, so the blocks count as records it
	// would see.
	const Replay u = replay(Importer::kUdev, monitor, Strictness::kLenient, {"AC=usb", "BAT0=battery"});
	EXPECT_EQ(u.counts.lines_read, 14u);
	// The counts need not add up to the lines read. Blank lines, the UDEV side, another subsystem
	// and the header of the damaged block are read but are neither replayed nor skipped.
	EXPECT_EQ(u.counts.lines_replayed, 4u);
	EXPECT_EQ(u.counts.lines_skipped, 1u);

	// Of the four lines the init line belongs to neither count: a line of another program is
	// passed over and is not damage.
	const Replay h = replay(Importer::kHealthd, kHealthd1 + "init: x\nhealthd: battery l=1\n" + kHealthd3,
				Strictness::kLenient);
	EXPECT_EQ(h.counts.lines_read, 4u);
	EXPECT_EQ(h.counts.lines_replayed, 2u);
	EXPECT_EQ(h.counts.lines_skipped, 1u);
}

// An input handed out a piece at a time, counting the pieces asked for: a
// reader that looks ahead, or reads twice, asks for more than it needs.
class Pieces : public std::streambuf {
public:
	// No piece may be empty, because underflow reads the first byte of the piece it has just
	// handed out.
	explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
	// Rises when a piece is asked for, not when its bytes have been consumed, so it shows how far
	// the reader has reached into the input.
	std::size_t handed() const { return handed_; }

protected:
	// Hands out one whole piece for each call. Asking again at the end gives the end of input
	// again and leaves the count as it is.
	int_type underflow() override
	{
		if (handed_ == pieces_.size())
			return traits_type::eof();
		std::string &piece = pieces_[handed_++];
		// Points the stream into the stored string without a copy, so pieces_ must stay unchanged
		// while the stream is in use.
		setg(piece.data(), piece.data(), piece.data() + piece.size());
		return traits_type::to_int_type(*gptr());
	}

private:
	std::vector<std::string> pieces_;
	std::size_t handed_ = 0;
};

// Each step comes as soon as its record has ended: for each step, the
// number of pieces handed out when it came.
TEST(CaptureStreaming, EachStepComesOnceItsRecordIsRead)
{
	struct Case {
		const char *name;
		Importer importer;
		std::vector<std::string> pieces; // none empty
		// One entry for each step, so the length of the list also fixes how many steps there are.
		std::vector<std::size_t> handed;
	};
	// In the first case piece 1 is the tool's greeting, so the first step comes at 2; kBlock3 has
	// no blank line and ends with the input, at 4. A block of a header alone cannot be known to
	// have ended until the next header comes, hence 2 for the first step. A battery line gives
	// several steps from one piece: two from kHealthd1 and three from kHealthd3. In the last case
	// the third piece must not be asked for before both steps are out.
	const Case cases[] = {
		{"monitor blocks end at their blank line",
		 Importer::kUdev,
		 {"monitor will print the received events for:\n\n", kBlock1,
		  "KERNEL[2.0] change /d/power_supply/usb (power_supply)\nPOWER_SUPPLY_ONLINE=1\n\n", kBlock3},
		 {2, 3, 4}},
		{"header-only blocks end at the next header, not later",
		 Importer::kUdev,
		 {"KERNEL[1.0] change /d/power_supply/battery (power_supply)\n",
		  "KERNEL[2.0] change /d/power_supply/usb (power_supply)\n", "POWER_SUPPLY_ONLINE=1\n"},
		 {2, 3}},
		{"dump supplies end at their blank line",
		 Importer::kUdev,
		 {"POWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_TEMP=1\n\n",
		  "POWER_SUPPLY_NAME=usb\nPOWER_SUPPLY_ONLINE=1\n"},
		 {1, 2}},
		{"maps are a line each", Importer::kUdev, {kMap1, kMap3}, {1, 2}},
		{"battery lines are a line each", Importer::kHealthd, {kHealthd1, kHealthd3}, {1, 1, 2, 2, 2}},
		{"a long-format battery line comes without waiting for its blank line",
		 Importer::kHealthd,
		 {"[ 01-02 03:04:05.600   500:  510 W/healthd ]\n", "battery l=1 v=1 t=1.0 h=1 st=3 chg=\n", "\n"},
		 {2, 2}},
	};
	for (const Case &c : cases) {
		Pieces buf(c.pieces);
		std::istream in(&buf);
		Diagnostics diag(Strictness::kStrict);
		const auto source = make_source(c.importer, in, SupplyMap{}, diag);
		std::vector<std::size_t> handed;
		Step step;
		// The count is taken right after next() returns. The final call, which finds the end and
		// gives no step, may ask for more pieces without being recorded.
		while (source->next(step))
			handed.push_back(buf.handed());
		EXPECT_EQ(handed, c.handed) << c.name;
	}
}

} // namespace
} // namespace qe::sim
