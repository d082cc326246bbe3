/* SPDX-License-Identifier: GPL-2.0-only */
// The end-of-run table: per event, how often it was raised, accepted by the
// intake, admitted by the gate, uploaded, and whether it ended switched off.
// Counted from the module's own log lines and uploaded records, as someone
// reading the kernel log would, not from the module's internals.  After the
// table, what the input gave (lines read, replayed, skipped), the device
// time its steps covered and, for a capture that rebooted, its boots.
#pragma once

#include <sim/replay/diagnostics.h>
#include <sim/replay/step.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim {

inline constexpr int kEventCount = 18;

// Label of event n (0 to 17) as the module reports it.
const char *event_label(int n);
// The event named by its label ("TbatHot", as the module spells it) or its
// number ("16"); nullopt for neither.
std::optional<int> event_named(std::string_view name);
// The event an uploaded record is of, by the label in its first field (two
// events share a code); -1 for a record of no known event.
int record_event(const host::TeventRecord &record);

// "5905.564769 s" (nanoseconds where the time is not whole microseconds).
std::string format_device_time(TimeNs t);
// "1 h 38 min 24.564769 s", "2 d 0 h 0 min 5.000000 s", "0.250000 s".
std::string format_duration(TimeNs d);

class Summary {
public:
	struct Row {
		std::uint64_t raised = 0;
		std::uint64_t accepted = 0;
		std::uint64_t admitted = 0;
		std::uint64_t uploaded = 0;
		bool off = false;
		// The event-service code of its first uploaded record; 0 while
		// none was uploaded (the module's own, never assumed).
		std::int32_t code = 0;
	};

	// One log message, as the module wrote it.
	void on_log(std::string_view text);
	// One written record: its first field names the category, its value
	// the label, which tells the event (two events share a code).
	void on_record(const host::TeventRecord &record);

	// A step carried out: the device time covered runs from the first to
	// the latest of them; a reboot's load starts a boot.
	void on_step(const Step &step)
	{
		if (!any_step_) {
			any_step_ = true;
			first_ns_ = step.time_ns;
		}
		if (step.time_ns > last_ns_)
			last_ns_ = step.time_ns;
		if (step.kind == StepKind::kLoad && step.reboot)
			++reboots_;
	}
	// What the input gave, shown after the table.
	void set_counts(const ReadCounts &counts) { counts_ = counts; }
	// "readings: 3 from ..., 1 from ...; 3 dropped ...", after "lines:".
	void set_sources(std::string sources) { sources_ = std::move(sources); }
	const ReadCounts &counts() const { return counts_; }
	// The input's warnings by kind, each with its count and its first line,
	// told or held back.
	void set_warnings(std::vector<WarningKind> kinds) { warnings_ = std::move(kinds); }
	const std::vector<WarningKind> &warnings() const { return warnings_; }

	// The whole run in a few numbers (a row of the many-captures table).
	struct Totals {
		std::uint64_t raised = 0; // every event number, out of range too
		std::uint64_t admitted = 0;
		std::uint64_t uploaded = 0; // records told apart as an event's
		std::uint64_t records = 0;  // every record written
	};
	Totals totals() const;
	std::uint64_t records() const { return records_; }
	bool any_step() const { return any_step_; }
	// The boots the run replayed: the first, and one more for each of a
	// capture's reboots (a scenario's loads are never reboots).
	std::uint64_t boots() const { return 1 + reboots_; }
	TimeNs first_ns() const { return first_ns_; }
	TimeNs last_ns() const { return last_ns_; }

	const Row &row(int n) const { return rows_[n]; }
	std::uint64_t out_of_range_raised() const { return out_of_range_; }
	std::uint64_t unattributed_uploads() const { return unattributed_uploads_; }
	// The table, then "lines: ...", "device time: ..." and, past one boot,
	// "boots: ...".
	std::string render() const;

private:
	// A line on_log has not passed over, with the line before's event
	// when that was a "Receive event"; apart, so that passing over the
	// watcher's lines costs no more than a look at their first byte.
	[[gnu::noinline]] void read_intake_line(std::string_view text, long receiving);

	struct Condition {
		bool seen = false;
		long first = 0, first_always = 0, online_only = 0, max_times = 0, times = 0;
	};

	std::array<Row, kEventCount> rows_{};
	std::array<Condition, kEventCount> conds_{};
	std::uint64_t out_of_range_ = 0;
	std::uint64_t unattributed_uploads_ = 0;
	std::uint64_t records_ = 0;
	ReadCounts counts_;
	std::vector<WarningKind> warnings_;
	std::string sources_;
	bool any_step_ = false;
	TimeNs first_ns_ = 0, last_ns_ = 0;
	std::uint64_t reboots_ = 0;
	// The event whose "Receive event" line came last, while its refusal
	// could still follow; -1 when none, -2 for one out of range.
	long receiving_ = -1;
};

} // namespace qe::sim
