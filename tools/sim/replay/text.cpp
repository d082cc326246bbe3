// SPDX-License-Identifier: GPL-2.0-only
// The simulator's text and number toolkit (see text.h).
#include <sim/replay/text.h>

#include <array>

namespace qe::sim {

std::string_view trim(std::string_view text)
{
	std::size_t b = 0, e = text.size();
	while (b < e && is_space(text[b]))
		++b;
	while (e > b && is_space(text[e - 1]))
		--e;
	return text.substr(b, e - b);
}

std::vector<std::string_view> split_words(std::string_view text)
{
	std::vector<std::string_view> words;
	split_words(text, &words);
	return words;
}

void split_words(std::string_view text, std::vector<std::string_view> *words)
{
	words->clear();
	const char *p = text.data();
	const char *const end = p + text.size();
	for (;;) {
		while (p != end && is_space(*p))
			++p;
		if (p == end)
			return;
		const char *word = p;
		while (p != end && !is_space(*p))
			++p;
		words->emplace_back(word, static_cast<std::size_t>(p - word));
	}
}

bool is_key(std::string_view text)
{
	if (text.empty())
		return false;
	static constexpr auto kKeyChar = [] {
		std::array<bool, 256> table{};
		for (int c = 0; c < 256; ++c)
			table[static_cast<std::size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
							     (c >= 'A' && c <= 'Z') || c == '_';
		return table;
	}();
	bool all = true;
	for (char c : text)
		all &= kKeyChar[static_cast<unsigned char>(c)];
	return all;
}

namespace {

bool is_control(char ch)
{
	const auto c = static_cast<unsigned char>(ch);
	return c < 0x20 || c == 0x7f;
}

// The length of the printable UTF-8 character at the front of `text`; 0
// when its first byte is to be escaped.
std::size_t printable_char(std::string_view text)
{
	const auto b0 = static_cast<unsigned char>(text[0]);
	if (b0 < 0x80)
		return is_control(text[0]) ? 0 : 1;
	std::size_t n;
	char32_t cp, min;
	if (b0 >= 0xc2 && b0 <= 0xdf) {
		n = 2, cp = b0 & 0x1f, min = 0x80;
	} else if (b0 >= 0xe0 && b0 <= 0xef) {
		n = 3, cp = b0 & 0x0f, min = 0x800;
	} else if (b0 >= 0xf0 && b0 <= 0xf4) {
		n = 4, cp = b0 & 0x07, min = 0x10000;
	} else {
		return 0; // a continuation byte, or no UTF-8 lead byte
	}
	if (text.size() < n)
		return 0;
	for (std::size_t i = 1; i < n; ++i) {
		const auto b = static_cast<unsigned char>(text[i]);
		if ((b & 0xc0) != 0x80)
			return 0;
		cp = (cp << 6) | (b & 0x3f);
	}
	if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		return 0; // overlong, past Unicode, a surrogate
	// C1 controls; characters that show nothing or turn the line around;
	// the line and paragraph separators; noncharacters.
	if (cp <= 0x9f || cp == 0xad || cp == 0x61c || (cp >= 0x200b && cp <= 0x200f) ||
	    (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff ||
	    (cp >= 0xfff9 && cp <= 0xfffb) || (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe)
		return 0;
	return n;
}

// printable() of `text`, up to `max_chars` characters (an escaped byte is
// one); *used (if given) is set to the bytes shown.
std::string escape(std::string_view text, std::size_t max_chars, std::size_t *used)
{
	static constexpr char kHex[] = "0123456789abcdef";
	std::string out;
	std::size_t i = 0, chars = 0;
	for (; i < text.size() && chars < max_chars; ++chars) {
		const std::size_t n = printable_char(text.substr(i));
		if (n == 0) {
			const auto c = static_cast<unsigned char>(text[i]);
			out += "\\x";
			out += kHex[c >> 4];
			out += kHex[c & 15];
			++i;
		} else {
			out.append(text.data() + i, n);
			i += n;
		}
	}
	if (used)
		*used = i;
	return out;
}

std::string more_bytes(std::size_t n)
{
	return " (" + std::to_string(n) + (n == 1 ? " more byte)" : " more bytes)");
}

} // namespace

std::string count_of(std::uint64_t n, std::string_view noun)
{
	return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string printable(std::string_view text)
{
	return escape(text, std::string_view::npos, nullptr);
}

std::string excerpt(std::string_view text)
{
	std::size_t used;
	std::string out = escape(text, kExcerptChars, &used);
	if (used < text.size())
		out += "..." + more_bytes(text.size() - used);
	return out;
}

std::string quote(std::string_view text)
{
	std::size_t used;
	// Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + s.
	std::string out = escape(text, kExcerptChars, &used);
	out.insert(out.begin(), '\'');
	if (used < text.size())
		out += "...'" + more_bytes(text.size() - used);
	else
		out.push_back('\'');
	return out;
}

bool has_control_char(std::string_view text)
{
	// No branch a byte: names are short, and almost never hold one.
	bool any = false;
	for (const char ch : text)
		any |= is_control(ch);
	return any;
}

// ASCII letters only, as tolower() in the "C" locale the program runs in;
// folded in place rather than by a libc call per character.
bool iequals(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
	for (std::size_t i = 0; i < a.size(); ++i)
		if (lower(a[i]) != lower(b[i]))
			return false;
	return true;
}

int hex_digit(char c)
{
	if (is_digit(c))
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

std::string_view take_digit_run(std::string_view *text)
{
	std::size_t n = 0;
	while (n < text->size() && is_digit((*text)[n]))
		++n;
	const std::string_view digits = text->substr(0, n);
	text->remove_prefix(n);
	return digits;
}

std::optional<std::uint64_t> take_unsigned(std::string_view *text, std::uint64_t max)
{
	// value * 10 + d <= max exactly when value < max / 10, or value is
	// max / 10 and d <= max % 10: one division a call, not one a digit.
	const std::uint64_t top = max / 10, top_digit = max % 10;
	const char *p = text->data();
	const char *const end = p + text->size();
	if (p == end || !is_digit(*p))
		return std::nullopt;
	std::uint64_t value = 0;
	for (; p != end && is_digit(*p); ++p) {
		const auto d = static_cast<std::uint64_t>(*p - '0');
		if (value > top || (value == top && d > top_digit))
			return std::nullopt;
		value = value * 10 + d;
	}
	text->remove_prefix(static_cast<std::size_t>(p - text->data()));
	return value;
}

std::optional<std::int64_t> take_signed(std::string_view *text, std::int64_t min, std::int64_t max)
{
	std::string_view rest = *text;
	if (rest.starts_with('-')) {
		rest.remove_prefix(1);
		// -(min + 1) + 1 is min's magnitude, which may not fit an int64_t.
		const auto magnitude = take_unsigned(&rest, static_cast<std::uint64_t>(-(min + 1)) + 1);
		if (!magnitude)
			return std::nullopt;
		*text = rest;
		return static_cast<std::int64_t>(0 - *magnitude);
	}
	const auto value = take_unsigned(&rest, static_cast<std::uint64_t>(max));
	if (!value)
		return std::nullopt;
	*text = rest;
	return static_cast<std::int64_t>(*value);
}

std::int64_t fraction_value(std::string_view digits, int places)
{
	std::int64_t value = 0;
	int kept = 0;
	for (; kept < places && kept < static_cast<int>(digits.size()); ++kept)
		value = value * 10 + (digits[static_cast<std::size_t>(kept)] - '0');
	for (; kept < places; ++kept)
		value *= 10;
	return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text)
{
	const auto value = take_unsigned(&text);
	if (!value || !text.empty())
		return std::nullopt;
	return value;
}

namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

constexpr const char *fault_text(DurationFault fault)
{
	switch (fault) {
	case DurationFault::kOutOfRange:
		return "out of range";
	case DurationFault::kFraction:
		return "fraction";
	default:
		return "syntax";
	}
}

} // namespace

// Any duration: a fraction, a unit, more digits, or none that reads.
std::optional<std::int64_t> read_duration(std::string_view text, DurationFault *fault)
{
	auto bad = [&](DurationFault why) -> std::optional<std::int64_t> {
		*fault = why;
		return std::nullopt;
	};
	std::string_view rest = text;
	std::string_view whole_digits = take_digit_run(&rest);
	if (whole_digits.empty())
		return bad(DurationFault::kSyntax);
	const auto whole = take_unsigned(&whole_digits, std::numeric_limits<std::int64_t>::max());
	if (!whole)
		return bad(DurationFault::kOutOfRange);
	// The fraction exactly, to 30 digits: one finer than the unit's
	// nanoseconds is refused below, not rounded.
	unsigned __int128 frac = 0, frac_scale = 1;
	if (take_prefix(&rest, ".")) {
		const std::string_view digits = take_digit_run(&rest);
		if (digits.empty())
			return bad(DurationFault::kSyntax);
		for (const char c : digits) {
			if (frac_scale < static_cast<unsigned __int128>(1e30)) {
				frac = frac * 10 + static_cast<unsigned>(c - '0');
				frac_scale *= 10;
			} else if (c != '0') {
				return bad(DurationFault::kFraction);
			}
		}
	}
	const std::string_view unit = rest;
	std::uint64_t unit_ns;
	if (unit.empty() || unit == "s")
		unit_ns = kSecondNs;
	else if (unit == "ns")
		unit_ns = 1;
	else if (unit == "us")
		unit_ns = 1000;
	else if (unit == "ms")
		unit_ns = 1'000'000;
	else if (unit == "m")
		unit_ns = 60 * kSecondNs;
	else if (unit == "h")
		unit_ns = 3600 * kSecondNs;
	else
		return bad(DurationFault::kSyntax);
	const unsigned __int128 frac_ns = frac * unit_ns;
	if (frac_ns % frac_scale != 0)
		return bad(DurationFault::kFraction);
	const unsigned __int128 total = static_cast<unsigned __int128>(*whole) * unit_ns + frac_ns / frac_scale;
	if (total > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
		return bad(DurationFault::kOutOfRange);
	return static_cast<std::int64_t>(total);
}

std::optional<std::int64_t> parse_duration(std::string_view text, std::string *error)
{
	DurationFault fault;
	const auto duration = read_duration(text, &fault);
	if (!duration && error)
		*error = fault_text(fault);
	return duration;
}

} // namespace qe::sim
