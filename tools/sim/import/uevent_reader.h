/* SPDX-License-Identifier: GPL-2.0-only */
// What the three udev formats share: the uevent properties of a block, the
// block's time, damaged blocks skipped, and a finished power-supply block as
// its change step.  Each format (the udev_*.cpp files) reads its own blocks
// on top of this, from the lines UdevSource hands on once it has told the
// format.
#pragma once

#include <sim/import/capture_clock.h>
#include <sim/replay/input_lines.h>
#include <sim/replay/step.h>
#include <sim/import/supply_map.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qe::sim {

// One device's uevent, as a capture shows it.
struct UeventBlock {
	bool open = false;
	bool wanted = false;  // from the replayed side (KERNEL or UDEV)
	bool damaged = false; // a line of it was skipped: the whole block is
	std::size_t line = 0;
	std::uint64_t lines = 0; // its header and KEY=VALUE lines
	LineTimes times;
	std::string header_subsystem;
	std::string subsystem;
	std::string devpath;
	std::string supply;
	std::string type;   // POWER_SUPPLY_TYPE: Battery, USB, Mains, ...
	std::string action; // the header's or ACTION=: "remove" takes the supply away
	std::vector<PropValue> props;
	std::optional<std::int32_t> current_ua; // POWER_SUPPLY_CURRENT_NOW: drawn, not replayed

	// Back to an empty block; the strings' and the properties' storage is
	// kept, so a reader reusing one block allocates nothing per block.
	void reset()
	{
		open = false;
		wanted = false;
		damaged = false;
		line = 0;
		lines = 0;
		times = LineTimes{};
		header_subsystem.clear();
		subsystem.clear();
		devpath.clear();
		supply.clear();
		type.clear();
		action.clear();
		props.clear();
		current_ua.reset();
	}
};

// The base of each format's reader: the capture's lines (owned by the
// UdevSource, which may have read some before the reader began), the
// renames a finished block's supply goes through, and the warnings.
class UeventReader {
public:
	UeventReader(InputLines &in, SupplyMap &map, Diagnostics &diag) : in_(in), diag_(diag), map_(map) {}
	virtual ~UeventReader() = default;

	// The next change step, or false at the end of the capture.  Throws
	// InputError.
	virtual bool next(Step &step) = 0;
	// The blocks replayed and their lines; the damaged lines skipped.
	std::uint64_t replayed_blocks() const { return replayed_blocks_; }
	std::uint64_t replayed_lines() const { return replayed_lines_; }
	std::uint64_t skipped() const { return skipped_; }
	void bound_gaps(std::optional<TimeNs> bound) { clock_.bound_gaps(bound); }
	const std::optional<WallAnchor> &wall_anchor() const { return clock_.anchor(); }
	// The blocks replayed with a warning.
	std::uint64_t warned() const { return warned_; }
	// Whether the step next() just gave is a new boot's first (its kernel
	// time went back); asking clears it.
	bool take_new_boot() { return std::exchange(new_boot_, false); }
	// A line too long to keep, read past: a damaged line, and so damages
	// the block it is in.
	void skip_overlong(std::size_t line, const std::string &why) { damage_at(line, why, open_block()); }
	// Counts lines skipped elsewhere (a dump's properties before its first
	// supply, lines too long before the format was told).
	void count_skipped(std::uint64_t lines) { skipped_ += lines; }

protected:
	// ACTION, SUBSYSTEM, DEVPATH, POWER_SUPPLY_NAME, POWER_SUPPLY_TYPE and
	// the power-supply properties the module reads go into the block; a
	// value that does not read damages it (see damage()); false for any
	// other key.
	bool take_property(std::string_view key, std::string_view value, UeventBlock &block);
	// Closes the block; true, with its step, for a wanted power-supply
	// block that is not damaged: the supply's change, or its removal.
	bool finish(UeventBlock &block, Step &step);
	// POWER_SUPPLY_NAME's value: no NUL or other control character (fails
	// the capture at the current line, lenient or not).
	std::string_view supply_name(std::string_view value) const;
	// The current line is damaged: under --strict the capture's error;
	// otherwise a warning, and the block (if any) is read past to its end.
	void damage(const std::string &why, UeventBlock *block);
	void damage_at(std::size_t line, const std::string &why, UeventBlock *block);
	// The block being read, if one is open.
	virtual UeventBlock *open_block() { return nullptr; }
	void note_leap_day() { clock_.note_leap_day(); }

	InputLines &in_;
	Diagnostics &diag_;

private:
	SupplyMap &map_;
	LineClock clock_;
	std::uint64_t replayed_blocks_ = 0;
	std::uint64_t replayed_lines_ = 0;
	std::uint64_t skipped_ = 0;
	std::uint64_t warned_ = 0;
	bool new_boot_ = false;
};

// "KEY=VALUE" with KEY of letters, digits and '_'.
bool split_uevent_line(std::string_view line, std::string_view &key, std::string_view &value);

// The formats, in udev_monitor.cpp, udev_dump.cpp and udev_map.cpp: how each
// is recognised in a line, and its reader.
// The views are into the line read; they hold until the next is.
struct UdevHeader {
	bool kernel = false;
	TimeNs stamp = 0;
	std::string_view action;
	std::string_view devpath;
	std::string_view subsystem; // empty when the header names none
	std::string damage;	    // not empty: a "KERNEL[" or "UDEV [" line that does not read, and why
};
std::optional<UdevHeader> parse_udev_header(std::string_view line);
bool starts_dump_supply(std::string_view line);
bool holds_uevent_map(std::string_view line);

// A dump's "POWER_SUPPLY_X=" lines before its first supply, kept while the
// format was still unknown: a few in full, the rest counted.
struct StrayProperties {
	static constexpr std::size_t kKept = 16;
	std::vector<std::pair<std::size_t, std::string>> kept; // line, key
	std::uint64_t more = 0;
	std::size_t last_line = 0;
};

std::unique_ptr<UeventReader> make_monitor_reader(InputLines &in, SupplyMap &map, Diagnostics &diag);
std::unique_ptr<UeventReader> make_dump_reader(InputLines &in, SupplyMap &map, Diagnostics &diag,
					       StrayProperties stray);
// `long_format`: the logcat -v long header seen before the first map;
// `leap_day`: a line before it was dated 02-29.
std::unique_ptr<UeventReader> make_map_reader(InputLines &in, SupplyMap &map, Diagnostics &diag,
					      const LongFormat &long_format, bool leap_day);

} // namespace qe::sim
