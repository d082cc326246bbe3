// The end-of-run table: per event, how often it was raised, accepted by the
// intake, admitted by the gate, uploaded, and whether it ended switched off.
// Counted from the module's own log lines and uploaded records, as someone
// reading the kernel log would, not from the module's internals.
#pragma once

#include <array>
#include <cstdint>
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

class Summary {
public:
	struct Row {
		std::uint64_t raised = 0;
		std::uint64_t accepted = 0;
		std::uint64_t admitted = 0;
		std::uint64_t uploaded = 0;
		bool off = false;
	};

	// One log message, as the module wrote it.
	void on_log(std::string_view text);
	// One written record: its first field names the category, its value
	// the label, which tells the event (two events share a code).
	void on_record(const host::TeventRecord &record);

	const Row &row(int n) const { return rows_[n]; }
	std::uint64_t out_of_range_raised() const { return out_of_range_; }
	std::string render() const;

private:
	struct Condition {
		bool seen = false;
		long first = 0, first_always = 0, online_only = 0, max_times = 0, times = 0;
	};

	std::array<Row, kEventCount> rows_{};
	std::array<Condition, kEventCount> conds_{};
	std::uint64_t out_of_range_ = 0;
	std::uint64_t unattributed_uploads_ = 0;
	// The event whose "Receive event" line came last, while its refusal
	// could still follow; -1 when none, -2 for one out of range.
	long receiving_ = -1;
};

} // namespace qe::sim
