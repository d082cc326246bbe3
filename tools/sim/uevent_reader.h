// What the three udev formats share: the uevent properties of a block, the
// block's time, and a finished power-supply block as its change step.  Each
// format (the udev_*.cpp files) reads its own blocks on top of this.
#pragma once

#include <qe_sim/input_lines.h>
#include <qe_sim/step.h>
#include <qe_sim/supply_map.h>

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// One device's uevent, as a capture shows it.
struct UeventBlock {
	bool open = false;
	bool wanted = false; // from the replayed side (KERNEL or UDEV)
	std::size_t line = 0;
	TimeNs time_ns = 0;
	std::string header_subsystem;
	std::string subsystem;
	std::string devpath;
	std::string supply;
	std::vector<PropValue> props;
};

// The base of each format's reader: the capture's lines, and the renames
// the supply of a finished block goes through.
class UeventReader : protected InputLines {
public:
	UeventReader(std::istream &in, std::string name, SupplyMap map)
	    : InputLines(in, std::move(name)), map_(std::move(map))
	{
	}
	virtual ~UeventReader() = default;

	// The next change step, or false at the end of the capture.  Throws
	// InputError.
	virtual bool next(Step &step) = 0;
	ReadCounts counts() const { return {.lines_read = line_no(), .lines_replayed = replayed_}; }

protected:
	// SUBSYSTEM, DEVPATH, POWER_SUPPLY_NAME and the power-supply
	// properties the module reads go into the block (a value that does not
	// read fails the capture); false for any other key.
	bool take_property(std::string_view key, std::string_view value, UeventBlock &block);
	// Closes the block; true, with its change step, for a wanted
	// power-supply block.
	bool finish(UeventBlock &block, Step &step);
	// POWER_SUPPLY_NAME's value: no NUL or other control character (fails
	// the capture at the current line).
	std::string supply_name(std::string_view value) const;
	// A block's time: its stamp, but never before the previous block's; the
	// first one without a usable stamp at 1 s.
	TimeNs block_time(std::optional<TimeNs> stamp);

private:
	SupplyMap map_;
	std::uint64_t replayed_ = 0; // finished power-supply blocks replayed
	bool first_block_ = true;
	TimeNs now_ = 0;
};

// "KEY=VALUE" with KEY of letters, digits and '_'.
bool split_uevent_line(std::string_view line, std::string_view &key, std::string_view &value);

// The formats, in udev_monitor.cpp, udev_dump.cpp and udev_map.cpp: how each
// is recognised in a line, and its reader.
struct UdevHeader {
	bool kernel = false;
	TimeNs stamp = 0;
	std::string devpath;
	std::string subsystem; // empty when the header names none
	std::string damage;    // not empty: a "KERNEL[" or "UDEV [" line that does not read, and why
};
std::optional<UdevHeader> parse_udev_header(std::string_view line);
bool starts_dump_supply(std::string_view line);
bool holds_uevent_map(std::string_view line);

// replay_kernel: the KERNEL blocks are replayed, otherwise the UDEV ones.
std::unique_ptr<UeventReader> make_monitor_reader(std::istream &in, std::string name, SupplyMap map,
						  bool replay_kernel);
std::unique_ptr<UeventReader> make_dump_reader(std::istream &in, std::string name, SupplyMap map);
std::unique_ptr<UeventReader> make_map_reader(std::istream &in, std::string name, SupplyMap map);

} // namespace qe::sim
