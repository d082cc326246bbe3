// SPDX-License-Identifier: GPL-2.0-only
// Plain power_supply uevent dumps ("cat /sys/class/power_supply/*/uevent"):
// each POWER_SUPPLY_NAME= line opens a supply, a blank line ends it, and the
// whole dump is one snapshot at the capture's first time.
#include "uevent_reader.h"

#include <sim/replay/text.h>

namespace qe::sim {

bool starts_dump_supply(std::string_view line)
{
	return trim(line).starts_with("POWER_SUPPLY_NAME=");
}

namespace {

class DumpReader : public UeventReader {
public:
	DumpReader(InputLines &in, SupplyMap &map, Diagnostics &diag, StrayProperties stray)
	    : UeventReader(in, map, diag), stray_(std::move(stray))
	{
	}
	bool next(Step &step) override;

private:
	UeventBlock *open_block() override { return block_.open ? &block_ : nullptr; }
	void skip_stray();
	static std::string outside(std::string_view key)
	{
		return std::string(key) +
		       " outside a supply: each supply of a uevent dump starts with POWER_SUPPLY_NAME=";
	}

	StrayProperties stray_;
	bool stray_told_ = false;
	UeventBlock block_;
};

// The properties read before the dump's first supply, each a damaged line
// of its own.
void DumpReader::skip_stray()
{
	stray_told_ = true;
	for (const auto &[line, key] : stray_.kept)
		damage_at(line, outside(key), nullptr);
	if (stray_.more != 0) {
		diag_.skip_line(in_.name(), stray_.last_line,
				count_of(stray_.more, "more POWER_SUPPLY_ line") + " outside a supply before the " +
					"first POWER_SUPPLY_NAME=");
		count_skipped(stray_.more);
	}
}

bool DumpReader::next(Step &step)
{
	if (!stray_told_)
		skip_stray();
	while (true) {
		if (!in_.pull())
			return finish(block_, step);
		const std::string_view text = trim(in_.line());
		std::string_view key, value;
		if (!split_uevent_line(text, key, value)) {
			// Text around a pasted dump; a blank line ends a supply.
			if (text.empty() && finish(block_, step))
				return true;
			continue;
		}
		if (key == "POWER_SUPPLY_NAME") {
			if (block_.open) {
				in_.push_back();
				if (finish(block_, step))
					return true;
				continue;
			}
			block_.reset();
			block_.open = true;
			block_.wanted = true;
			block_.line = in_.line_no();
			block_.lines = 1;
			block_.header_subsystem = "power_supply";
			block_.supply.assign(supply_name(value));
			continue;
		}
		if (!key.starts_with("POWER_SUPPLY_"))
			continue;
		if (!block_.open) {
			damage(outside(key), nullptr); // that line alone
			continue;
		}
		if (block_.damaged)
			continue;
		++block_.lines;
		take_property(key, value, block_);
	}
}

} // namespace

std::unique_ptr<UeventReader> make_dump_reader(InputLines &in, SupplyMap &map, Diagnostics &diag, StrayProperties stray)
{
	return std::make_unique<DumpReader>(in, map, diag, std::move(stray));
}

} // namespace qe::sim
