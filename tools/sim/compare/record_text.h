/* SPDX-License-Identifier: GPL-2.0-only */
// A comparison's records as its outputs show them (compare.h): a record of
// a transcript read back through the host's one reader, the fields in which
// two records differ, and the pieces of JSON and text the outputs build
// from them.  Shared by the differences, the report and the page data.
#pragma once

#include <sim/compare/compare.h>

#include <qe_host/event_service.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::compare {

// A transcript's line that does not read as its tag says.
std::runtime_error damaged(std::string_view line);

inline const Place &place_of(const Side &side, const Side::Line &line)
{
	return side.places[line.place];
}

// The record of an R line's JSON; throws damaged() when it is no record in
// the records' form.
host::TeventRecord read_transcript_record(std::string_view json);

// `text` as a JSON string in the records' form (the JSON library's).
void append_text(std::string &out, std::string_view text);

// How two records of the same time and code differ, field by field.
struct RecordChanges {
	struct Field {
		std::string_view name;
		// That side's field; nullptr when it lacks one of that name.
		const host::TeventField *base, *other;
	};
	// Those of the base's fields the other lacks or holds otherwise, in
	// the base's order, then those only the other has, in its order.
	std::vector<Field> fields;
	// The names come in another order: shown whole when nothing else
	// differs, or when both hold the same names.
	bool order = false;
	// Alike field by field and in order, yet not the same text (a name
	// given twice): the records are shown whole.
	bool whole = false;
};
RecordChanges record_changes(const host::TeventRecord &base, const host::TeventRecord &other);

// The changes as difference_json() ends a changed record's line:
// ,"fields":{"F":{"base":V,"against":V},...}, ,"order":{...} and
// ,"records":{"base":{...},"against":{...}} as they apply.
void append_changes(std::string &out, const host::TeventRecord &base, const host::TeventRecord &other,
		    const RecordChanges &changes);

// The changes a line each: "tbat: 575 -> 580", "tboard: 250 -> (none)",
// "field order: [...] -> [...]".
std::vector<std::string> changed_fields(const host::TeventRecord &base, const host::TeventRecord &other);

// A field's value as the report shows it: its digits, or its text as JSON.
std::string shown_value(const host::TeventField &field);

// The record's label: its first field's value, when that is text.
std::string record_label(const host::TeventRecord &record);

} // namespace qe::sim::compare
