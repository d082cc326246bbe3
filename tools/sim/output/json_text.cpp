// SPDX-License-Identifier: GPL-2.0-only
// JSON text for the trace and the report (see qe_sim/json_text.h).
#include <sim/output/json_text.h>

#include <cstdint>

namespace qe::sim::json {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_length(std::string_view s)
{
	// Unsigned, since a plain char may be signed and a byte such as 0xC3 would then compare as
	// negative.
	const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
	// The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
	// and nothing past it is read.
	const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
	const unsigned char c = b(0);
	// 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the range starts at 0xC2.
	if (c >= 0xC2 && c <= 0xDF)
		return cont(1) ? 2 : 0;
	if (c >= 0xE0 && c <= 0xEF) {
		if (!cont(1) || !cont(2))
			return 0;
		if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
			return 0; // overlong, or a surrogate
		return 3;
	}
	if (c >= 0xF0 && c <= 0xF4) {
		if (!cont(1) || !cont(2) || !cont(3))
			return 0;
		if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
			return 0; // overlong, or past U+10FFFF
		return 4;
	}
	return 0;
}

} // namespace

void append_string(std::string &out, std::string_view text)
{
	static constexpr char kHex[] = "0123456789abcdef";
	out += '"';
	for (std::size_t i = 0; i < text.size();) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c >= 0x80) {
			const std::size_t n = utf8_length(text.substr(i));
			if (n == 0) {
				// Only one byte is passed over, so valid text right after a broken sequence
				// survives: E2 82 41 gives two replacements, then "A".
				out += "\\ufffd";
				++i;
			} else {
				out.append(text.data() + i, n);
				i += n;
			}
			continue;
		}
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
				out += "\\u00";
				out += kHex[c >> 4];
				out += kHex[c & 15];
			} else {
				out += static_cast<char>(c);
			}
			break;
		}
		++i;
	}
	out += '"';
}

// The divisor must be a positive power of ten, as the digit loop steps down by tens. For (-5, 10)
// the whole part is 0, so the sign is written on its own to give "-0.5".
void append_scaled(std::string &out, long long value, long long divisor)
{
	// In unsigned arithmetic, so that the most negative value has a magnitude.
	const bool negative = value < 0;
	const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
						      : static_cast<unsigned long long>(value);
	const unsigned long long d = static_cast<unsigned long long>(divisor);
	unsigned long long frac = magnitude % d;
	if (negative)
		out += '-';
	out += std::to_string(magnitude / d);
	if (frac == 0)
		return;
	std::string digits;
	// Starting at a tenth of the divisor keeps leading zeros: 1050 over 1000 leaves 50, read as
	// "050", then trimmed to "05" for "1.05".
	for (unsigned long long p = d / 10; p > 0; p /= 10) {
		digits += static_cast<char>('0' + frac / p);
		frac %= p;
	}
	while (!digits.empty() && digits.back() == '0')
		digits.pop_back();
	out += '.';
	out += digits;
}

void append_micros(std::string &out, TimeNs ns)
{
	append_scaled(out, ns, 1000);
}

} // namespace qe::sim::json
