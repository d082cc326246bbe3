// SPDX-License-Identifier: GPL-2.0-only
// The events a run raised, admitted and uploaded (see qe_sim/run_marks.h).
#include <sim/output/run_marks.h>

#include <qe_host/event_service.h>

namespace qe::sim {

// Names the kinds of marks and reads uploaded records: the first field's text serves as a record's
// label, and record_event() finds the event number by comparing that label with the event names.
const char *mark_kind_name(MarkKind kind)
{
	switch (kind) {
	case MarkKind::kRaised:
		return "raised";
	case MarkKind::kAdmitted:
		return "admitted";
	default:
		return "uploaded";
	}
}

std::string field_text(const host::TeventField &field)
{
	if (const auto *text = std::get_if<std::string>(&field.value))
		return *text;
	return std::to_string(std::get<s64>(field.value));
}

std::string record_label(const host::TeventRecord &record)
{
	return record.fields.empty() ? "?" : field_text(record.fields.front());
}

int record_event(const std::string &label)
{
	// The search starts at 1, so event 0 is never returned.
	for (int n = 1; n < kEventCount; ++n)
		if (label == event_label(n))
			return n;
	return -1;
}

} // namespace qe::sim
