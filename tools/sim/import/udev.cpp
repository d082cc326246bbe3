// SPDX-License-Identifier: GPL-2.0-only
// udev captures (see udev.h): the first line that tells the format
// starts its reader, which gives the steps; at the end, what the capture
// replayed is checked.
#include <sim/import/udev.h>

#include <sim/replay/text.h>

#include "uevent_reader.h"

namespace qe::sim {

namespace {

constexpr const char kOtherImporter[] = " (for the health daemon's battery lines use --healthd)";

} // namespace

UdevSource::UdevSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag)
    : input_(in, std::move(name)), map_(std::move(map)), diag_(diag)
{
	// A line too long to keep is a damaged one: in a block, the block's.
	input_.on_overlong([this](std::size_t line, const std::string &why) {
		if (reader_) {
			reader_->skip_overlong(line, why);
		} else {
			diag_.skip_line(input_.name(), line, why);
			++skipped_early_;
		}
	});
}

UdevSource::~UdevSource() = default;

void UdevSource::start()
{
	// What the lines before the telling one leave for its reader: a logcat
	// -v long header (a map's time), whether a 02-29 showed, and a dump's
	// properties before its first supply (bad lines of a dump, nothing in
	// the other formats).
	LongFormat long_format;
	bool leap_day = false;
	StrayProperties stray;
	while (input_.pull()) {
		const std::string_view line = input_.line();
		if (parse_udev_header(line))
			format_ = Format::kMonitor;
		else if (holds_uevent_map(line))
			format_ = Format::kMap;
		else if (starts_dump_supply(line))
			format_ = Format::kDump;
		if (format_ != Format::kUnknown) {
			input_.push_back();
			break;
		}
		leap_day = leap_day || shows_leap_day(line);
		if (long_format.take(line, input_.line_no()))
			continue;
		std::string_view key, value;
		if (split_uevent_line(trim(line), key, value) && key.starts_with("POWER_SUPPLY_")) {
			if (stray.kept.size() < StrayProperties::kKept)
				stray.kept.emplace_back(input_.line_no(), std::string(key));
			else
				++stray.more;
			stray.last_line = input_.line_no();
		}
	}
	switch (format_) {
	case Format::kUnknown:
		input_.fail_nothing(
			std::string("not a udevadm monitor capture, uevent dump or uevent={...} map: no KERNEL[...] "
				    "or UDEV [...] header, POWER_SUPPLY_NAME= line or uevent={ map found") +
				kOtherImporter,
			"not a udev capture");
	case Format::kMonitor:
		reader_ = make_monitor_reader(input_, map_, diag_);
		break;
	case Format::kDump:
		reader_ = make_dump_reader(input_, map_, diag_, std::move(stray));
		break;
	case Format::kMap:
		reader_ = make_map_reader(input_, map_, diag_, long_format, leap_day);
		break;
	}
	reader_->count_skipped(skipped_early_);
	reader_->bound_gaps(bound_);
}

bool UdevSource::next(Step &step)
{
	if (!reader_)
		start();
	if (boot_steps_ > 0) {
		// After a new boot's unload, its load; then the block's step.
		if (--boot_steps_ == 1) {
			const std::size_t line = held_.line;
			const TimeNs t = held_.time_ns;
			step.reset();
			step.kind = StepKind::kLoad;
			step.reboot = true;
			step.line = line;
			step.time_ns = t;
		} else {
			step.swap(held_);
		}
		return true;
	}
	if (reader_->next(step)) {
		if (reader_->take_new_boot()) [[unlikely]] {
			// The phone booted again: the module of the boot before is
			// unloaded, and a fresh one loaded, as the phone did.
			held_.swap(step);
			step.reset();
			step.kind = StepKind::kUnload;
			step.reboot = true;
			step.line = held_.line;
			step.time_ns = held_.time_ns;
			boot_steps_ = 2;
		}
		return true;
	}
	if (!ended_) {
		ended_ = true;
		end();
	}
	return false;
}

void UdevSource::end()
{
	if (reader_->replayed_blocks() == 0) {
		if (reader_->skipped() != 0)
			input_.fail_nothing("nothing to replay: every power_supply block of the capture was damaged (" +
						    count_of(reader_->skipped(), "line") + " skipped)",
					    "every power_supply block damaged");
		input_.fail_nothing(std::string("nothing to replay: no power_supply block in the capture") +
					    kOtherImporter,
				    "no power_supply block");
	}
	warn_supplies(map_, diag_, input_.name());
}

ReadCounts UdevSource::counts() const
{
	ReadCounts c;
	c.lines_read = input_.line_no();
	if (reader_) {
		c.lines_replayed = reader_->replayed_lines();
		c.lines_skipped = reader_->skipped();
		c.lines_warned = reader_->warned();
	}
	return c;
}

const WallAnchor *UdevSource::wall_anchor() const
{
	return reader_ && reader_->wall_anchor() ? &*reader_->wall_anchor() : nullptr;
}

} // namespace qe::sim
