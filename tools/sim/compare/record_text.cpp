// SPDX-License-Identifier: GPL-2.0-only
// A comparison's records as its outputs show them (see record_text.h).
#include <sim/compare/record_text.h>

#include <sim/replay/text.h>

#include <qe_host/record_json.h>

#include <algorithm>

namespace qe::sim::compare {

namespace {

using host::TeventField;
using host::TeventRecord;
using host::json::Escape;

// Parses transcript records, works out how two of them differ, and words the result as JSON or as
// text. record_changes() does the comparing for both forms; append_changes() and changed_fields()
// only write out what it found. Its result holds pointers into the two records, so both must live
// until it has been written. Fields are looked up by name and the first of that name wins, which
// is why repeated names need the fallback to whole records.
const TeventField *field_named(const TeventRecord &record, std::string_view name)
{
	for (const TeventField &f : record.fields)
		if (f.name == name)
			return &f;
	return nullptr;
}

bool same_names(const TeventRecord &a, const TeventRecord &b)
{
	// Given both ends, std::equal is also false when one record has more fields than the other.
	return std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(),
			  [](const TeventField &x, const TeventField &y) { return x.name == y.name; });
}

// The names of the record's fields as a JSON array.
void append_names(std::string &out, const TeventRecord &record)
{
	out += '[';
	for (std::size_t i = 0; i < record.fields.size(); ++i) {
		if (i)
			out += ',';
		append_text(out, record.fields[i].name);
	}
	out += ']';
}

std::string names_of(const TeventRecord &record)
{
	std::string out;
	append_names(out, record);
	return out;
}

std::string whole_record(const TeventRecord &record)
{
	std::string out;
	host::json::append_record(out, record, true, Escape::kRecord);
	return out;
}

} // namespace

// Only builds the exception; the caller throws it.
std::runtime_error damaged(std::string_view line)
{
	return std::runtime_error("a build's run reads wrong at " + quote(line));
}

TeventRecord read_transcript_record(std::string_view json)
{
	TeventRecord record;
	if (!host::json::read_record(json, true, record))
		throw damaged(json);
	return record;
}

void append_text(std::string &out, std::string_view text)
{
	host::json::append_string(out, text, Escape::kRecord);
}

RecordChanges record_changes(const TeventRecord &base, const TeventRecord &other)
{
	RecordChanges c;
	// Changed and removed fields come first, in the base's order; those only the other record has
	// follow, in its own order.
	for (const TeventField &f : base.fields) {
		const TeventField *o = field_named(other, f.name);
		// A null `o` means the other record lacks the field, and it is kept so that the writers
		// can tell "gone" from "changed".
		if (!o || o->value != f.value)
			c.fields.push_back({f.name, &f, o});
	}
	for (const TeventField &f : other.fields)
		if (!field_named(base, f.name))
			c.fields.push_back({f.name, nullptr, &f});
	const auto sorted_names = [](const TeventRecord &record) {
		std::vector<std::string_view> names;
		for (const TeventField &f : record.fields)
			names.push_back(f.name);
		std::sort(names.begin(), names.end());
		return names;
	};
	// A lambda, so the names are sorted only when the test below gets that far.
	const auto permutation = [&] { return sorted_names(base) == sorted_names(other); };
	// The order counts as changed only where the field list doesn't already explain it. Fields a,
	// b against b, a set it, whatever their values; a, b against a, c do not, as b is listed as
	// gone and c as new.
	c.order = !same_names(base, other) && (c.fields.empty() || permutation());
	// The records differ, yet neither test saw how. With a=1, a=1 against a=1, a=2 each lookup
	// finds the first a, so nothing is listed, and the records have to be shown whole.
	c.whole = c.fields.empty() && !c.order;
	return c;
}

// Every part starts with a comma, so the caller must have an object open with a key already in it,
// and closes it afterwards.
void append_changes(std::string &out, const TeventRecord &base, const TeventRecord &other, const RecordChanges &c)
{
	if (!c.fields.empty()) {
		out += ",\"fields\":{";
		for (std::size_t i = 0; i < c.fields.size(); ++i) {
			const RecordChanges::Field &f = c.fields[i];
			out += i ? "," : "";
			append_text(out, f.name);
			out += ":{";
			// A side without the field gets no key at all, which keeps a missing field apart from
			// one whose value is empty.
			if (f.base) {
				out += "\"base\":";
				host::json::append_value(out, *f.base, Escape::kRecord);
			}
			if (f.other) {
				out += f.base ? ",\"against\":" : "\"against\":";
				host::json::append_value(out, *f.other, Escape::kRecord);
			}
			out += '}';
		}
		out += '}';
	}
	if (c.order) {
		out += ",\"order\":{\"base\":";
		append_names(out, base);
		out += ",\"against\":";
		append_names(out, other);
		out += '}';
	}
	if (c.whole) {
		out += ",\"records\":{\"base\":";
		host::json::append_record(out, base, true, Escape::kRecord);
		out += ",\"against\":";
		host::json::append_record(out, other, true, Escape::kRecord);
		out += '}';
	}
}

// One text per change, such as "x: 1 -> 2", with "(none)" for the side that lacks the field.
// Values are in their JSON form, so texts appear in quotes.
std::vector<std::string> changed_fields(const TeventRecord &base, const TeventRecord &other)
{
	const RecordChanges c = record_changes(base, other);
	std::vector<std::string> out;
	for (const RecordChanges::Field &f : c.fields)
		out.push_back(std::string(f.name) + ": " + (f.base ? shown_value(*f.base) : "(none)") + " -> " +
			      (f.other ? shown_value(*f.other) : "(none)"));
	if (c.order)
		out.push_back("field order: " + names_of(base) + " -> " + names_of(other));
	if (c.whole)
		out.push_back(whole_record(base) + " -> " + whole_record(other));
	return out;
}

std::string shown_value(const TeventField &field)
{
	std::string out;
	host::json::append_value(out, field, Escape::kRecord);
	return out;
}

// The label is the first field's value if that is a text; a record without fields, or whose first
// field is of another type, gives "?".
std::string record_label(const TeventRecord &record)
{
	if (!record.fields.empty())
		if (const auto *text = std::get_if<std::string>(&record.fields.front().value))
			return *text;
	return "?";
}

} // namespace qe::sim::compare
