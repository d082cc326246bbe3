// udev captures: udevadm monitor output (header lines, with or without
// --property), a plain power_supply uevent dump, or logcat lines carrying
// uevent={...} maps; each power-supply block replays as that supply's
// change.
#pragma once

#include <qe_sim/step.h>
#include <qe_sim/supply_map.h>

#include <istream>
#include <memory>
#include <string>

namespace qe::sim {

class UeventReader;

class UdevSource : public StepSource {
public:
	enum class Format { kMonitor, kDump, kMap };

	// `in` is read twice (the first pass finds the format and whether
	// KERNEL blocks exist), so it must be seekable.
	// Warnings and skipped lines go to `diag`, which must outlive the source.
	UdevSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag);
	~UdevSource() override;
	bool next(Step &step) override;
	const std::string &name() const override { return name_; }
	ReadCounts counts() const override;
	Format format() const { return format_; }

private:
	std::string name_;
	Diagnostics &diag_;
	Format format_ = Format::kMonitor;
	std::unique_ptr<UeventReader> reader_;
};

} // namespace qe::sim
