/* SPDX-License-Identifier: GPL-2.0-only */
// The simulator's step stream: what a scenario line or a capture block asks
// the simulated device to do, at which time.  Scenario files and both capture
// importers produce the same steps; the runner carries them out.
#pragma once

#include <sim/replay/diagnostics.h>
#include <sim/replay/failure.h>

#include <platform/power_supply.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

using TimeNs = std::int64_t;

inline constexpr TimeNs kSecond = 1'000'000'000;
inline constexpr TimeNs kDefaultFirstTime = kSecond; // a first step without a time

enum class StepKind {
	kTime, // only moves the clock
	kLoad,
	kUnload,
	kSet,	 // properties, no notification
	kChange, // properties, then a change notification
	kRemove,
	kBm,
	kCharger,
	kEvent,
	kKaev,
};

enum class LoadFail { kNone, kAlloc, kThread, kChain, kPsy };
enum class BmState { kWithGauge, kNoGauge, kAbsent };
enum class ChargerState { kEnabled, kDisabled, kFails, kAbsent };

// Power-supply property numbers: the platform's own (Linux's, as
// platform/power_supply.h gives them), so that a step's property is handed
// to the host platform as it is.
enum class Prop : int {
	kStatus = POWER_SUPPLY_PROP_STATUS,
	kOnline = POWER_SUPPLY_PROP_ONLINE,
	kCycleCount = POWER_SUPPLY_PROP_CYCLE_COUNT,
	kVoltageNow = POWER_SUPPLY_PROP_VOLTAGE_NOW,
	kCapacity = POWER_SUPPLY_PROP_CAPACITY,
	kTemp = POWER_SUPPLY_PROP_TEMP,
};

// The properties a step may carry, by their sysfs names: the one list the
// scenario reader, the scenario writer, the kernel check's plan lines, the
// uevent readers' keys and their messages go by.  The test world's own C list (kernel/companions/
// qe_world.c, which reads the plan lines in the VM) is held to it by the
// kernel check's tests.
struct PropName {
	Prop prop;
	std::string_view name;
};
inline constexpr PropName kPropNames[] = {
	{Prop::kStatus, "status"},	    {Prop::kOnline, "online"},	   {Prop::kCycleCount, "cycle_count"},
	{Prop::kVoltageNow, "voltage_now"}, {Prop::kCapacity, "capacity"}, {Prop::kTemp, "temp"},
};

struct PropValue {
	Prop prop;
	std::optional<std::int32_t> value; // nullopt: the property is not there

	bool operator==(const PropValue &) const = default;
};

struct Step {
	StepKind kind = StepKind::kTime;
	TimeNs time_ns = 0;
	std::size_t line = 0; // input line the step comes from

	// set, change, remove
	std::string supply;
	std::vector<PropValue> props;
	// change of a capture's battery: the current it logged (uA), for the
	// report to draw only; the runner does not hand it to the module.
	std::optional<std::int32_t> current_ua;
	// load
	LoadFail load_fail = LoadFail::kNone;
	// unload, load: a capture's new boot (its monotonic clock went back)
	// unloads the module and loads a fresh one at the boot's first line.
	bool reboot = false;
	// bm
	BmState bm = BmState::kWithGauge;
	std::int32_t raw_soc = 0;
	// charger
	ChargerState charger = ChargerState::kEnabled;
	// event
	std::uint64_t event = 0;
	bool has_payload = false;
	std::optional<std::string> sender; // payload's sender text; nullopt: null pointer
	std::int32_t adapter_id = 0;
	std::int32_t master_ok = 0;
	// kaev
	bool kaev_fail_alloc = false;

	// Back to a default step, field by field (a field added above is added
	// here): the supply name's and the properties' storage is kept for the
	// next, so a reader filling one step a line neither allocates nor
	// builds a whole step for each.
	void reset()
	{
		kind = StepKind::kTime;
		time_ns = 0;
		line = 0;
		supply.clear();
		props.clear();
		current_ua.reset();
		load_fail = LoadFail::kNone;
		reboot = false;
		bm = BmState::kWithGauge;
		raw_soc = 0;
		charger = ChargerState::kEnabled;
		event = 0;
		has_payload = false;
		sender.reset();
		adapter_id = 0;
		master_ok = 0;
		kaev_fail_alloc = false;
	}
	// Exchanges two steps field by field (a field added above is added
	// here): the strings' and the properties' storage changes hands, with
	// none of the moves std::swap makes of a whole step.
	void swap(Step &other) noexcept
	{
		std::swap(kind, other.kind);
		std::swap(time_ns, other.time_ns);
		std::swap(line, other.line);
		supply.swap(other.supply);
		props.swap(other.props);
		std::swap(current_ua, other.current_ua);
		std::swap(load_fail, other.load_fail);
		std::swap(reboot, other.reboot);
		std::swap(bm, other.bm);
		std::swap(raw_soc, other.raw_soc);
		std::swap(charger, other.charger);
		std::swap(event, other.event);
		std::swap(has_payload, other.has_payload);
		sender.swap(other.sender);
		std::swap(adapter_id, other.adapter_id);
		std::swap(master_ok, other.master_ok);
		std::swap(kaev_fail_alloc, other.kaev_fail_alloc);
	}
};

