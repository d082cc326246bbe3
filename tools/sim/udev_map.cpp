// logcat lines carrying a uevent={KEY=VALUE, ...} map: each map is one
// block, timed by the line's kernel timestamp or logcat date and time.
#include "uevent_reader.h"

#include <qe_sim/capture_clock.h>
#include <qe_sim/text.h>

namespace qe::sim {

bool holds_uevent_map(std::string_view line)
{
	return line.find("uevent={") != std::string_view::npos;
}

namespace {

class MapReader : public UeventReader {
public:
	using UeventReader::UeventReader;
	bool next(Step &step) override;

private:
	LineClock clock_;
};

// A map sits whole on one line, so the block is local: nothing is pushed back, and no open block
// is left to finish at the end of the capture.
bool MapReader::next(Step &step)
{
	while (pull()) {
		const std::string_view text = line();
		const std::size_t open = text.find("uevent={");
		if (open == std::string_view::npos)
			continue;
		const std::size_t close = text.find('}', open);
		if (close == std::string_view::npos)
			fail("uevent={ map without its closing '}'");
		UeventBlock block;
		block.open = true;
		block.wanted = true;
		block.line = line_no();
		// 8 is the length of "uevent={"; for "uevent={A=1, B=2}" this leaves "A=1, B=2".
		std::string_view entries = text.substr(open + 8, close - open - 8);
		while (!entries.empty()) {
			const std::size_t comma = entries.find(',');
			const std::string_view entry = trim(entries.substr(0, comma));
			// The last entry has no comma, so emptying entries here ends the loop.
			entries = comma == std::string_view::npos ? std::string_view{} : entries.substr(comma + 1);
			if (entry.empty())
				continue;
			std::string_view key, value;
			if (!split_uevent_line(entry, key, value))
				fail("bad uevent map entry " + quote(entry) + ": want KEY=VALUE");
			// The result is ignored on purpose: a key the block has no use for is no error.
			take_property(key, value, block);
		}
		// A map that names no SUBSYSTEM is taken as a power supply's, as finish() gives steps only
		// for those.
		if (block.subsystem.empty())
			block.subsystem = "power_supply";
		const std::string_view prefix = text.substr(0, open);
		// The clock gets this line before finish() decides, so maps that give no step pass through
		// it too.
		block.time_ns = clock_.on_line(line_times(*this, prefix, text));
		if (finish(block, step))
			return true;
	}
	return false;
}

} // namespace

std::unique_ptr<UeventReader> make_map_reader(std::istream &in, std::string name, SupplyMap map)
{
	return std::make_unique<MapReader>(in, std::move(name), std::move(map));
}

} // namespace qe::sim
