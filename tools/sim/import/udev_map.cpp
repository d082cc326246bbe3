// SPDX-License-Identifier: GPL-2.0-only
// logcat lines carrying a uevent={KEY=VALUE, ...} map: each map is one
// block, timed by the line's kernel timestamp or logcat time (in any of
// logcat's formats, -v long's header included).
#include "uevent_reader.h"

#include <sim/import/capture_clock.h>
#include <sim/replay/text.h>

namespace qe::sim {

bool holds_uevent_map(std::string_view line)
{
	return line.find("uevent={") != std::string_view::npos;
}

namespace {

class MapReader : public UeventReader {
public:
	MapReader(InputLines &in, SupplyMap &map, Diagnostics &diag, const LongFormat &long_format, bool leap_day)
	    : UeventReader(in, map, diag), long_(long_format)
	{
		if (leap_day)
			note_leap_day();
	}
	bool next(Step &step) override;

private:
	// The map of the current line as a block; false when it is damaged.
	bool read_map(std::string_view text, std::size_t open, UeventBlock &block);

	LongFormat long_;
	UeventBlock block_; // the current line's map, its storage kept from line to line
};

bool MapReader::read_map(std::string_view text, std::size_t open, UeventBlock &block)
{
	const std::size_t close = text.find('}', open);
	if (close == std::string_view::npos) {
		damage("uevent={ map without its closing '}'", nullptr);
		return false;
	}
	block.open = true;
	block.wanted = true;
	block.line = in_.line_no();
	block.lines = 1;
	std::string_view entries = text.substr(open + 8, close - open - 8);
	while (!entries.empty()) {
		const std::size_t comma = entries.find(',');
		const std::string_view entry = trim(entries.substr(0, comma));
		entries = comma == std::string_view::npos ? std::string_view{} : entries.substr(comma + 1);
		if (entry.empty())
			continue;
		std::string_view key, value;
		if (!split_uevent_line(entry, key, value)) {
			damage("bad uevent map entry " + quote(entry) + ": want KEY=VALUE", &block);
			return false;
		}
		take_property(key, value, block);
		if (block.damaged)
			return false;
	}
	if (block.subsystem.empty())
		block.subsystem = "power_supply";
	// logcat -v long: the time is in the message's header.
	std::string bad;
	block.times = long_.in_message() ? long_.times(&bad) : line_times(text.substr(0, open), text, &bad);
	if (!bad.empty()) {
		damage_at(long_.in_message() ? long_.header_line() : in_.line_no(), bad, &block);
		return false;
	}
	return true;
}

bool MapReader::next(Step &step)
{
	while (in_.pull()) {
		const std::string_view text = in_.line();
		if (shows_leap_day(text))
			note_leap_day();
		if (long_.take(text, in_.line_no()))
			continue;
		const std::size_t open = text.find("uevent={");
		if (open == std::string_view::npos)
			continue;
		block_.reset();
		if (read_map(text, open, block_) && finish(block_, step))
			return true;
	}
	return false;
}

} // namespace

std::unique_ptr<UeventReader> make_map_reader(InputLines &in, SupplyMap &map, Diagnostics &diag,
					      const LongFormat &long_format, bool leap_day)
{
	return std::make_unique<MapReader>(in, map, diag, long_format, leap_day);
}

} // namespace qe::sim
