/* SPDX-License-Identifier: GPL-2.0-only */
// udev captures: udevadm monitor output (header lines, with or without
// --property), a plain power_supply uevent dump, or logcat lines carrying
// uevent={...} maps; each power-supply block replays as that supply's
// change.
#pragma once

#include <sim/replay/input_lines.h>
#include <sim/replay/step.h>
#include <sim/import/supply_map.h>

#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace qe::sim {

class UeventReader;

class UdevSource : public StepSource {
public:
	enum class Format { kUnknown, kMonitor, kDump, kMap };

	// `in` is read once, front to back, and only as far as the step asked
	// for needs: each block's step comes as soon as the block has ended (at
	// its blank line or the next block's first line), so a pipe or a
	// terminal serves as well as a file.  Warnings and skipped lines go to
	// `diag`, which must outlive the source.
	UdevSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag);
	~UdevSource() override;
	// Wall-clock steps longer than `bound` count as `bound` (LineClock).
	void bound_gaps(std::optional<TimeNs> bound) { bound_ = bound; }
	bool next(Step &step) override;
	const std::string &name() const override { return input_.name(); }
	ReadCounts counts() const override;
	const WallAnchor *wall_anchor() const override;
	const SupplyMap *supply_map() const override { return &map_; }
	// Known once the first line that tells it has been read (kUnknown
	// before the first next()).
	Format format() const { return format_; }

private:
	// Reads up to the first line that tells the format (left to be read
	// again) and starts its reader; InputError when the capture ends first.
	void start();
	// The end of the capture: nothing replayed is an error; otherwise the
	// warnings about its supplies.
	void end();

	InputLines input_;
	SupplyMap map_;
	Diagnostics &diag_;
	Format format_ = Format::kUnknown;
	std::unique_ptr<UeventReader> reader_;
	// A new boot's block: the unload and the load go first (boot_steps_
	// of them still to give), then the block's own step, held here.
	Step held_;
	int boot_steps_ = 0;
	std::optional<TimeNs> bound_;
	std::uint64_t skipped_early_ = 0; // overlong lines before the format was told
	bool ended_ = false;
};

} // namespace qe::sim
