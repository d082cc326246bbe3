// The health daemon's battery lines ("healthd: battery l=.. v=.. t=.. st=..
// chg=..") of a kernel log, last_kmsg or logcat, each replayed as the
// charger's state, the USB supply when a charger comes or goes, and the
// battery's change.
#pragma once

#include <qe_sim/capture_clock.h>
#include <qe_sim/input_lines.h>
#include <qe_sim/step.h>
#include <qe_sim/supply_map.h>

#include <deque>
#include <istream>
#include <string>
#include <string_view>

namespace qe::sim {

class HealthdSource : public StepSource {
public:
	// Warnings and skipped lines go to `diag`, which must outlive the source.
	HealthdSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag);
	bool next(Step &step) override;
	const std::string &name() const override { return input_.name(); }
	ReadCounts counts() const override { return {.lines_read = input_.line_no(), .lines_replayed = replayed_}; }

private:
	void take_line(std::string_view line);

	InputLines input_;
	SupplyMap map_;
	Diagnostics &diag_;
	bool any_battery_line_ = false; // "battery none" ones too
	bool charger_present_ = false;
	std::uint64_t replayed_ = 0;
	LineClock clock_;
	std::deque<Step> queue_;
};

// Where the tag "healthd:" (or logcat's "healthd :") introduces "battery ",
// the offset just past "battery"; npos otherwise.
std::size_t find_healthd_battery(std::string_view line);

} // namespace qe::sim
