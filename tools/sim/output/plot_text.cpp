// SPDX-License-Identifier: GPL-2.0-only
// Escaping, numbers and axis ticks of the run's picture (see plot_text.h).
#include <sim/output/plot_text.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qe::sim::plot {

namespace {

constexpr TimeNs kMinute = 60 * kSecond;
constexpr TimeNs kHour = 60 * kMinute;
constexpr TimeNs kDay = 24 * kHour;

// Length of the valid UTF-8 sequence at s[i] that is an XML character (no
// surrogates, nothing past U+10FFFF, not U+FFFE or U+FFFF), 0 when there is
// none.
std::size_t utf8_sequence(std::string_view s, std::size_t i)
{
	const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
	const unsigned char c = byte(i);
	std::size_t len;
	char32_t cp;
	if (c < 0x80)
		return 1;
	if (c >= 0xc2 && c <= 0xdf) {
		len = 2;
		cp = c & 0x1f;
	} else if (c >= 0xe0 && c <= 0xef) {
		len = 3;
		cp = c & 0x0f;
	} else if (c >= 0xf0 && c <= 0xf4) {
		len = 4;
		cp = c & 0x07;
	} else {
		return 0;
	}
	if (i + len > s.size())
		return 0;
	for (std::size_t k = 1; k < len; ++k) {
		if ((byte(i + k) & 0xc0) != 0x80)
			return 0;
		cp = (cp << 6) | (byte(i + k) & 0x3f);
	}
	const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
	if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff)
		return 0;
	return len;
}

void append_hex_byte(std::string &out, unsigned char c)
{
	static constexpr char kHex[] = "0123456789abcdef";
	out += "\\x";
	out += kHex[c >> 4];
	out += kHex[c & 0xf];
}

} // namespace

void append_escaped(std::string &out, std::string_view text)
{
	for (std::size_t i = 0; i < text.size();) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 0x20 || c == 0x7f) {
			append_hex_byte(out, c);
			++i;
			continue;
		}
		switch (c) {
		case '&':
			out += "&amp;";
			++i;
			continue;
		case '<':
			out += "&lt;";
			++i;
			continue;
		case '>':
			out += "&gt;";
			++i;
			continue;
		case '"':
			out += "&quot;";
			++i;
			continue;
		case '\'':
			out += "&apos;";
			++i;
			continue;
		default:
			break;
		}
		const std::size_t len = utf8_sequence(text, i);
		if (len == 0) {
			append_hex_byte(out, c);
			++i;
			continue;
		}
		out.append(text.substr(i, len));
		i += len;
	}
}

std::string escaped(std::string_view text)
{
	std::string out;
	append_escaped(out, text);
	return out;
}

std::size_t display_width(std::string_view text)
{
	std::size_t n = 0;
	for (const char c : text)
		n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
	return n;
}

void append_number(std::string &out, double value, int decimals)
{
	char buf[64];
	auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
	if (ec != std::errc()) {
		out += '0';
		return;
	}
	std::string_view s(buf, static_cast<std::size_t>(end - buf));
	if (s.find('.') != std::string_view::npos) {
		while (s.back() == '0')
			s.remove_suffix(1);
		if (s.back() == '.')
			s.remove_suffix(1);
	}
	if (s == "-0")
		s = "0";
	out.append(s);
}

