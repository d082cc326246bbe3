/* SPDX-License-Identifier: GPL-2.0-only */
// The simulator's text and number toolkit: the trimming, word splitting,
// quoting and strict decimal reading every reader of scenarios, captures,
// logs and consoles shares.  Nothing here throws: a reader that gets
// nothing back words its own error.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qe::sim {

// What separates words: blanks and the other ASCII white space.
inline constexpr std::string_view kSpace = " \t\r\f\v";

std::string_view trim(std::string_view text);
// The words of `text`, split at runs of kSpace.
std::vector<std::string_view> split_words(std::string_view text);
// The same into *words, which is cleared first: a reader that keeps one
// vector for its lines splits each without allocating.
void split_words(std::string_view text, std::vector<std::string_view> *words);
// Whether c is one of kSpace: a bit test, one branch a character.
constexpr bool is_space(char c)
{
	constexpr std::uint64_t kBits = 1ULL << ' ' | 1ULL << '\t' | 1ULL << '\r' | 1ULL << '\f' | 1ULL << '\v';
	const auto u = static_cast<unsigned char>(c);
	return u <= ' ' && (kBits >> u & 1) != 0;
}
// Where the first of kSpace is in text, npos when none: find_first_of(kSpace)
// without a search of the set for every character.
constexpr std::size_t find_space(std::string_view text)
{
	for (std::size_t i = 0; i < text.size(); ++i)
		if (is_space(text[i]))
			return i;
	return std::string_view::npos;
}
// Splits "key=value" at its first '='; false when there is none.
inline bool split_assignment(std::string_view word, std::string_view &key, std::string_view &value)
{
	const std::size_t eq = word.find('=');
	if (eq == std::string_view::npos)
		return false;
	key = std::string_view(word.data(), eq);
	value = std::string_view(word.data() + eq + 1, word.size() - eq - 1);
	return true;
}
// Letters, digits and '_' only, and not empty: an environment-style key.
bool is_key(std::string_view text);
// Reads past `prefix` at the front of *text; false, *text as it was, when
// *text does not start with it.
inline bool take_prefix(std::string_view *text, std::string_view prefix)
{
	if (!text->starts_with(prefix))
		return false;
	text->remove_prefix(prefix.size());
	return true;
}
// The text on one line of a message, whatever it holds: printable UTF-8 as
// it is, every other byte as \xNN (control characters, C1 ones included;
// bytes that are no UTF-8; characters that show nothing or reorder the
// line, such as a byte-order mark or a direction override).
std::string printable(std::string_view text);
// A piece of input as a message shows it: printable, its first
// kExcerptChars characters, then how many bytes more.
inline constexpr std::size_t kExcerptChars = 80;
std::string excerpt(std::string_view text);
// "1 line", "2 lines": a count as a person writes it (`noun` singular,
// its plural with an "s").
std::string count_of(std::uint64_t n, std::string_view noun);
// "'text'": a piece of input as messages show it, an excerpt; "'text...'
// (N more bytes)" for a long one.  (Not named quoted: for a std::string
// argument, lookup would find std::quoted first.)
std::string quote(std::string_view text);
// Whether the text holds NUL or another ASCII control byte: never part of a
// supply name or a sender's name.
bool has_control_char(std::string_view text);
// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

constexpr bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}
// The value of a hexadecimal digit (either case); -1 for any other char.
int hex_digit(char c);

// The run of decimal digits at the front of *text, read past; empty when
// *text does not start with a digit.
std::string_view take_digit_run(std::string_view *text);
// A decimal number at the front of *text (digits only), read past: nullopt,
// and *text left as it was, when there is no digit or the value is above max.
std::optional<std::uint64_t> take_unsigned(std::string_view *text, std::uint64_t max = UINT64_MAX);
// The same with an optional '-' before the digits, within [min, max].
std::optional<std::int64_t> take_signed(std::string_view *text, std::int64_t min, std::int64_t max);
// take_unsigned or take_signed within T's range, into *out (left as it
// was when there is no number).
template <typename T> bool take_number(std::string_view *text, T *out)
{
	std::optional<T> value;
	if constexpr (std::is_signed_v<T>) {
		if (const auto v = take_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()))
			value = static_cast<T>(*v);
	} else {
		if (const auto v = take_unsigned(text, std::numeric_limits<T>::max()))
			value = static_cast<T>(*v);
	}
	if (value)
		*out = *value;
	return value.has_value();
}
// The digits of a decimal fraction (what follows the point) as a count of
// 10^-places: "25" is 250'000'000 for 9 places; digits past `places` are
// dropped, not rounded.
std::int64_t fraction_value(std::string_view digits, int places);

// Strict decimal parses of a whole text: digits and nothing else, in range;
// parse_s32 takes a sign ('+' or '-') before them.
inline std::optional<std::int32_t> parse_s32(std::string_view text)
{
	bool negative = false;
	if (text.starts_with('+') || text.starts_with('-')) {
		negative = text[0] == '-';
		text.remove_prefix(1);
	}
	std::int64_t magnitude = 0;
	if (!text.empty() && text.size() <= 9) {
		// Up to 9 digits fit at once: no check a digit.
		for (const char c : text) {
			const auto d = static_cast<unsigned char>(c - '0');
			if (d > 9)
				return std::nullopt;
			magnitude = magnitude * 10 + d;
		}
	} else {
		const auto digits = take_unsigned(&text, 2147483648ULL);
		if (!digits || !text.empty())
			return std::nullopt;
		magnitude = static_cast<std::int64_t>(*digits);
	}
	const std::int64_t value = negative ? -magnitude : magnitude;
	if (value > 2147483647LL)
		return std::nullopt;
	return static_cast<std::int32_t>(value);
}

std::optional<std::uint64_t> parse_u64(std::string_view text);

// Durations: "1.5", "300ms", "2h" in nanoseconds (a unit of ns, us, ms, s,
// m or h, s when none), exactly: a fraction finer than a nanosecond is
// refused, not rounded.  Why one does not read:
enum class DurationFault { kSyntax, kOutOfRange, kFraction };
// Any duration; nullopt with *fault set when `text` is not one.
std::optional<std::int64_t> read_duration(std::string_view text, DurationFault *fault);
// The same for a command line's value; nullopt with *error set to what is
// wrong ("syntax", "out of range", "fraction") when `text` is not one.
std::optional<std::int64_t> parse_duration(std::string_view text, std::string *error);

} // namespace qe::sim
