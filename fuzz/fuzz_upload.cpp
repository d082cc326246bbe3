// SPDX-License-Identifier: GPL-2.0-only
// The module's upload on arbitrary report texts: every text must end in
// exactly one record or a refusal, never both, with nothing left behind and
// no misuse; and a record's fields must be the ones the upload's rules keep
// from the text, as read here on their own (not by the module's parser):
//
//   - a text of 128 characters or more is refused: no record, one error line;
//   - otherwise items are cut at each ",", up to the end of the text (a
//     final "," adds nothing);
//   - within an item the parts between ":" are taken two by two as key and
//     value, a missing value being "None", and the last pair names the field;
//   - a value that reads as a decimal 32-bit integer (an optional sign,
//     digits, one optional trailing newline) is an integer field, any other
//     a text field.
#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/qe_dfs_upload.h"

namespace {

// Past the working copy's size, so both sides of the length limit are seen.
constexpr std::size_t kMaxText = 300;
constexpr std::size_t kLongest = 127;
constexpr int kCode = 909003001;

// The parts of `text` between `sep`, empty ones included.
std::vector<std::string_view> split(std::string_view text, char sep)
{
	std::vector<std::string_view> parts;
	for (;;) {
		const std::size_t at = text.find(sep);
		parts.push_back(text.substr(0, at));
		if (at == std::string_view::npos)
			return parts;
		text.remove_prefix(at + 1);
	}
}

std::optional<std::int64_t> decimal_int(std::string_view v)
{
	if (v.ends_with('\n'))
		v.remove_suffix(1);
	bool negative = false;
	if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
		negative = v[0] == '-';
		v.remove_prefix(1);
	}
	if (v.empty())
		return std::nullopt;
	std::int64_t n = 0;
	for (char c : v) {
		if (c < '0' || c > '9')
			return std::nullopt;
		n = n * 10 + (c - '0');
		if (n > std::int64_t{1} << 31)
			return std::nullopt;
	}
	n = negative ? -n : n;
	if (n < INT32_MIN || n > INT32_MAX)
		return std::nullopt;
	return n;
}

std::vector<qe::host::TeventField> expected_fields(std::string_view text)
{
	std::vector<qe::host::TeventField> fields;
	std::vector<std::string_view> items = split(text, ',');
	if (!text.empty() && text.back() == ',')
		items.pop_back(); // the empty tail after a final ","
	if (text.empty())
		items.clear();
	for (std::string_view item : items) {
		const std::vector<std::string_view> parts = split(item, ':');
		const std::size_t last = (parts.size() - 1) / 2 * 2;
		const std::string key(parts[last]);
		const std::string_view value = last + 1 < parts.size() ? parts[last + 1] : "None";
		if (const std::optional<std::int64_t> n = decimal_int(value))
			fields.push_back({key, *n});
		else
			fields.push_back({key, std::string(value)});
	}
	return fields;
}

[[noreturn]] void fail(const char *what, const std::string &text)
{
	std::fprintf(stderr, "fuzz_upload: %s for the text \"%s\"\n", what, text.c_str());
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	char text[kMaxText + 1];
	const std::size_t len = size < kMaxText ? size : kMaxText;
	std::memcpy(text, data, len);
	text[len] = '\0';
	const std::string given(text); // up to a NUL of the input

	qe::host::Session session(qe::host::Options{.mode = qe::host::SchedMode::kDeterministic});
	std::vector<qe::host::TeventRecord> records;
	const int subscriber =
		qe::host::tevent_subscribe([&](const qe::host::TeventRecord &r) { records.push_back(r); });
	bool refusal_line = false;
	const std::string refusal = "[CHG_DFX] code:" + std::to_string(kCode) + " text too long (";
	const int sink = qe::host::add_log_sink(
		[&](const qe::host::LogRecord &r) { refusal_line = refusal_line || r.text.starts_with(refusal); });
	kaevent_upload(kCode, text);
	qe::host::remove_log_sink(sink);
	qe::host::tevent_unsubscribe(subscriber);

	if (std::strcmp(text, given.c_str()) != 0)
		fail("the caller's text was changed", given);
	const bool refused = given.size() > kLongest;
	if (refused) {
		if (!records.empty() || !refusal_line)
			fail(records.empty() ? "a refusal without its error line" : "a record of a text too long",
			     given);
	} else {
		if (records.size() != 1 || refusal_line)
			fail(records.empty() ? "no record and no refusal" : "more than one record, or a refusal too",
			     given);
		if (records[0].code != kCode)
			fail("the record has another code", given);
		if (records[0].fields != expected_fields(given))
			fail("the record's fields are not the ones the text gives", given);
	}
	if (const qe::host::Leaks leaks = qe::host::leaks(); !leaks.clean()) {
		std::fprintf(stderr, "fuzz_upload: platform not clean after the upload: %s\n",
			     leaks.describe().c_str());
		std::abort();
	}
	return 0;
}