// Bad input: a scenario or capture line that cannot be carried out,
// "FILE:LINE: what".  Said of the input as a whole, without a line: of its
// lines, at line 0, "FILE: what" (no battery line in it); of the file
// before a line of it is read, as an input that cannot be opened is told,
// "qe-smart-chg-sim: FILE: what" (it is empty, or no text).
class InputError : public Failure {
public:
	enum class Said { kOfLines, kOfFile };

	InputError(std::string file, std::size_t line, const std::string &what, Said said = Said::kOfLines);
	const std::string &file() const { return file_; }
	std::size_t line() const { return line_; }
	const std::string &reason() const { return reason_; }

private:
	std::string file_;
	std::size_t line_;
	std::string reason_;
};

// A capture in which the importer found nothing to replay: no record of
// its format, or none that reads.  `brief` says which in a few words, for
// the table of a run of many captures, where such a file (a README beside
// the captures) is listed as skipped.
class NothingToReplay : public InputError {
public:
	NothingToReplay(std::string file, std::size_t line, const std::string &what, std::string brief,
			Said said = Said::kOfLines)
	    : InputError(std::move(file), line, what, said), brief_(std::move(brief))
	{
	}
	const std::string &brief() const { return brief_; }

private:
	std::string brief_;
};

// An input's read that failed, and why (strerror's words); read_line turns
// it into the InputError at the line it was reading.
class ReadError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

struct WallAnchor; // <sim/import/capture_clock.h>
class SupplyMap;   // <sim/import/supply_map.h>

// A stream of steps, read from its input one line at a time.
class StepSource {
public:
	virtual ~StepSource() = default;
	// The next step, or false at the end of the input.  Throws InputError.
	virtual bool next(Step &step) = 0;
	virtual const std::string &name() const = 0;
	// What was read so far: lines read, replayed and skipped.
	virtual ReadCounts counts() const = 0;
	// Where the replayed records came from, for the summary, when the
	// input had several sources (a bug report's sections); empty otherwise.
	virtual std::string sources() const { return {}; }
	// The wall-clock time of device time 0, known once a line with a
	// wall-clock time is read; null for an input without one.
	virtual const WallAnchor *wall_anchor() const { return nullptr; }
	// A capture's renames and the supplies it named, for what matched
	// nothing; null for a scenario.
	virtual const SupplyMap *supply_map() const { return nullptr; }
};

// The longest line an input may hold, line end excluded: longer ones are
// bad input, not read into memory (a file without line ends, /dev/zero).
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// A stream buffer whose buffered bytes read_line scans in place, a block at
// a time, rather than taking them a call per byte.
class ScanBuf : public std::streambuf {
public:
	// Known once the first bytes are read: the part of the input its text
	// is ("bugreport-x.txt", a zip archive's entry; empty for the whole)
	// and what the text was decoded from ("gzip", "zip", "UTF-16"; empty
	// for text as it is).
	const std::string &part() const { return part_; }
	std::string_view decoded_from() const { return decoded_from_; }
	// The bytes buffered now, read in first when there are none; empty at
	// the end of the input.  What underflow() throws goes to the caller.
	std::string_view window()
	{
		if (gptr() == egptr() && underflow() == traits_type::eof())
			return {};
		return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
	}
	// The first n bytes of the window are read.
	void consume(std::size_t n) { gbump(static_cast<int>(n)); }
	// The bytes buffered now, without reading more: a reader takes whole
	// lines from here in place while they last.
	std::string_view buffered() const { return {gptr(), static_cast<std::size_t>(egptr() - gptr())}; }

protected:
	std::string part_;
	std::string_view decoded_from_;
};

// Reads one line (without its line end; a CR before the LF is dropped too).
// Counts lines in *line_no.  False at the end of the input.  A line of more
// than kMaxLineBytes is read past without being kept: with `overlong`, it
// comes back empty with *overlong set; without, it is the InputError naming
// `file`.
// With `scan`, the stream's buffer (a ScanBuf), the line is scanned in place.
bool read_line(std::istream &in, std::string &line, std::size_t &line_no, const std::string &file,
	       bool *overlong = nullptr, ScanBuf *scan = nullptr);
// "line longer than 1048576 bytes"
std::string overlong_line_text();

// "1.5 s", "300 s", "0.000001 s": a time for messages.
std::string format_seconds(TimeNs ns);

const char *prop_sysfs_name(Prop prop);
std::optional<Prop> prop_from_sysfs_name(std::string_view name);
// Every name of kPropNames, in its order: "status, online, ... or temp".
std::string prop_name_list();
// Unknown, Charging, Discharging, Not_charging (or "Not charging"), Full;
// any case.
std::optional<std::int32_t> status_from_name(std::string_view name);

} // namespace qe::sim