TimeNs time_tick_step(TimeNs span_ns, int max_ticks)
{
	static constexpr TimeNs kSteps[] = {
		1'000,	      2'000,	    5'000,	  10'000,      20'000,	    50'000,	 100'000,
		200'000,      500'000,	    1'000'000,	  2'000'000,   5'000'000,   10'000'000,	 20'000'000,
		50'000'000,   100'000'000,  200'000'000,  500'000'000, kSecond,	    2 * kSecond, 5 * kSecond,
		10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,     2 * kMinute, 5 * kMinute, 10 * kMinute,
		15 * kMinute, 30 * kMinute, kHour,	  2 * kHour,   3 * kHour,   6 * kHour,	 12 * kHour,
		kDay,	      2 * kDay,	    7 * kDay,	  14 * kDay,
	};
	if (max_ticks < 1)
		max_ticks = 1;
	for (const TimeNs step : kSteps)
		if (span_ns / step <= max_ticks)
			return step;
	// Beyond a few months: 1, 2, 5 times a power of ten days.
	for (TimeNs decade = 10 * kDay;; decade *= 10)
		for (const TimeNs k : {1, 2, 5})
			if (span_ns / (k * decade) <= max_ticks || k * decade > INT64_MAX / 20)
				return k * decade;
}

std::vector<TimeNs> time_ticks(TimeNs t0, TimeNs t1, TimeNs step)
{
	std::vector<TimeNs> ticks;
	if (step <= 0 || t1 < t0)
		return ticks;
	TimeNs t = t0 / step * step;
	if (t < t0)
		t += step;
	for (; t <= t1; t += step) {
		ticks.push_back(t);
		if (t > INT64_MAX - step)
			break;
	}
	return ticks;
}

namespace {

// Days, hours, minutes and seconds of `t`, with `decimals` decimals of a
// second; the units from the largest nonzero one down to the smallest
// nonzero one, those after the first with two digits.
std::string format_units(TimeNs t, int decimals)
{
	if (t == 0)
		return "0";
	std::string out;
	if (t < 0) {
		out += '-';
		t = -t;
	}
	const TimeNs days = t / kDay, hours = t / kHour % 24, minutes = t / kMinute % 60;
	const TimeNs sub = t % kMinute; // the seconds with their fraction, in ns
	const TimeNs values[] = {days, hours, minutes};
	const char units[] = {'d', 'h', 'm'};
	int last = -1; // the smallest unit that is not zero
	for (int u = 0; u < 3; ++u)
		if (values[u] != 0)
			last = u;
	const bool any_seconds = sub != 0;
	bool started = false;
	char buf[32];
	for (int u = 0; u < 3; ++u) {
		if (!started && values[u] == 0)
			continue;
		if (!any_seconds && u > last)
			break;
		std::snprintf(buf, sizeof buf, started ? "%02lld%c" : "%lld%c", static_cast<long long>(values[u]),
			      units[u]);
		out += buf;
		started = true;
	}
	if (any_seconds) {
		const long long whole = sub / kSecond;
		std::snprintf(buf, sizeof buf, started ? "%02lld" : "%lld", whole);
		out += buf;
		if (decimals > 0) {
			std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(sub % kSecond));
			std::string frac(buf, static_cast<std::size_t>(decimals) + 1);
			while (frac.size() > 1 && frac.back() == '0')
				frac.pop_back();
			if (frac.size() > 1)
				out += frac;
		}
		out += 's';
	}
	return out;
}

} // namespace

std::string format_time(TimeNs t, TimeNs step)
{
	int decimals = 0;
	for (TimeNs unit = kSecond; decimals < 9 && step % unit != 0; unit /= 10)
		++decimals;
	// A time that is not a multiple of the step (the axis's ends) rounds down
	// to what the step shows.
	TimeNs shown = 1;
	for (int d = decimals; d < 9; ++d)
		shown *= 10;
	return format_units(t / shown * shown, decimals);
}

std::string format_time_exact(TimeNs t)
{
	return format_units(t, 9);
}

double value_tick_step(double span, int max_ticks)
{
	if (!(span > 0))
		return 1;
	if (max_ticks < 1)
		max_ticks = 1;
	double decade = std::pow(10.0, std::floor(std::log10(span / max_ticks)));
	for (;; decade *= 10)
		for (const double k : {1.0, 2.0, 5.0})
			if (span / (k * decade) <= max_ticks + 1e-9)
				return k * decade;
}

} // namespace qe::sim::plot
