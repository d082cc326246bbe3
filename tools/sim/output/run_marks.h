/* SPDX-License-Identifier: GPL-2.0-only */
// The events a run raised and admitted, told from the module's log the way
// the end-of-run summary counts them: fed every log message, it reports
// each count that grows as a mark at that message's time, so the trace,
// the report and the table never disagree.  Also what the trace and the
// report say of a record: its label (the value of its first field) and the
// event that label names.
#pragma once

#include <sim/replay/step.h>
#include <sim/output/summary.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qe::host {
struct TeventField;
struct TeventRecord;
} // namespace qe::host

namespace qe::sim {

enum class MarkKind { kRaised, kAdmitted, kUploaded };
inline constexpr int kMarkKinds = 3;
const char *mark_kind_name(MarkKind kind); // "raised", "admitted", "uploaded"

// An event number out of range, as a raised mark's event.
inline constexpr int kOutOfRangeEvent = -2;

class MarkReader {
public:
	// Reads one log message; calls mark(kind, event) once for every event
	// it shows raised (kind kRaised, event 0 to 17 or kOutOfRangeEvent) or
	// admitted (kAdmitted), in event order.
	template <class Mark> void on_log(std::string_view text, Mark &&mark)
	{
		summary_.on_log(text);
		for (int n = 0; n < kEventCount; ++n) {
			const Summary::Row &row = summary_.row(n);
			for (; raised_[n] < row.raised; ++raised_[n])
				mark(MarkKind::kRaised, n);
			for (; admitted_[n] < row.admitted; ++admitted_[n])
				mark(MarkKind::kAdmitted, n);
		}
		for (; out_of_range_ < summary_.out_of_range_raised(); ++out_of_range_)
			mark(MarkKind::kRaised, kOutOfRangeEvent);
	}

private:
	Summary summary_;
	std::array<std::uint64_t, kEventCount> raised_{}, admitted_{};
	std::uint64_t out_of_range_ = 0;
};

// A field's value as text: the string, or the integer's digits.
std::string field_text(const host::TeventField &field);
// The record's label: its first field's value ("?" without fields).
std::string record_label(const host::TeventRecord &record);
// The event whose label the record carries (as the summary tells records
// apart: by label, from event 1), or -1.
int record_event(const std::string &label);

} // namespace qe::sim
