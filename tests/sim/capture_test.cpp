// SPDX-License-Identifier: GPL-2.0-only
// Capture importers: udevadm monitor output, uevent dumps and maps, and the
// health daemon's battery lines, each turned into steps.
#include <sim/import/capture_clock.h>
#include <sim/import/healthd.h>
#include <sim/import/supply_map.h>
#include <sim/import/udev.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace qe::sim {
namespace {

// "101.5 s change battery status=3 capacity=98": one step, for comparing.
std::string describe(const Step &s)
{
	// Load and unload steps return early with just their time, the new-boot mark and the line, as
	// "101 s unload (new boot) @36". Supply and properties are left out here, so a test cannot
	// notice them on such a step.
	if (s.kind == StepKind::kUnload || s.kind == StepKind::kLoad)
		return format_seconds(s.time_ns) + (s.kind == StepKind::kLoad ? " load" : " unload") +
		       (s.reboot ? " (new boot)" : "") + " @" + std::to_string(s.line);
	// A kind other than set and remove is written as "change", so a new step kind would pass for a
	// change here until it gets a word of its own.
	const char *kind = s.kind == StepKind::kSet ? " set " : s.kind == StepKind::kRemove ? " remove " : " change ";
	std::string out = format_seconds(s.time_ns) + kind + s.supply;
	// Properties are written in the order the step holds them, so the comparisons check order as
	// well as values. A property without a value reads "none", which keeps it apart from one that
	// is absent and from one that is 0.
	for (const PropValue &pv : s.props)
		out += std::string(" ") + prop_sysfs_name(pv.prop) + "=" +
		       (pv.value ? std::to_string(*pv.value) : "none");
	// The current, apart from the properties: drawn, not handed to the module.
	if (s.current_ua)
		out += " [current " + std::to_string(*s.current_ua) + " uA]";
	return out + " @" + std::to_string(s.line);
}

// Runs a source to its end. One Step is reused for each call of next(), so each is turned into
// text before the next overwrites it. An InputError from the source passes through, and the steps
// gathered so far are lost with it; error_of() relies on that.
std::vector<std::string> drain(StepSource &source)
{
	std::vector<std::string> out;
	Step step;
	while (source.next(step))
		out.push_back(describe(step));
	return out;
}

// Reads with the default Diagnostics, under which a bad value ends the replay with an InputError;
// with Strictness::kLenient the same line is skipped with a warning. The stream and the
// diagnostics are declared before the source that uses them, so they outlive it.
std::vector<std::string> udev(const std::string &text)
{
	std::istringstream in(text);
	Diagnostics diag;
	UdevSource source(in, "cap.txt", SupplyMap{}, diag);
	return drain(source);
}

// The health daemon's counterpart of udev(). Messages name the capture "log.txt" here and
// "cap.txt" there, and the expected texts depend on it. Without a map the supplies keep the names
// battery, usb and primary_chg.
std::vector<std::string> healthd(const std::string &text, SupplyMap map = {})
{
	std::istringstream in(text);
	Diagnostics diag;
	HealthdSource source(in, "log.txt", std::move(map), diag);
	return drain(source);
}

// Gives the message of the InputError that `fn` throws, or an empty string when it returns
// normally, so a capture wrongly accepted shows as a mismatch with the expected message. Other
// exceptions are not caught and fail the test by themselves.
template <typename Fn> std::string error_of(Fn fn)
{
	try {
		fn();
	} catch (const InputError &e) {
		return e.what();
	}
	return "";
}

// The numbers beside the headers are the capture's line numbers, which the expected steps repeat
// after "@"; a line added or removed shifts them. Values that must not be read are made to show:
// ONLINE=7 stands in the UDEV copy of an event, and ONLINE=bogus in a module's block would end the
// replay if it were parsed. The legend's "KERNEL - " line is no header, two lines end in CR LF,
// and the last stamp, 100.9, is earlier than the 101.0 before it.
const char kPropertyCapture[] =
	"monitor will print the received events for:\n"
	"KERNEL - the kernel uevent\n"
	"UDEV - the event which udev sends out after rule processing\n"
	"\n"
	"KERNEL[100.500000] change   /devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC (power_supply)\n" // 5
	"ACTION=change\n"
	"DEVPATH=/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\n"
	"SUBSYSTEM=power_supply\n"
	"POWER_SUPPLY_NAME=AC\n"
	"POWER_SUPPLY_ONLINE=1\n"
	"SEQNUM=4418\n"
	"\n"
	"UDEV  [100.600000] change   /devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC (power_supply)\n" // 13
	"ACTION=change\n"
	"SUBSYSTEM=power_supply\n"
	"POWER_SUPPLY_NAME=AC\n"
	"POWER_SUPPLY_ONLINE=7\n"
	"USEC_INITIALIZED=1234\n"
	"\n"
	"KERNEL[101.000000] change   /devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0 (power_supply)\n" // 20
	"ACTION=change\r\n"
	"SUBSYSTEM=power_supply\r\n"
	"POWER_SUPPLY_NAME=BAT0\n"
	"POWER_SUPPLY_STATUS=Not charging\n"
	"POWER_SUPPLY_CAPACITY=98\n"
	"POWER_SUPPLY_TEMP=301\n"
	"POWER_SUPPLY_CURRENT_NOW=-5\n"
	"POWER_SUPPLY_CYCLE_COUNT=300\n"
	"POWER_SUPPLY_VOLTAGE_NOW=4311064\n"
	"\n"
	"KERNEL[101.200000] add      /module/thinkpad_acpi (module)\n"
	"ACTION=add\n"
	"SUBSYSTEM=module\n"
	"POWER_SUPPLY_ONLINE=bogus\n"
	"\n"
	"KERNEL[100.900000] change   /devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0 (power_supply)\n" // 36
	"SUBSYSTEM=power_supply\n"
	"POWER_SUPPLY_NAME=BAT0\n"
	"POWER_SUPPLY_STATUS=Full\n";

// There are no property lines, so each supply's name has to come from the last part of its device
// path, also when the path ends in a slash as BAT1's does. The module event between them gives no
// step.
const char kUdevOnlyHeaders[] =
	"$ sudo udevadm monitor --udev\n"
	"UDEV  [0.000000] change   /devices/platform/ac/power_supply/ACAD (power_supply)\n"
	"UDEV  [5888.800544] add      /module/thinkpad_acpi (module)\n"
	"UDEV  [5889.752862] change   /devices/platform/bat/power_supply/BAT1/ (power_supply)\n";

// The "-" before the first KERNEL must not hide that header. If it did, the UDEV line after it
// would replay too, since the UDEV side counts until a KERNEL header has been seen.
const char kStrayPrefixHeaders[] = "-KERNEL[5905.564769] change   /devices/x/power_supply/ACAD (power_supply)\n"
				   "UDEV  [5905.598205] change   /devices/x/power_supply/ACAD (power_supply)\n"
				   "KERNEL[5906.632639] change   /devices/x/power_supply/BAT1 (power_supply)\n";

const char kSysfsDump[] = "result of cat \"/sys/class/power_supply/*/uevent\"\n"
			  "\n"
			  "    POWER_SUPPLY_NAME=bq-0\n"
			  "    POWER_SUPPLY_STATUS=Discharging\n"
			  "    POWER_SUPPLY_TECHNOLOGY=Li-ion\n"
			  "    POWER_SUPPLY_TEMP=259\n"
			  "    POWER_SUPPLY_Temp=999\n"	 // another spelling: not the property
			  "POWEROSUPPLY_VOLTAGE_NOW=0\n" // damaged key: not a property
			  "cat online\n"
			  "POWER_SUPPLY_NAME=ac\n"
			  "POWER_SUPPLY_ONLINE=1\n";

// In the first map the name comes after some of the properties, so a map has to be read whole
// before its step is made. The second has no name and takes usb from DEVPATH. The third has lost
// its time and replays at that of the line before, 3.5 s: the first map is at 1 s and the second
// 2.5 s later.
const char kLogcatMaps[] =
	"01-02 03:04:05.000 D/BatteryService(  884): uevent={POWER_SUPPLY_TEMP=278, POWER_SUPPLY_STATUS=Full, "
	"SUBSYSTEM=power_supply, POWER_SUPPLY_NAME=battery, POWER_SUPPLY_CHARGE_TYPE=Fast}\n"
	"other line\n"
	"01-02 03:04:07.500 D/BatteryService(  884): uevent={DEVPATH=/devices/q/power_supply/usb, "
	"POWER_SUPPLY_ONLINE=0}\n"
	",D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=battery, POWER_SUPPLY_CAPACITY=99}\n";

// The UDEV side of a capture replays while no KERNEL header has been seen:
// a monitor started with --udev, or one whose KERNEL side starts later.
const char kUdevThenKernel[] = "UDEV  [10.000000] change   /devices/x/power_supply/AC (power_supply)\n"
			       "POWER_SUPPLY_ONLINE=1\n"
			       "\n"
			       "$ sudo udevadm monitor --kernel --udev\n"
			       "KERNEL[11.000000] change   /devices/x/power_supply/BAT0 (power_supply)\n"
			       "UDEV  [11.100000] change   /devices/x/power_supply/BAT0 (power_supply)\n"
			       "POWER_SUPPLY_ONLINE=7\n";

// logcat -v long: the tag and time in a header, the map on the next line; a
// header before the first map counts as well.
const char kLongFormatMaps[] = "--------- beginning of main\n"
			       "[ 01-02 03:04:05.000   884:  901 D/BatteryService ]\n"
			       "uevent={POWER_SUPPLY_NAME=battery, POWER_SUPPLY_TEMP=278}\n"
			       "\n"
			       "[ 01-02 03:04:07.250   884:  901 D/BatteryService ]\n"
			       "uevent={POWER_SUPPLY_NAME=battery, POWER_SUPPLY_TEMP=279}\n";

// A capture, the --map renames it is read with, the format it is taken for
// and the steps it gives.
struct UdevCase {
	// This also becomes the last part of the test's name, so it must be unique among the cases and
	// hold nothing but letters, digits and underscores, as googletest requires.
	const char *name;
	const char *capture;
	// OLD=NEW, as --map takes them. An empty list leaves the capture's own names in the steps.
	std::vector<const char *> renames;
	UdevSource::Format format;
	// As describe() writes them, in the order they replay.
	std::vector<std::string> steps;
};

class UdevFormat : public ::testing::TestWithParam<UdevCase> {};

TEST_P(UdevFormat, ReplaysEachPowerSupplyBlock)
{
	const UdevCase &c = GetParam();
	SupplyMap map;
	// A refused rename stops the case at once; going on would compare steps whose names were not
	// mapped and hide the cause.
	for (const char *rename : c.renames)
		ASSERT_TRUE(map.add(rename)) << rename;
	std::istringstream in(c.capture);
	// The default strictness makes a bad value throw, so a case also fails when the importer
	// parses a value in a block it should pass over.
	Diagnostics diag;
	UdevSource source(in, "cap.txt", map, diag);
	EXPECT_EQ(drain(source), c.steps);
	EXPECT_EQ(source.format(), c.format); // told by the lines read, once read
}

INSTANTIATE_TEST_SUITE_P(
	Captures, UdevFormat,
	::testing::Values(
		UdevCase{"ReplaysKernelBlocksSkipsUdevAndOtherSubsystems",
			 kPropertyCapture,
			 {"AC=usb", "BAT0=battery"},
			 UdevSource::Format::kMonitor,
			 {
				 "100.5 s change usb online=1 @5",
				 "101 s change battery status=3 capacity=98 temp=301 cycle_count=300 "
				 "voltage_now=4311064 [current -5 uA] @20",
				 // An earlier stamp is a new boot; it does not move time back.
				 "101 s unload (new boot) @36",
				 "101 s load (new boot) @36",
				 "101 s change battery status=4 @36",
			 }},
		UdevCase{"WithoutMapTheCaptureNamesStand",
			 kPropertyCapture,
			 {},
			 UdevSource::Format::kMonitor,
			 {
				 "100.5 s change AC online=1 @5",
				 "101 s change BAT0 status=3 capacity=98 temp=301 cycle_count=300 voltage_now=4311064 "
				 "[current -5 uA] @20",
				 "101 s unload (new boot) @36",
				 "101 s load (new boot) @36",
				 "101 s change BAT0 status=4 @36",
			 }},
		UdevCase{"UdevOnlyHeaderCaptureNamedByDevicePath",
			 kUdevOnlyHeaders,
			 {"ACAD=usb"},
			 UdevSource::Format::kMonitor,
			 {
				 "1 s change usb @2", // a first stamp of 0 gives 1 s
				 "5889.752862 s change BAT1 @4",
			 }},
		UdevCase{"HeaderOnlyCaptureWithStrayPrefixKeepsKernelSide",
			 kStrayPrefixHeaders,
			 {},
			 UdevSource::Format::kMonitor,
			 {
				 "5905.564769 s change ACAD @1",
				 "5906.632639 s change BAT1 @3",
			 }},
		UdevCase{"SysfsDumpIsOneSnapshotAtOneSecond",
			 kSysfsDump,
			 {"bq-0=battery"},
			 UdevSource::Format::kDump,
			 {
				 "1 s change battery status=2 temp=259 @3",
				 "1 s change ac online=1 @10",
			 }},
		UdevCase{"LogcatUeventMaps",
			 kLogcatMaps,
			 {},
			 UdevSource::Format::kMap,
			 {
				 "1 s change battery temp=278 status=4 @1",
				 "3.5 s change usb online=0 @3",
				 "3.5 s change battery capacity=99 @4",
			 }},
		UdevCase{"UdevSideReplaysOnlyUntilAKernelHeaderShows",
			 kUdevThenKernel,
			 {},
			 UdevSource::Format::kMonitor,
			 {
				 "10 s change AC online=1 @1",
				 "11 s change BAT0 @5",
			 }},
		UdevCase{"LogcatLongFormatMapsTimedByTheirHeaders",
			 kLongFormatMaps,
			 {},
			 UdevSource::Format::kMap,
			 {
				 "1 s change battery temp=278 @3",
				 "3.25 s change battery temp=279 @6",
			 }}),
	[](const auto &tp) { return std::string(tp.param.name); });

// The messages are compared whole, so a change of wording in the importer has to be made here as
// well. A bad value is reported at its own line, not at the header that opened its block.
TEST(UdevImport, BadCapturesNameTheLine)
{
	EXPECT_EQ(
		error_of([] { udev("KERNEL[1.0] change /d/power_supply/b (power_supply)\nPOWER_SUPPLY_TEMP=hot\n"); }),
		"cap.txt:2: bad value 'hot' for POWER_SUPPLY_TEMP: want a 32-bit signed integer");
	// A status may be one of the words or an integer, so the message lists both. "Resting" is
	// neither.
	EXPECT_EQ(error_of([] {
			  udev("KERNEL[1.0] change /d/power_supply/b (power_supply)\nPOWER_SUPPLY_STATUS=Resting\n");
		  }),
		  "cap.txt:2: bad value 'Resting' for POWER_SUPPLY_STATUS: want Unknown, Charging, Discharging, Not "
		  "charging, Full or an integer");
	EXPECT_EQ(error_of([] { udev("POWER_SUPPLY_NAME=a\nPOWER_SUPPLY_ONLINE=1\n\nPOWER_SUPPLY_ONLINE=0\n"); }),
		  "cap.txt:4: POWER_SUPPLY_ONLINE outside a supply: each supply of a uevent dump starts with "
		  "POWER_SUPPLY_NAME=");
	// With nothing recognised there is no line to blame, so the message names the capture alone
	// and points to the other importer.
	EXPECT_EQ(error_of([] { udev("hello\nworld\n"); }),
		  "cap.txt: not a udevadm monitor capture, uevent dump or uevent={...} map: no KERNEL[...] or UDEV "
		  "[...] "
		  "header, POWER_SUPPLY_NAME= line or uevent={ map found (for the health daemon's battery lines use "
		  "--healthd)");
	// The map has to close on the line that opens it.
	EXPECT_EQ(error_of([] { udev("x uevent={POWER_SUPPLY_NAME=a\n"); }),
		  "cap.txt:1: uevent={ map without its closing '}'");
}

// A uevent of the action "remove" takes its supply away, whichever way the
// capture shows the action; its properties (the last values) are not set.
TEST(UdevImport, RemoveTakesTheSupplyAway)
{
	// Here the header alone shows the action. The UDEV copy at 3.1 gives no second remove because
	// KERNEL headers came before it, and the module's remove on the last line is not a power
	// supply's.
	EXPECT_EQ(udev("KERNEL[1.0] add      /d/power_supply/usb (power_supply)\n"
		       "KERNEL[2.0] change   /d/power_supply/usb (power_supply)\n"
		       "KERNEL[3.0] remove   /d/power_supply/usb (power_supply)\n"
		       "UDEV  [3.1] remove   /d/power_supply/usb (power_supply)\n"
		       "KERNEL[4.0] remove   /module/x (module)\n"),
		  (std::vector<std::string>{"1 s change usb @1", "2 s change usb @2", "3 s remove usb @3"}));
	// POWER_SUPPLY_NAME wins over the name in the device path: usb is removed, not AC. ONLINE=0 is
	// read past and does not appear in the step.
	EXPECT_EQ(udev("KERNEL[3.0] remove   /d/power_supply/AC (power_supply)\n"
		       "ACTION=remove\n"
		       "SUBSYSTEM=power_supply\n"
		       "POWER_SUPPLY_NAME=usb\n"
		       "POWER_SUPPLY_ONLINE=0\n"),
		  (std::vector<std::string>{"3 s remove usb @1"}));
	// A map has no header to show an action, so it comes from ACTION= inside the map. Without that
	// key, as in the first map, the step is a change.
	EXPECT_EQ(udev("01-02 03:04:05.000 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=usb, "
		       "POWER_SUPPLY_ONLINE=1}\n"
		       "01-02 03:04:06.000 D/BatteryService(  884): uevent={ACTION=remove, POWER_SUPPLY_NAME=usb, "
		       "POWER_SUPPLY_ONLINE=0}\n"),
		  (std::vector<std::string>{"1 s change usb online=1 @1", "2 s remove usb @2"}));
}

// Each block starts empty: the action, subsystem, supply name, device path
// and properties of the one before are not its own.
TEST(UdevImport, NothingOfABlockCarriesIntoTheNext)
{
	// A monitor's blocks, with and without their properties.
	EXPECT_EQ(udev("KERNEL[1.0] remove   /d/power_supply/AC (power_supply)\n"
		       "ACTION=remove\n"
		       "SUBSYSTEM=power_supply\n"
		       "POWER_SUPPLY_NAME=usb\n"
		       "POWER_SUPPLY_ONLINE=0\n"
		       "\n"
		       "KERNEL[2.0] change   /d/power_supply/battery (power_supply)\n"
		       "POWER_SUPPLY_TEMP=250\n"
		       "\n"
		       "KERNEL[3.0] change   /d/power_supply/usb\n"
		       "SUBSYSTEM=power_supply\n"
		       "POWER_SUPPLY_ONLINE=1\n"
		       "\n"
		       "KERNEL[4.0] change   /d/power_supply/bms\n"
		       "POWER_SUPPLY_CAPACITY=50\n"
		       "\n"
		       "KERNEL[5.0] change   /d/power_supply/bms (power_supply)\n"
		       "POWER_SUPPLY_CAPACITY=40\n"),
		  (std::vector<std::string>{"1 s remove usb @1", "2 s change battery temp=250 @7",
					    "3 s change usb online=1 @10", "5 s change bms capacity=40 @17"}));
	// logcat maps: a map without SUBSYSTEM= is a power supply's.
	EXPECT_EQ(udev("01-02 03:04:05.000 D/BatteryService(  884): uevent={ACTION=remove, SUBSYSTEM=usb, "
		       "POWER_SUPPLY_NAME=a, POWER_SUPPLY_ONLINE=1}\n"
		       "01-02 03:04:06.000 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=usb, "
		       "POWER_SUPPLY_ONLINE=1}\n"
		       "01-02 03:04:07.000 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=bms, "
		       "POWER_SUPPLY_TEMP=260}\n"),
		  (std::vector<std::string>{"1 s change usb online=1 @2", "2 s change bms temp=260 @3"}));
	// A uevent dump's supplies.
	EXPECT_EQ(
		udev("POWER_SUPPLY_NAME=battery\n"
		     "POWER_SUPPLY_STATUS=Charging\n"
		     "POWER_SUPPLY_CAPACITY=80\n"
		     "\n"
		     "POWER_SUPPLY_NAME=usb\n"
		     "POWER_SUPPLY_ONLINE=1\n"),
		(std::vector<std::string>{"1 s change battery status=1 capacity=80 @1", "1 s change usb online=1 @5"}));
}

// Uses one map from start to end, so the order of the calls matters: the later checks depend on
// the renames added and the names looked up earlier.
TEST(SupplyMapSpec, RejectsMalformedRenames)
{
	SupplyMap map;
	// In turn: nothing at all, no "=", no old name, no new name, a second "=", and a blank inside
	// a name. None of these may leave an entry behind, or AC=usb below would be refused as a
	// second rename of AC.
	for (const char *bad : {"", "AC", "=usb", "AC=", "A=B=C", "A C=usb"})
		EXPECT_FALSE(map.add(bad)) << bad;
	EXPECT_TRUE(map.add("AC=usb"));
	// This lookup also counts as a use of AC=usb, which is why unused() at the end does not list
	// that rename.
	EXPECT_EQ(map.apply("AC"), "usb");
	// Names match whole: AC=usb leaves ACAD alone, and a name without a rename comes back as it
	// is.
	EXPECT_EQ(map.apply("ACAD"), "ACAD");

	// One supply, one new name: the same rename again is harmless, another
	// one is refused, naming the first.
	std::string why;
	EXPECT_TRUE(map.add("AC=usb", &why));
	EXPECT_FALSE(map.add("AC=battery", &why));
	EXPECT_EQ(why, "AC is already renamed to usb");
	EXPECT_FALSE(map.add("A=B=C", &why));
	EXPECT_EQ(why, "want OLD=NEW");
	EXPECT_TRUE(map.add("BAT0=battery"));
	// The refused AC=battery has not replaced the first rename.
	EXPECT_EQ(map.apply("AC"), "usb");
	// Lists the renames no lookup has matched, in their OLD=NEW form. BAT0 was added but not
	// looked up.
	EXPECT_EQ(map.unused(), std::vector<std::string>{"BAT0=battery"});
}

// Prefixes, optional fields and line ends differ between devices; the fields from "battery l=" on
// are converted the same way. Each case is a log of its own, so its line is the first and sets the
// time.
TEST(HealthdImport, LineVariantsFromRealLogs)
{
	struct Case {
		const char *line;
		const char *battery; // the battery change it gives, at 1 s (first line)
	};
	// The units change on the way in: v=3839 is millivolts and gives voltage_now=3839000, t=35.0
	// gives temp=350 in tenths of a degree, and st counts from 1 where status counts from 0, so
	// st=3 gives status=2. t=-0.5 gives -5: the sign must survive a whole part of zero. Without
	// cc= the cycle count is none. In the last case the fields after chg= are not read: l=99 does
	// not replace l=11, and cc=5 is ignored.
	const Case cases[] = {
		{"<12>[   12.739693] healthd: battery l=-1 v=3839 t=35.0 h=2 st=3 c=-1134400 fc=0 cc=0 chg=",
		 "12.739693 s change battery capacity=-1 voltage_now=3839000 temp=350 status=2 cycle_count=0 [current "
		 "-1134400 uA] @1"},
		{"<12>[   86.112188]  (5)[476:health@2.0-serv]healthd: battery l=68 v=7367 t=26.0 h=2 st=4 c=-53 "
		 "fc=2327 cc=12 chg=",
		 "86.112188 s change battery capacity=68 voltage_now=7367000 temp=260 status=3 cycle_count=12 [current "
		 "-53 uA] @1"},
		{"04-16 16:55:36.582   324   324 W healthd : battery l=98 v=4 t=31.4 h=2 st=2 c=-188 fc=4775000 chg=\r",
		 "1 s change battery capacity=98 voltage_now=4000 temp=314 status=1 cycle_count=none [current -188 uA] "
		 "@1"},
		{"03-13 10:00:41.286     0     0 W         : c1   1122 healthd: battery l=78 v=3909 t=-0.5 h=2 st=5 "
		 "c=-675625 fc=2881000 cc=186 chg=",
		 "1 s change battery capacity=78 voltage_now=3909000 temp=-5 status=4 cycle_count=186 [current -675625 "
		 "uA] @1"},
		{"[ 3121.230677] healthd: battery l=100 v=4336 t=32.3 h=2 st=1 c=0 fc=5069000 cc=1 o=4 ca=0 ct=0 hv=0 "
		 "sec=0 sce=0 chg=",
		 "3121.230677 s change battery capacity=100 voltage_now=4336000 temp=323 status=0 cycle_count=1 "
		 "[current 0 uA] @1"},
		{"05-17 13:53:25.163719 <12>[55341.479587] .(4)[558:health@2.1-serv]healthd: battery l=53 v=3831 "
		 "t=26.1 h=2 st=3 c=-234400 fc=6555000 cc=1 chg=",
		 "55341.479587 s change battery capacity=53 voltage_now=3831000 temp=261 status=2 cycle_count=1 "
		 "[current -234400 uA] @1"},
		{"[    0.000000] healthd: battery l=11 v=3559 t=24.0 h=2 st=3 c=949 chg= tl=0 cc=5 l=99",
		 "1 s change battery capacity=11 voltage_now=3559000 temp=240 status=2 cycle_count=none [current 949 "
		 "uA] @1"},
	};
	for (const Case &c : cases) {
		const auto steps = healthd(std::string(c.line) + "\n");
		// Two steps: primary_chg is set, then the battery changes. With chg= empty on the first
		// battery line usb gives no step; a carriage return after chg= must not count as a charger
		// letter either.
		ASSERT_EQ(steps.size(), 2u) << c.line;
		// The comparison starts at " set " because the time before it differs from case to case
		// and is checked with the battery step.
		EXPECT_EQ(steps[0].substr(steps[0].find(" set ")), " set primary_chg online=0 status=2 @1") << c.line;
		EXPECT_EQ(steps[1], c.battery) << c.line;
	}
}

// A battery line sets primary_chg, then changes usb if its online state has flipped, then changes
// the battery. The battery comes last, so the charger's state is already in place when its change
// replays.
TEST(HealthdImport, ChargerLettersDriveUsbAndPrimaryCharger)
{
	const char log[] = "[    5.000000] init: starting healthd\n"
			   "[    7.000000] healthd: battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n"
			   "[    8.000000] healthd: battery none\n"
			   "[    9.000000] healthd: batteryStateOfHealthPath not found\n"
			   "[   10.000000] healthd: battery l=51 v=3900 t=26.0 h=2 st=2 chg=u\n"
			   "[   11.000000] healthd: battery l=52 v=3950 t=26.5 h=2 st=5 chg=au\n"
			   "[    0.000000] healthd: battery l=52 v=3950 t=27.0 h=2 st=4 chg=au\n"
			   "[   12.000000] healthd: battery l=52 v=3950 t=26.0 h=2 st=3 chg=\n";
	const std::vector<std::string> expected = {
		"7 s set primary_chg online=0 status=2 @2",
		"7 s change battery capacity=50 voltage_now=3800000 temp=250 status=2 cycle_count=none @2",
		"10 s set primary_chg online=1 status=1 @5",
		"10 s change usb online=1 @5",
		"10 s change battery capacity=51 voltage_now=3900000 temp=260 status=1 cycle_count=none @5",
		"11 s set primary_chg online=1 status=4 @6",
		"11 s change battery capacity=52 voltage_now=3950000 temp=265 status=4 cycle_count=none @6",
		"11 s set primary_chg online=1 status=3 @7", // a kernel stamp of 0: the previous time
		"11 s change battery capacity=52 voltage_now=3950000 temp=270 status=3 cycle_count=none @7",
		"12 s set primary_chg online=0 status=2 @8",
		"12 s change usb online=0 @8",
		"12 s change battery capacity=52 voltage_now=3950000 temp=260 status=2 cycle_count=none @8",
	};
	EXPECT_EQ(healthd(log), expected);
}

TEST(HealthdImport, WallClockCountsFromTheFirstBatteryLine)
{
	// The first line is dated months after the others, but it is not a battery line and does not
	// set the start. Each later time is the previous one plus the step of the clock: 1 s, then
	// 6.25 s on to 7.25 s, then 7.25 s again when the clock goes back 2.5 s. From there the next
	// line is 1 s on, at 8.25 s, and the last a day later, at 86408.25 s.
	const char log[] =
		"06-17 02:19:19.199  0 0 W healthd : batteryStateOfHealthPath not found\n"
		"03-13 10:00:41.250  1 1 W healthd : battery l=78 v=3909 t=20.6 h=2 st=3 chg=\n"
		"03-13 10:00:47.500  1 1 W healthd : battery l=78 v=3874 t=20.8 h=2 st=3 chg=\n"
		"03-13 10:00:45.000  1 1 W healthd : battery l=78 v=3874 t=20.9 h=2 st=3 chg=\n" // clock jumped back
		"03-13 10:00:46.000  1 1 W healthd : battery l=78 v=3874 t=21.0 h=2 st=3 chg=\n"
		"03-14 10:00:46.000  1 1 W healthd : battery l=77 v=3874 t=21.0 h=2 st=3 chg=\n";
	const auto steps = healthd(log);
	// Five battery lines without a charger give two steps each, so the battery changes are at the
	// odd indexes read below. A usb step would shift them, hence the stop here.
	ASSERT_EQ(steps.size(), 10u);
	auto time_of = [&](std::size_t i) { return steps[i].substr(0, steps[i].find(" s ")); };
	EXPECT_EQ(time_of(1), "1");
	EXPECT_EQ(time_of(3), "7.25");
	EXPECT_EQ(time_of(5), "7.25");
	EXPECT_EQ(time_of(7), "8.25");
	EXPECT_EQ(time_of(9), "86408.25");
}

// "T s @L" of each battery change: when each battery line replays; the
// warnings, if asked for.
std::vector<std::string> battery_times(const std::string &text, std::vector<std::string> *warnings = nullptr)
{
	std::istringstream in(text);
	// The callback runs while the source is being drained, so `warnings` has to outlive this call.
	// Without a vector the messages are dropped.
	Diagnostics diag(Strictness::kLenient, [&](const std::string &line) {
		if (warnings)
			warnings->push_back(line);
	});
	// No renames, since the loop below picks out the battery's steps by the name "battery". The
	// set of primary_chg, changes of usb and a new boot's unload and load are left out that way.
	HealthdSource source(in, "log.txt", SupplyMap{}, diag);
	std::vector<std::string> out;
	Step step;
	while (source.next(step))
		if (step.supply == "battery")
			out.push_back(format_seconds(step.time_ns) + " @" + std::to_string(step.line));
	return out;
}

struct TimesCase {
	const char *name;
	std::string log;
	// One "T s @L" for each battery line, with L counted from 1 over the whole log, including
	// headers, blank lines and continuation lines.
	std::vector<std::string> times;
	// Left out, it is empty, and EveryFormatOnItsRealTime then demands that the log gives no
	// warning. DatesWithoutAYear compares the times alone.
	std::vector<std::string> warnings = {};
};

// The part that does not matter to the time, the same in nearly every log below. It ends in a
// newline, so what is appended after it starts a new line.
const std::string kBody = "battery l=50 v=3800 t=25.0 h=2 st=3 chg=\n";

// The time zone of local times without an offset, for one test: the
// process's TZ, as --tz sets it.
class ZoneForTest {
public:
	// Changes the whole process's time zone, so it must not run beside a thread that reads or sets
	// the environment.
	explicit ZoneForTest(const char *zone)
	{
		// The value is copied because the setenv() below may change or free the string getenv()
		// points to.
		if (const char *old = std::getenv("TZ"))
			old_ = old;
		setenv("TZ", zone, 1);
		// Makes the C library take up the new TZ; a later localtime_r(), for one, need not look at
		// the variable again by itself.
		tzset();
	}
	~ZoneForTest()
	{
		// An unset TZ means the system's zone while an empty one means UTC, so a variable that was
		// not there is removed again and not set to an empty string.
		if (old_)
			setenv("TZ", old_->c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

private:
	// No value when TZ was not set before.
	std::optional<std::string> old_;
};

// Each of the formats engineers have captures in, as they paste them: where
// the battery line is found and what its time is.  Local times without an
// offset are Berlin's, whose clocks went back from 03:00 to 02:00 on
// 2026-10-25.
TEST(HealthdImport, EveryFormatOnItsRealTime)
{
	// Needs a name: a temporary would be destroyed at the end of this line and the local times
	// below read in the machine's own zone. Its destructor restores TZ whichever way the test is
	// left.
	const ZoneForTest berlin("Europe/Berlin");
	// A wall clock starts at 1 s and adds differences; a kernel time is kept as it is. With an
	// offset, 02:50 +0200 is 00:50 UTC and 02:10 +0100 is 01:10 UTC, 20 minutes on: 1201 s. dmesg
	// -T has no offset: 02:10 after 02:50 is read as the repeated hour, giving 4801 s after 3601
	// s, and 03:00 is another 50 minutes on, 7801 s. In the long format, the battery line under
	// the dumpsys header gives nothing, as the tag is not healthd's. Between kmsg records 1833 and
	// 1840, 1834 to 1839 are lost: 6 lines.
	const TimesCase cases[] = {
		{"logcat threadtime",
		 "01-02 03:04:05.600   500   510 W healthd : " + kBody +
			 "01-02 03:04:08.100   500   510 W healthd: " + kBody,
		 {"1 s @1", "3.5 s @2"}},
		{"logcat time",
		 "01-02 03:04:05.600 W/healthd(  500): " + kBody + "01-02 03:04:06.600 W/healthd(  500): " + kBody,
		 {"1 s @1", "2 s @2"}},
		{"logcat long: the tag in the header, the battery line below it",
		 "[ 01-02 03:04:05.600   500:  510 W/healthd  ]\n" + kBody +
			 "\n"
			 "[ 01-02 03:04:07.600   500:  510 I/dumpsys  ]\n" +
			 kBody +
			 "\n"
			 "[ 01-02 03:04:09.600   500:12345 W/healthd  ]\n" +
			 kBody + "\n",
		 {"1 s @2", "5 s @8"}},
		{"logcat monotonic: seconds since boot, a kernel time",
		 "   1234.567   500   510 W healthd : " + kBody + "   1240.000   500   510 W healthd : " + kBody +
			 "[ 1250.000   500:  510 W/healthd ]\n" + kBody,
		 {"1234.567 s @1", "1240 s @2", "1250 s @4"}},
		{"logcat epoch: seconds since 1970, a wall clock",
		 "1703376000.123   500   510 W healthd : " + kBody + "1703376010.623   500   510 W healthd : " + kBody,
		 {"1 s @1", "11.5 s @2"}},
		{"logcat year",
		 "2023-12-31 23:59:59.000   500   510 W healthd : " + kBody +
			 "2024-01-01 00:00:01.000   500   510 W healthd : " + kBody +
			 "[ 2024-01-01 00:00:02.000001   500:  510 W/healthd ]\n" + kBody,
		 {"1 s @1", "3 s @2", "4.000001 s @4"}},
		{"logcat usec and nsec",
		 "01-02 03:04:05.123456   500   510 W healthd : " + kBody +
			 "01-02 03:04:05.623457   500   510 W healthd : " + kBody +
			 "01-02 03:04:06.623457001   500   510 W healthd : " + kBody,
		 {"1 s @1", "1.500001 s @2", "2.500001001 s @3"}},
		{"logcat uid, numeric and named",
		 "01-02 03:04:05.000  1000   500   510 W healthd : " + kBody +
			 "01-02 03:04:07.000  system   500   510 W healthd : " + kBody,
		 {"1 s @1", "3 s @2"}},
		{"logcat zone: the offset applied, so daylight saving's end is no step back",
		 "10-25 02:50:00.000 +0200   500   510 W healthd : " + kBody +
			 "10-25 02:10:00.000 +0100   500   510 W healthd : " + kBody +
			 "2026-10-25 02:20:00.000 +0100   500   510 W healthd : " + kBody,
		 {"1 s @1", "1201 s @2", "1201 s @3"}},
		{"logcat color: the escapes are no part of the fields",
		 "\x1b[38;5;208m01-02 03:04:05.600   500   510 W healthd : battery l=50 v=3800 t=25.0 h=2 st=3 "
		 "chg=\x1b[0m\n"
		 "\x1b[38;5;208m01-02 03:04:08.100   500   510 W healthd : battery l=50 v=3800 t=25.0 h=2 st=3 "
		 "chg=u\x1b[0m\n",
		 {"1 s @1", "3.5 s @2"}},
		{"a kernel timestamp in the message wins over logcat's time",
		 "01-02 03:04:05.600     0     0 W         : [  100.500000] healthd: " + kBody +
			 "   7.000  0  0 W         : [  101.000000] healthd: " + kBody,
		 {"100.5 s @1", "101 s @2"}},
		{"kernel log, with and without its level",
		 "<12>[   86.112188] healthd: " + kBody + "[   90.000000] .(6)[512:health@2.1-serv]healthd: " + kBody,
		 {"86.112188 s @1", "90 s @2"}},
		{"journalctl -o short-monotonic",
		 "[   86.112188] phone kernel: healthd: " + kBody + "[   96.112188] phone kernel: healthd: " + kBody,
		 {"86.112188 s @1", "96.112188 s @2"}},
		{"/dev/kmsg records, their continuation lines read past",
		 "12,1833,86112188,-;healthd: " + kBody + " SUBSYSTEM=power_supply\n DEVICE=+power_supply:battery\n" +
			 "12,1834,96112188,-,caller=T512;healthd: " + kBody,
		 {"86.112188 s @1", "96.112188 s @4"}},
		{"/dev/kmsg records with one lost between them",
		 "12,1833,86112188,-;healthd: " + kBody + "12,1835,96112188,-;healthd: " + kBody,
		 {"86.112188 s @1", "96.112188 s @2"},
		 {"log.txt:2: warning: /dev/kmsg record 1834 is not in the capture: 1 line lost"}},
		{"/dev/kmsg records with several lost, and a new boot's numbers starting again",
		 "12,1833,86112188,-;healthd: " + kBody + "12,1840,96112188,-;healthd: " + kBody +
			 "12,2,5000000,-;healthd: " + kBody,
		 {"86.112188 s @1", "96.112188 s @2", "96.112188 s @3"},
		 {"log.txt:2: warning: /dev/kmsg records 1834 to 1839 are not in the capture: 6 lines lost",
		  "log.txt:3: warning: kernel time goes back from 96.112188 s to 5 s: a new boot (or logs joined); the "
		  "module is loaded afresh and the boot's lines count on from 96.112188 s"}},
		{"dmesg -T: local time, the repeated hour read in order",
		 "[Sun Oct 25 01:50:00 2026] healthd: " + kBody + "[Sun Oct 25 02:50:00 2026] healthd: " + kBody +
			 "[Sun Oct 25 02:10:00 2026] healthd: " + kBody +
			 "[Sun Oct 25 03:00:00 2026] healthd: " + kBody,
		 {"1 s @1", "3601 s @2", "4801 s @3", "7801 s @4"}},
		{"dmesg --time-format iso",
		 "2027-01-03T10:00:00,000000+01:00 healthd: " + kBody + "2027-01-03T10:00:30,500000+01:00 healthd: " +
			 kBody + "2027-01-03T09:01:00,500000Z healthd: " + kBody,
		 {"1 s @1", "31.5 s @2", "61.5 s @3"}},
		{"journalctl -k: local time without a year, daylight saving's end no step back",
		 "Oct 25 02:50:00 phone kernel: healthd: " + kBody + "Oct 25 02:10:00 phone kernel: healthd: " + kBody +
			 "Oct 25 02:15:00 phone kernel: healthd: " + kBody,
		 {"1 s @1", "1201 s @2", "1501 s @3"}},
		{"journalctl -k -o short-precise",
		 "Jan 03 10:00:00.250000 phone kernel: healthd: " + kBody +
			 "Jan  3 10:00:01.000000 phone kernel: healthd: " + kBody,
		 {"1 s @1", "1.75 s @2"}},
		{"journalctl -k -o short-iso",
		 "2027-01-03T10:00:00+0100 phone kernel: healthd: " + kBody +
			 "2027-01-03T09:30:00+0000 phone kernel: healthd: " + kBody,
		 {"1 s @1", "1801 s @2"}},
		{"no time at all (logcat -v brief, -v tag, dmesg -t): 1 s, told once",
		 "W/healthd(  500): " + kBody + "W/healthd: " + kBody + "<12>healthd: " + kBody,
		 {"1 s @1", "1 s @2", "1 s @3"},
		 {"log.txt:1: warning: battery lines without a time (logcat -v brief or -v tag, dmesg -t): each "
		  "replays at 1 s, so no rate-limited event can fire"}},
	};
	for (const TimesCase &c : cases) {
		// A fresh vector for each case, since battery_times() appends to it.
		std::vector<std::string> warnings;
		EXPECT_EQ(battery_times(c.log, &warnings), c.times) << c.name;
		EXPECT_EQ(warnings, c.warnings) << c.name;
	}
}

// logcat prints no year: each date is the nearest one to the previous
// line's, and February has 29 days once the capture has shown a 02-29.
TEST(HealthdImport, DatesWithoutAYear)
{
	const auto at = [](const char *date) { return std::string(date) + "   500   510 W healthd : " + kBody; };
	// Not a battery line, so it gives no step; it matters for its date alone, which the importer's
	// clock has to note on such lines too.
	const std::string other_leap_day = "02-29 12:00:00.000     1     1 I init    : a leap day\n";
	// From 02-28 23:00 over a 02-29 to 03-01 01:00 is 26 hours: 1 + 93600 = 93601 s. Going back
	// from 01-01 00:00:01 to 12-31 23:59:59 is nearer than going on for almost a year, so time
	// stands at 1 s; 00:00:05 is then 6 s after the line before, at 7 s. With years given,
	// 2024-02-28 to 03-01 is two days and 2025-02-28 to 03-01 one. A date with a year and one
	// without have no known distance, so time stands at each switch.
	const TimesCase cases[] = {
		{"over the year's end: 2 s", at("12-31 23:59:59.000") + at("01-01 00:00:01.000"), {"1 s @1", "3 s @2"}},
		{"over a month's end: 2 h",
		 at("01-31 23:00:00.000") + at("02-01 01:00:00.000"),
		 {"1 s @1", "7201 s @2"}},
		{"02-28 to 03-01 without a 02-29: one day",
		 at("02-28 10:00:00.000") + at("03-01 10:00:00.000"),
		 {"1 s @1", "86401 s @2"}},
		{"02-28 to 03-01 after a 02-29 line: two days",
		 other_leap_day + at("02-28 10:00:00.000") + at("03-01 10:00:00.000"),
		 {"1 s @2", "172801 s @3"}},
		{"a 02-29 line between them, not a battery line",
		 at("02-28 23:00:00.000") + other_leap_day + at("03-01 01:00:00.000"),
		 {"1 s @1", "93601 s @3"}},
		{"a battery line on 02-29",
		 at("02-28 23:00:00.000") + at("02-29 01:00:00.000") + at("03-01 01:00:00.000"),
		 {"1 s @1", "7201 s @2", "93601 s @3"}},
		{"the clock set back is time standing, not a year forward",
		 at("03-13 10:00:47.000") + at("03-13 10:00:45.000") + at("03-13 10:00:46.000"),
		 {"1 s @1", "1 s @2", "2 s @3"}},
		{"set back over the year's end, then on",
		 at("01-01 00:00:01.000") + at("12-31 23:59:59.000") + at("01-01 00:00:05.000"),
		 {"1 s @1", "1 s @2", "7 s @3"}},
		{"with a year, the calendar's own leap years",
		 "2024-02-28 10:00:00.000 1 1 W healthd: " + kBody + "2024-03-01 10:00:00.000 1 1 W healthd: " + kBody +
			 "2025-02-28 10:00:00.000 1 1 W healthd: " + kBody +
			 "2025-03-01 10:00:00.000 1 1 W healthd: " + kBody,
		 {"1 s @1", "172801 s @2", "31622401 s @3", "31708801 s @4"}},
		{"switching between dates with and without a year: time stands",
		 at("01-02 03:04:05.000") + "2024-01-02 03:04:09.000 1 1 W healthd: " + kBody +
			 at("01-02 03:04:10.000"),
		 {"1 s @1", "1 s @2", "1 s @3"}},
	};
	for (const TimesCase &c : cases)
		EXPECT_EQ(battery_times(c.log), c.times) << c.name;
}

TEST(HealthdImport, MapRenamesTheSupplies)
{
	SupplyMap map;
	ASSERT_TRUE(map.add("battery=bat"));
	ASSERT_TRUE(map.add("usb=ac"));
	// The line has no time and replays at 1 s. The letter "w" puts the usb supply online just as
	// "u" does, and it is that supply, renamed to ac, that changes.
	const auto steps = healthd("healthd: battery l=1 v=1 t=1.0 h=1 st=2 chg=w\n", map);
	// The set of primary_chg, the change of usb and the change of the battery, in that order; the
	// indexes below rest on it.
	ASSERT_EQ(steps.size(), 3u);
	EXPECT_EQ(steps[1], "1 s change ac online=1 @1");
	// The 15 characters include the blank after "bat", so an unrenamed "battery" would not match.
	EXPECT_EQ(steps[2].substr(0, 15), "1 s change bat ");
}

TEST(HealthdImport, BadBatteryLinesNameTheLine)
{
	struct Case {
		const char *line;
		const char *message;
	};
	// The limits are those of the converted value. t=214748364.8 is 2147483648 tenths, one past
	// the largest 32-bit integer, and t=-214748364.9 is one below the smallest. v=2147484 is
	// 2147484000 microvolts, past 2147483647, though the number on the line would itself fit.
	const Case cases[] = {
		{"healthd: battery l=x v=1 t=1.0 h=1 st=2 chg=", "log.txt:2: bad l=x in battery line: want an integer"},
		{"healthd: battery l=1 t=1.0 h=1 st=2 chg=", "log.txt:2: battery line without v="},
		{"healthd: battery l=1 v=1 t=1.0 h=1 st=2", "log.txt:2: battery line without chg="},
		{"healthd: battery l=1 v=1 t=1.25 h=1 st=2 chg=",
		 "log.txt:2: bad t=1.25 in battery line: want degrees with one decimal, e.g. 25.3"},
		{"healthd: battery l=1 v=1 t=--1.0 h=1 st=2 chg=",
		 "log.txt:2: bad t=--1.0 in battery line: want degrees with one decimal, e.g. 25.3"},
		// tenths of a degree past a 32-bit integer
		{"healthd: battery l=1 v=1 t=214748364.8 h=1 st=2 chg=",
		 "log.txt:2: bad t=214748364.8 in battery line: want degrees with one decimal, e.g. 25.3"},
		{"healthd: battery l=1 v=1 t=-214748364.9 h=1 st=2 chg=",
		 "log.txt:2: bad t=-214748364.9 in battery line: want degrees with one decimal, e.g. 25.3"},
		{"healthd: battery l=1 v=1 t=1.0 h=1 st=6 chg=",
		 "log.txt:2: bad st=6 in battery line: want 1 to 5 (unknown, charging, discharging, not charging, "
		 "full)"},
		{"healthd: battery l=1 v=2147484 t=1.0 h=1 st=2 chg=",
		 "log.txt:2: bad v=2147484 in battery line: out of range in microvolts"},
	};
	// healthd() reads with the default strictness, so the bad line throws and its message comes
	// back; the good line's steps are lost with the exception and are not checked.
	for (const Case &c : cases)
		EXPECT_EQ(error_of([&] {
				  healthd(std::string("healthd: battery l=1 v=1 t=1.0 h=1 st=2 chg=\n") + c.line +
					  "\n");
			  }),
			  c.message)
			<< c.line;
}

// Stamps and dates at and past the ends of the nanosecond clock: the last
// representable ones read, the next ones are no usable time (they once
// overflowed the arithmetic) and are named for the importer to refuse;
// brackets that hold no timestamp are passed over.
TEST(CaptureClock, KernelTimestampsPastTheClockDoNotRead)
{
	// 9223372036854775807 ns, so the last stamp that reads is 9223372036.854775807, and one
	// nanosecond more does not.
	constexpr TimeNs kMax = std::numeric_limits<TimeNs>::max();
	std::string past;
	EXPECT_EQ(find_kernel_timestamp("[9223372036.854775807] x", &past), kMax);
	EXPECT_EQ(past, "");
	// The refused stamp's text is handed back without its brackets, for the importer's message. A
	// stamp that reads leaves the string alone, as the check before this one shows.
	EXPECT_EQ(find_kernel_timestamp("[9223372036.854775808] x", &past), std::nullopt);
	EXPECT_EQ(past, "9223372036.854775808");
	EXPECT_EQ(find_kernel_timestamp("[65000000000.000000] x"), std::nullopt);
	// A stamp past the range still ends the search. Going on to [2.5] would give the line a time
	// that is not its own.
	EXPECT_EQ(find_kernel_timestamp("[99999999999999.5] [2.5]"), std::nullopt) << "the first stamp decides";
	// Unlike a stamp out of range, brackets that do not hold digits, a point and digits are
	// skipped: [pid:7] and [1.x] are, and [ 2.5] is found.
	EXPECT_EQ(find_kernel_timestamp("(cpu1)[pid:7] [1.x] [ 2.5]"), 2'500'000'000);
}

// A kernel timestamp of the common form ("[  12.345678]", at most nine
// whole digits) and the forms next to it, which the full reading takes:
// each reads as the same time or as none, whichever reading gets it.
TEST(CaptureClock, KernelTimestampsOfEveryFormReadAlike)
{
	struct Case {
		std::string_view text;
		std::optional<TimeNs> ns;
	};
	// The point is required and digits must come before it, but none need follow: "[ 14.]" is 14
	// s, while "[.5]" and "[12]" are no stamps. Blanks and tabs may stand inside the brackets
	// around the number, not within it. Digits after the ninth decimal are dropped: .123456789123
	// reads as 123456789 ns. Leading zeros do not alter the value, though they make the number
	// longer than the common form. Where a first bracket is malformed, a second one with a
	// different value shows which of them was read.
	const Case cases[] = {
		{"<6>[   10.000000] x", 10 * kSecond},
		{"[ 1.5 ] x", 1'500'000'000},
		{"[\t3.25\t]", 3'250'000'000},
		{"[ 14.] x", 14 * kSecond},
		{"[123456789.123456789123]", 123'456'789'123'456'789},
		{"[1234567890.5]", 1'234'567'890'500'000'000},
		{"[0000000000001.5]", 1'500'000'000},
		{"[.5] x", std::nullopt},
		{"[1.5x] [2.5]", 2'500'000'000},
		{"[1.5 2] [2.5]", 2'500'000'000},
		{"[12] [ 13.5 ] [13.7]", 13'500'000'000},
		{"[1.5", std::nullopt},
		// The fraction read in one word where eight bytes are left: 7
		// digits and the bracket exactly, 6 and one byte short, 8 digits
		// (a word of digits), and bytes beside the digits in the word.
		{"[1.1234567]", 1'123'456'700},
		{"[1.123456]", 1'123'456'000},
		{"[1.123456] ", 1'123'456'000},
		{"[1.12345678] x", 1'123'456'780},
		{"[1.1234567x] [2.5]", 2'500'000'000},
		{"[1.5:]   [2.5]", 2'500'000'000},
		{"[1.5/]   [2.5]", 2'500'000'000},
		{"[1.5\xff]   [2.5]", 2'500'000'000},
		// The whole seconds read in one word the same way: seven bytes
		// left and eight exactly, 8, 9 and 10 digits, and a word of
		// digits ending the text.
		{"[123.45]", 123'450'000'000},
		{"[123.456]", 123'456'000'000},
		{"[12345678.5]", 12'345'678'500'000'000},
		{"[123456789.5]", 123'456'789'500'000'000},
		{"[0123456789.25]", 123'456'789'250'000'000},
		{"[12345678", std::nullopt},
		{"[1234567]", std::nullopt},
	};
	for (const Case &c : cases) {
		// From a buffer of the text's own length, so that a read past it
		// shows under the sanitizers.
		const std::vector<char> bytes(c.text.begin(), c.text.end());
		// The view covers exactly the vector's bytes, with no terminating zero after them as a
		// literal would have.
		EXPECT_EQ(find_kernel_timestamp(std::string_view(bytes.data(), bytes.size())), c.ns) << c.text;
	}
}

// Only a line that starts with a digit or a blank can carry a logcat time.
TEST(CaptureClock, LogcatTimesOnlyAtADigitOrABlank)
{
	// A kernel stamp further along the line is not logcat's time, so kernel_ns stays empty here;
	// find_kernel_timestamp() is what reads that one.
	EXPECT_FALSE(logcat_time("<6>[ 1.0] healthd: battery").kernel_ns);
	// A tab does not count as the blank: the same text after a space reads as 12.5 s below.
	EXPECT_FALSE(logcat_time("\t12.5 W/healthd").kernel_ns);
	EXPECT_FALSE(logcat_time("").wall);
	// Seconds alone are a monotonic time and go to kernel_ns, while a month and day go to wall, as
	// the next check shows.
	EXPECT_EQ(logcat_time(" 12.5 W/healthd").kernel_ns, 12'500'000'000);
	EXPECT_TRUE(logcat_time("01-02 10:00:00.000 W/healthd").wall);
}
TEST(CaptureClock, WallClockYearsPastNanosecondsDoNotRead)
{
	// These are the largest and the smallest 64-bit count of nanoseconds from 1970-01-01 UTC,
	// written as dates.
	const auto last = find_wall_clock("2262-04-11 23:47:16.854775807");
	const auto first = find_wall_clock("1677-09-21 00:12:43.145224192");
	// Stops the test before the values are dereferenced below.
	ASSERT_TRUE(last && first);
	// Differences are compared, not counts since 1970: the last second must still be exactly one
	// second long at either end.
	EXPECT_EQ(*last - *find_wall_clock("2262-04-11 23:47:15.854775807"), kSecond);
	EXPECT_EQ(*find_wall_clock("1677-09-21 00:12:44.145224192") - *first, kSecond);
	// One nanosecond further out than `last`, and on the next line than `first`; the bound is
	// exact, not a whole year or second.
	EXPECT_EQ(find_wall_clock("2262-04-11 23:47:16.854775808"), std::nullopt);
	EXPECT_EQ(find_wall_clock("1677-09-21 00:12:43.145224191"), std::nullopt);
	EXPECT_EQ(find_wall_clock("9999-12-31 23:59:59.999"), std::nullopt);
	EXPECT_EQ(find_wall_clock("0000-01-01 00:00:00"), std::nullopt);
	std::string bad;
	// `bad` gets the date and time as written, without the text after it, so that a message can
	// quote it. A month 13, below, is reported the same way as a year out of range.
	EXPECT_EQ(find_wall_clock("2263-01-01 00:00:00.000 x", &bad), std::nullopt);
	EXPECT_EQ(bad, "2263-01-01 00:00:00.000");
	EXPECT_EQ(find_wall_clock("13-01 00:00:00 x", &bad), std::nullopt);
	EXPECT_EQ(bad, "13-01 00:00:00");
	// The string keeps what the last refusal put there, so it is emptied before a call that must
	// leave it untouched.
	bad.clear();
	EXPECT_EQ(find_wall_clock("[ 1.0] 12-01 x", &bad), std::nullopt);
	EXPECT_EQ(bad, "") << "no date at all";
	// dmesg -T's years reach past the clock too, at both ends; a weekday
	// that is not the date's makes no date.
	for (const char *line : {"[Fri Dec 31 23:59:59 9999] x", "[Sat Jan  1 00:00:00 0000] x"}) {
		bad.clear();
		EXPECT_FALSE(local_log_time(line, &bad).wall) << line;
		// The first 26 characters are the bracketed date, from "[" to "]"; the message quotes it
		// with its brackets, but not the " x" after it.
		EXPECT_EQ(bad, "date and time '" + std::string(line).substr(0, 26) +
				       "' is past the clock's range (1677-09-21 00:12:43.145224192 to "
				       "2262-04-11 23:47:16.854775807)")
			<< line;
	}
	bad.clear();
	// 2027-01-03 is a Sunday. The same date with "Sun" reads below and leaves `bad` empty, so it
	// is the weekday alone that is refused here.
	EXPECT_FALSE(local_log_time("[Mon Jan  3 10:00:00 2027] x", &bad).wall);
	EXPECT_EQ(bad, "date and time '[Mon Jan  3 10:00:00 2027]' is none: Mon is not that date's weekday");
	bad.clear();
	EXPECT_TRUE(local_log_time("[Sun Jan  3 10:00:00 2027] x", &bad).wall);
	EXPECT_EQ(bad, "");
}

// Two dates can each fit the clock while the time between them does not: 1678 to 2262 is 584
// years, and a 64-bit count of nanoseconds holds about 292 in one direction.
TEST(CaptureClock, WallClockStepPastTheClockStopsAtItsEnd)
{
	constexpr TimeNs kMax = std::numeric_limits<TimeNs>::max();
	LineClock clock;
	// The first line sets the start whatever its date, so a date near the low end does not give a
	// negative time.
	EXPECT_EQ(clock.on_line(std::nullopt, find_wall_clock("1678-01-01 00:00:00")), kDefaultFirstTime);
	// The difference is held at the largest time and does not overflow into an earlier one.
	EXPECT_EQ(clock.on_line(std::nullopt, find_wall_clock("2262-01-01 00:00:00")), kMax);
	// One more second cannot be added, so time stays at the end.
	EXPECT_EQ(clock.on_line(std::nullopt, find_wall_clock("2262-01-01 00:00:01")), kMax);
	// A line with neither a kernel nor a wall time keeps the time of the line before.
	EXPECT_EQ(clock.on_line(std::nullopt, std::nullopt), kMax);

	// The same two dates through the importer, to show that the bounded time reaches the steps.
	const auto steps = healthd("1678-01-01 00:00:00.000 1 1 W healthd : battery l=1 v=1 t=1.0 h=1 st=3 chg=\n"
				   "2262-01-01 00:00:00.000 1 1 W healthd : battery l=2 v=1 t=1.0 h=1 st=3 chg=\n");
	// Two steps for each of the two lines, which makes steps[3] the second line's battery change.
	ASSERT_EQ(steps.size(), 4u);
	EXPECT_TRUE(steps[3].starts_with(format_seconds(kMax) + " change battery ")) << steps[3];
}

} // namespace
} // namespace qe::sim
