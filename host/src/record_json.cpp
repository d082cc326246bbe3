// SPDX-License-Identifier: GPL-2.0-only
// A record as JSON (see qe_host/record_json.h): the writer, the string
// escaper of both forms, and the reader, which leaves the parsing to the
// JSON library.
#include <qe_host/record_json.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>

namespace qe::host {

namespace json {

namespace {

// The UTF-8 sequence at the start of `s` (not empty, its first byte 0x80 or
// above): its length and whether it is valid.  An invalid one's length is
// that of its longest start a valid sequence could have (at least 1): what
// the records' form replaces by one U+FFFD.
struct Utf8 {
	std::size_t length;
	bool valid;
};

Utf8 utf8_sequence(std::string_view s)
{
	const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
	const unsigned char c = b(0);
	std::size_t need = 0;
	unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
	if (c >= 0xC2 && c <= 0xDF) {
		need = 2;
	} else if (c >= 0xE0 && c <= 0xEF) {
		need = 3;
		if (c == 0xE0)
			lo = 0xA0; // overlong
		else if (c == 0xED)
			hi = 0x9F; // a surrogate
	} else if (c >= 0xF0 && c <= 0xF4) {
		need = 4;
		if (c == 0xF0)
			lo = 0x90; // overlong
		else if (c == 0xF4)
			hi = 0x8F; // past U+10FFFF
	} else {
		return {1, false};
	}
	for (std::size_t i = 1; i < need; ++i) {
		const bool in_range = i < s.size() && (i == 1 ? b(i) >= lo && b(i) <= hi : (b(i) & 0xC0) == 0x80);
		if (!in_range)
			return {i, false};
	}
	return {need, true};
}

// "\u00XX" for a byte below 0x80.
void append_hex_escape(std::string &out, unsigned char c)
{
	static constexpr char kHex[] = "0123456789abcdef";
	const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
	out.append(escape, sizeof escape);
}

// Whether c is printable ASCII that `escape` writes as it is: what most of
// a record's text is, so that a run of it is appended at once.
bool plain(unsigned char c, bool page)
{
	return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && !(page && (c == '<' || c == '>' || c == '&'));
}

} // namespace

void append_string(std::string &out, std::string_view text, Escape escape)
{
	const bool page = escape == Escape::kPage;
	out += '"';
	for (std::size_t i = 0; i < text.size();) {
		std::size_t run = i;
		while (run < text.size() && plain(static_cast<unsigned char>(text[run]), page))
			++run;
		if (run > i) {
			out.append(text.data() + i, run - i);
			i = run;
			continue;
		}
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c >= 0x80) {
			const Utf8 seq = utf8_sequence(text.substr(i));
			if (seq.valid)
				out.append(text.data() + i, seq.length);
			else
				out += page ? "\\ufffd" : "\xef\xbf\xbd";
			i += page && !seq.valid ? 1 : seq.length;
			continue;
		}
		++i;
		switch (c) {
		case '"':
			out += "\\\"";
			continue;
		case '\\':
			out += "\\\\";
			continue;
		case '\n':
			out += "\\n";
			continue;
		case '\t':
			out += "\\t";
			continue;
		default:
			break;
		}
		if (page) {
			if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F)
				append_hex_escape(out, c);
			else
				out += static_cast<char>(c);
			continue;
		}
		switch (c) {
		case '\b':
			out += "\\b";
			break;
		case '\f':
			out += "\\f";
			break;
		case '\r':
			out += "\\r";
			break;
		default:
			if (c < 0x20)
				append_hex_escape(out, c);
			else
				out += static_cast<char>(c);
			break;
		}
	}
	out += '"';
}

namespace {

void append_number(std::string &out, s64 value)
{
	char digits[24];
	out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

} // namespace

void append_value(std::string &out, const TeventField &field, Escape escape)
{
	if (const auto *text = std::get_if<std::string>(&field.value))
		append_string(out, *text, escape);
	else
		append_number(out, std::get<s64>(field.value));
}

void append_record(std::string &out, const TeventRecord &record, bool with_time, Escape escape)
{
	if (with_time) {
		out += "{\"time\":";
		append_number(out, record.time_ns);
		out += ",\"code\":";
	} else {
		out += "{\"code\":";
	}
	append_number(out, record.code);
	out += ",\"fields\":{";
	bool first = true;
	for (const TeventField &field : record.fields) {
		if (!first)
			out += ',';
		first = false;
		append_string(out, field.name, escape);
		out += ':';
		append_value(out, field, escape);
	}
	out += "}}";
}

namespace {

// A JSON integer that fits T.
template <typename T> bool integer_of(const nlohmann::ordered_json &value, T &out)
{
	if (value.is_number_unsigned()) {
		const auto n = value.get<std::uint64_t>();
		if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
			return false;
		out = static_cast<T>(n);
		return true;
	}
	if (!value.is_number_integer())
		return false;
	const auto n = value.get<std::int64_t>();
	if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
		return false;
	out = static_cast<T>(n);
	return true;
}

} // namespace

bool read_record(std::string_view text, bool with_time, TeventRecord &out)
{
	out = TeventRecord{};
	const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
	if (!doc.is_object() || doc.size() != (with_time ? 3u : 2u))
		return false;
	const auto code = doc.find("code"), fields = doc.find("fields");
	if (code == doc.end() || !integer_of(*code, out.code) || fields == doc.end() || !fields->is_object())
		return false;
	if (with_time) {
		const auto time = doc.find("time");
		if (time == doc.end() || !integer_of(*time, out.time_ns))
			return false;
	}
	for (const auto &[name, value] : fields->items()) {
		TeventField field{name, s64{0}};
		if (value.is_string())
			field.value = value.get<std::string>();
		else if (!integer_of(value, std::get<s64>(field.value)))
			return false;
		out.fields.push_back(std::move(field));
	}
	return true;
}

} // namespace json

std::string tevent_to_json(const TeventRecord &record)
{
	std::string text;
	text.reserve(64 + 32 * record.fields.size());
	json::append_record(text, record, true, json::Escape::kRecord);
	return text;
}

} // namespace qe::host
