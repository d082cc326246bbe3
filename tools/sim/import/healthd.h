/* SPDX-License-Identifier: GPL-2.0-only */
// The health daemon's battery lines ("healthd: battery l=.. v=.. t=.. st=..
// chg=..") of a kernel log, last_kmsg or logcat (in any of logcat's
// formats), each replayed as the charger's state, the USB supply when a
// charger comes or goes, and the battery's change.
#pragma once

#include <sim/import/battery_reading.h>
#include <sim/import/bugreport.h>
#include <sim/import/capture_clock.h>
#include <sim/replay/input_lines.h>
#include <sim/replay/step.h>
#include <sim/import/supply_map.h>

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

class HealthdSource : public StepSource {
public:
	// `in` is read once, a line at a time; each battery line's steps come
	// as soon as it is read.  Warnings and skipped lines go to `diag`,
	// which must outlive the source.
	HealthdSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag);
	// Wall-clock steps longer than `bound` count as `bound` (LineClock).
	void bound_gaps(std::optional<TimeNs> bound) { clock_.bound_gaps(bound); }
	bool next(Step &step) override;
	const std::string &name() const override { return input_.name(); }
	std::string sources() const override { return report_ ? report_->sources() : std::string(); }
	const WallAnchor *wall_anchor() const override { return clock_.anchor() ? &*clock_.anchor() : nullptr; }
	const SupplyMap *supply_map() const override { return &map_; }
	ReadCounts counts() const override
	{
		return {.lines_read = input_.line_no(),
			.lines_replayed = replayed_,
			.lines_skipped = skipped_,
			.lines_warned = warned_};
	}

private:
	void take_line(std::string_view line);
	// A line of a log (the whole capture, or a bug report's log section).
	void take_log_line(std::string_view line);
	// A battery line's body (what follows "battery"), `prefix` the text
	// before it; `in_long`: a logcat -v long message, timed by its header.
	// A damaged one is skipped whole (no step, no change of
	// the charger's state or of the clock), or fails the capture under
	// --strict.
	void take_battery(std::string_view body, std::string_view prefix, std::string_view line, bool in_long);
	// A /dev/kmsg record's header: a gap in its sequence numbers is told.
	void take_kmsg(const KmsgHeader &header);
	// A battery line with no time the reader can read: skipped once a
	// timed one has come, held until one does; at the end, with none
	// replayed, the capture is refused.
	void untimed(std::size_t line);
	void skip_untimed();
	// A bug report's line: its section headers, its battery lines kept
	// until the report is read whole (see bugreport.h).
	void take_report_line(std::string_view line);
	// The bug report's readings merged into the order they replay in.
	void merge_report();
	void replay_report_entry(const BugReport::Replay &r);
	// A battery line's steps at time `t` (and a new boot's before them).
	void emit(const BatteryReading &r, TimeNs t, std::size_t at, bool new_boot);
	void damaged(std::size_t line, const std::string &why);
	// "FILE:LINE: warning: what", the line counted once.
	void warn(std::size_t line, const std::string &what);
	// The end of the capture: nothing to replay is an error; otherwise the
	// warnings about its renames.
	void end();

	InputLines input_;
	SupplyMap map_;
	Diagnostics &diag_;
	LongFormat long_;
	bool any_battery_line_ = false; // damaged and "battery none" ones too
	bool any_none_ = false;
	bool charger_present_ = false;
	bool ended_ = false;
	std::uint64_t replayed_ = 0;
	std::uint64_t skipped_ = 0;
	std::uint64_t warned_ = 0;
	std::size_t last_warned_ = 0;
	LineClock clock_;
	std::string plain_;			// a line with logcat -v color's escapes taken out
	std::optional<std::uint64_t> kmsg_seq_; // the last /dev/kmsg record's
	bool any_timed_ = false;		// a battery line with a time was read
	bool timeless_told_ = false;
	std::vector<std::size_t> untimed_; // held, see untimed()
	// Readings no battery gives, replayed as logged: how many, the first.
	OddReadings odd_;
	// A bug report, read whole before it replays (see bugreport.h).
	std::unique_ptr<BugReport> report_;
	std::vector<BugReport::Replay> report_replay_;
	static constexpr std::size_t kNotMerged = SIZE_MAX;
	std::size_t report_next_ = kNotMerged; // the next of report_replay_
	bool report_checked_ = false;	       // whether the input's start was looked at
	// A battery line's steps (at most five: a new boot's unload and load,
	// then three), handed out in turn; each slot's storage is kept for the
	// next line.
	std::array<Step, 5> queue_;
	std::size_t queue_head_ = 0, queue_size_ = 0;
	Step &queue_slot();
	// The supplies a battery line's steps go to, by their mapped names.
	enum Supply { kPrimary, kUsb, kBattery };
	// The names a capture's lines go by never change: each is mapped (and
	// noted by the map) once, when its first step comes.
	const std::string &supply(Supply which) { return named_[which] ? names_[which] : name_supply(which); }
	const std::string &name_supply(Supply which);
	std::string names_[3];
	bool named_[3] = {};
};

// What a battery line's body gives: l=, v=, t=, st=, cc= and c= as first
// given, chg= (its value in the body), and where l= starts.
struct BatteryFields {
	std::optional<std::int32_t> level, mv, temp_dC, st, cycles, ua;
	std::optional<std::string_view> chg;
	const char *level_at = nullptr;
};

// The body's fields, read word by word: a word without '=' is vendor text,
// vendor fields after chg= are not read, a field given twice counts first
// and is told in *notes, as is a c= that does not read.  Returns why the
// line is damaged (a field that does not read, one missing), empty when
// it reads.
std::string read_battery_fields(std::string_view body, BatteryFields *out, std::vector<std::string> *notes);

// The same in one pass for a sound body, the daemon's own form: every
// field read has a value read_battery_fields takes as it is (l=, v=, st=,
// cc=, c=: an optional sign and 1 to 9 digits; t=: an optional '-', 1 to 9
// digits, an optional point and one digit, within 32 bits), each given
// once, l=, v=, t= and st= before chg=.  False for any other body, *out
// then left partly written: read_battery_fields reads it and says what is
// wrong.  Where it is true, read_battery_fields gives the same fields, no
// note and no damage.
bool read_sound_battery_fields(std::string_view body, BatteryFields *out);

// Where the tag "healthd:" (or logcat's "healthd :" and "healthd(  PID):")
// introduces "battery ", the offset just past "battery"; npos otherwise.
std::size_t find_healthd_battery(std::string_view line);

} // namespace qe::sim
