/* SPDX-License-Identifier: GPL-2.0-only */
// A record as JSON, written and read in one place: the records files, the
// trace's and the report's records, and the kernel check's reading of the
// records the kernel printed.  Also the one JSON string escaper, in the two
// forms the outputs need.
#pragma once

#include <qe_host/event_service.h>

#include <string>
#include <string_view>

namespace qe::host::json {

// How a string is escaped.  Both forms quote it, escape quote and backslash,
// and write every other valid UTF-8 character as it is.
enum class Escape {
	// The records files' form (the kernel's writer's, and the JSON
	// library's): control bytes as \b \f \n \r \t or \u00xx, DEL as it is,
	// each longest run of bytes that is not valid UTF-8 as one U+FFFD.
	kRecord,
	// For a string that stands inside an HTML <script> element (the
	// trace and the report): \n and \t, every other control byte, DEL and
	// < > & as \u00xx (no "</script>" can close the element), and each
	// byte that is not part of valid UTF-8 as \ufffd.
	kPage,
};

// `text` as a quoted JSON string.
void append_string(std::string &out, std::string_view text, Escape escape);

// A field's value: a number as its digits, a text as append_string().
void append_value(std::string &out, const TeventField &field, Escape escape);

// {"time":<ns>,"code":<int>,"fields":{"<name>":<value>,...}}, without "time"
// unless `with_time`; fields in the order added (a JSON object would keep
// only the last of two equal names, so they are written one by one).
void append_record(std::string &out, const TeventRecord &record, bool with_time, Escape escape);

// The record of one append_record() text (`with_time` as it was written):
// an object of exactly those members, the code a 32-bit integer, each field
// a 64-bit integer or a string.  False when the text is no such record.
// Read by the JSON library, so a text that is JSON but not in
// append_record()'s form (spaces, escapes written otherwise, two fields of
// one name) may still read: compare it with the writer's text when the form
// matters.
bool read_record(std::string_view text, bool with_time, TeventRecord &out);

} // namespace qe::host::json
