// Plain power_supply uevent dumps ("cat /sys/class/power_supply/*/uevent"):
// each POWER_SUPPLY_NAME= line opens a supply, a blank line ends it, and the
// whole dump is one snapshot at the capture's first time.
#include "uevent_reader.h"

#include <qe_sim/text.h>

namespace qe::sim {

bool starts_dump_supply(std::string_view line)
{
	return trim(line).starts_with("POWER_SUPPLY_NAME=");
}

namespace {

class DumpReader : public UeventReader {
public:
	using UeventReader::UeventReader;
	bool next(Step &step) override;

private:
	UeventBlock block_;
};

bool DumpReader::next(Step &step)
{
	while (true) {
		if (!pull())
			return finish(block_, step);
		const std::string_view text = trim(line());
		std::string_view key, value;
		if (!split_uevent_line(text, key, value)) {
			// Text around a pasted dump; a blank line ends a supply.
			if (text.empty() && finish(block_, step))
				return true;
			continue;
		}
		if (key == "POWER_SUPPLY_NAME") {
			if (block_.open) {
				push_back();
				if (finish(block_, step))
					return true;
				continue;
			}
			block_ = UeventBlock{};
			block_.open = true;
			block_.wanted = true;
			block_.line = line_no();
			block_.header_subsystem = "power_supply";
			block_.supply = supply_name(value);
			block_.time_ns = block_time(std::nullopt);
			continue;
		}
		if (!key.starts_with("POWER_SUPPLY_"))
			continue;
		if (!block_.open)
			fail(std::string(key) +
			     " outside a supply: each supply of a uevent dump starts with POWER_SUPPLY_NAME=");
		take_property(key, value, block_);
	}
}

} // namespace

std::unique_ptr<UeventReader> make_dump_reader(std::istream &in, std::string name, SupplyMap map)
{
	return std::make_unique<DumpReader>(in, std::move(name), std::move(map));
}

} // namespace qe::sim
