// Capture importers: recordings from a device turned into the same step
// stream a scenario gives.
#pragma once

#include <qe_sim/step.h>

#include <deque>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace qe::sim {

// --map OLD=NEW: renames supplies of a capture.
class SupplyMap {
public:
	// "OLD=NEW"; false when the text is not of that form.
	bool add(std::string_view rename);
	const std::string &apply(const std::string &name) const;

private:
	std::vector<std::pair<std::string, std::string>> renames_;
};

// Time of capture lines: a kernel log timestamp is the monotonic clock
// itself; otherwise a wall-clock time counts from the previous line's; the
// first line without a usable time happens at 1 s; time never goes back, and
// stops at the clock's end rather than pass it.
class LineClock {
public:
	TimeNs on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns);

private:
	bool started_ = false;
	TimeNs now_ = 0;
	std::optional<TimeNs> prev_wall_;
};

// "[ 1234.567890]" anywhere in the text (the first one that reads as a
// timestamp, within the clock's range), as nanoseconds.
std::optional<TimeNs> find_kernel_timestamp(std::string_view text);
// A logcat "MM-DD HH:MM:SS.fff" (or "YYYY-MM-DD ...") at the start of the
// line, as nanoseconds since an arbitrary origin; nullopt too for a year too
// far from 1970 to count in nanoseconds (before 1677 or after 2262).
std::optional<TimeNs> find_wall_clock(std::string_view line);

// udevadm monitor (header lines, with or without --property), a plain
// power_supply uevent dump, or logcat lines carrying uevent={...} maps.
class UdevSource : public StepSource {
public:
	enum class Format { kMonitor, kDump, kMap };

	// `in` is read twice (the first pass finds the format and whether
	// KERNEL blocks exist), so it must be seekable.
	UdevSource(std::istream &in, std::string name, SupplyMap map);
	bool next(Step &step) override;
	const std::string &name() const override { return name_; }
	Format format() const { return format_; }

private:
	struct Block {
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

	[[noreturn]] void fail(const std::string &what) const;
	void scan();
	bool pull_line();
	bool next_monitor(Step &step);
	bool next_dump(Step &step);
	bool next_map(Step &step);
	bool take_property(std::string_view key, std::string_view value, Block &block);
	bool finish(Block &block, Step &step);
	TimeNs block_time(std::optional<TimeNs> stamp);

	std::istream &in_;
	std::string name_;
	SupplyMap map_;
	Format format_ = Format::kMonitor;
	bool replay_kernel_ = true;
	std::string buffer_;
	std::size_t line_no_ = 0;
	bool have_pushback_ = false;
	Block block_;
	bool first_block_ = true;
	TimeNs now_ = 0;
	LineClock clock_;
};

// Battery lines of the health daemon in a kernel log or logcat.
class HealthdSource : public StepSource {
public:
	HealthdSource(std::istream &in, std::string name, SupplyMap map);
	bool next(Step &step) override;
	const std::string &name() const override { return name_; }

private:
	[[noreturn]] void fail(const std::string &what) const;
	void take_line(std::string_view line);

	std::istream &in_;
	std::string name_;
	SupplyMap map_;
	std::string buffer_;
	std::size_t line_no_ = 0;
	bool charger_present_ = false;
	LineClock clock_;
	std::deque<Step> queue_;
};

// Where the tag "healthd:" (or logcat's "healthd :") introduces "battery ",
// the offset just past "battery"; npos otherwise.
std::size_t find_healthd_battery(std::string_view line);

} // namespace qe::sim
