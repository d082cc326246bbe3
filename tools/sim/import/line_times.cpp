// SPDX-License-Identifier: GPL-2.0-only
// The times a capture's lines show (see capture_clock.h): kernel log
// timestamps, logcat and local log dates and times, a kmsg record's header,
// and the long logcat format's headers.
#include <sim/import/calendar.h>
#include <sim/import/capture_clock.h>

#include <sim/import/digits.h>
#include <sim/replay/text.h>

#include <cctype>
#include <cstdlib>
#include <limits>

namespace qe::sim {

using namespace calendar;

namespace {

// Exactly n digits at the front of *s (n at most 9: the fields of a date,
// 2 or 4), read past; read in place, a line's date having six of them.
bool take_field(std::string_view *s, std::size_t n, unsigned *out)
{
	if (s->size() < n)
		return false;
	unsigned value = 0;
	for (std::size_t i = 0; i < n; ++i) {
		const auto d = static_cast<unsigned char>((*s)[i] - '0');
		if (d > 9)
			return false;
		value = value * 10 + d;
	}
	s->remove_prefix(n);
	*out = value;
	return true;
}

enum class Parsed {
	kNone,
	kTime,
	kBad,  // a field out of range
	kPast, // too far from 1970 to count in nanoseconds
};

// An offset from UTC at the front of *s, read past: "Z", "+HH:MM" or
// "+HHMM" (ISO 8601), or " +HHMM" after a blank (logcat -v zone); each
// only where a blank or the line's end follows.  kNone when there is none
// (*s untouched), kBad for one out of range.
enum class Offset { kNone, kRead, kBad };
Offset take_offset(std::string_view *s, TimeNs *offset)
{
	std::string_view t = *s;
	const bool spaced = t.starts_with(' ');
	if (spaced)
		t.remove_prefix(1);
	const auto ends_here = [](std::string_view rest) { return rest.empty() || is_space(rest.front()); };
	if (!spaced && t.starts_with('Z') && ends_here(t.substr(1))) {
		*offset = 0;
		s->remove_prefix(1);
		return Offset::kRead;
	}
	if (t.empty() || (t.front() != '+' && t.front() != '-'))
		return Offset::kNone;
	const bool negative = t.front() == '-';
	t.remove_prefix(1);
	unsigned hours, minutes;
	if (!take_field(&t, 2, &hours))
		return Offset::kNone;
	const bool colon = !spaced && take_prefix(&t, ":");
	if (!take_field(&t, 2, &minutes) || !ends_here(t) || (spaced && colon))
		return Offset::kNone;
	if (hours > 23 || minutes > 59)
		return Offset::kBad;
	const TimeNs ns = (static_cast<TimeNs>(hours) * 60 + minutes) * 60 * kSecond;
	*offset = negative ? -ns : ns;
	*s = t;
	return Offset::kRead;
}

// "[YYYY-]MM-DD HH:MM:SS[.fff][ +HHMM]" at the start of `line`, or with a
// year "YYYY-MM-DDTHH:MM:SS[.,fff][offset]".  kBad or kPast, with *bad set to
// the date's text, for a date and time that is none.
Parsed parse_date(std::string_view line, WallTime *out, std::string *bad)
{
	std::string_view s = line;
	bool has_year = false;
	unsigned year = 0, month, day, hour, minute, second;
	{
		std::string_view probe = s;
		if (take_field(&probe, 4, &year) && take_prefix(&probe, "-")) {
			has_year = true;
			s = probe;
		}
	}
	if (!take_field(&s, 2, &month) || !take_prefix(&s, "-") || !take_field(&s, 2, &day) ||
	    !(take_prefix(&s, " ") || (has_year && take_prefix(&s, "T"))) || !take_field(&s, 2, &hour) ||
	    !take_prefix(&s, ":") || !take_field(&s, 2, &minute) || !take_prefix(&s, ":") ||
	    !take_field(&s, 2, &second))
		return Parsed::kNone;
	const auto refuse = [&](Parsed why = Parsed::kBad) {
		if (bad)
			*bad = std::string(line.substr(0, static_cast<std::size_t>(s.data() - line.data())));
		return why;
	};
	// Without a year, 02-29 is a date: it tells the year is a leap year.
	if (month < 1 || month > 12 || day < 1 || day > days_in_month(month, has_year ? is_leap(year) : true) ||
	    hour > 23 || minute > 59 || second > 60)
		return refuse();
	TimeNs frac = 0;
	if (take_prefix(&s, ".") || take_prefix(&s, ",")) {
		const std::string_view digits = take_digit_run(&s);
		if (digits.empty())
			return Parsed::kNone;
		frac = fraction_value(digits, 9);
	}
	// An offset is rare: most lines go on with the blank before a process
	// id, looked at once.
	TimeNs offset = 0;
	Offset zone = Offset::kNone;
	if (!s.empty() && (s[0] == '+' || s[0] == '-' || s[0] == 'Z' ||
			   (s[0] == ' ' && s.size() > 1 && (s[1] == '+' || s[1] == '-'))))
		zone = take_offset(&s, &offset);
	if (zone == Offset::kBad)
		return refuse();
	const TimeNs in_day = ((static_cast<TimeNs>(hour) * 60 + minute) * 60 + second) * kSecond + frac - offset;
	*out = WallTime{};
	out->has_offset = zone == Offset::kRead;
	if (!has_year) {
		out->month = month;
		out->day = day;
		out->in_day = in_day;
		return Parsed::kTime;
	}
	const __int128 ns = static_cast<__int128>(days_from_civil(year, month, day)) * kDay + in_day;
	if (ns > kMaxTime || ns < std::numeric_limits<TimeNs>::min())
		return refuse(Parsed::kPast);
	out->has_year = true;
	out->since_epoch = static_cast<TimeNs>(ns);
	return Parsed::kTime;
}

std::string date_is_none(Parsed why, const std::string &text)
{
	if (why == Parsed::kPast)
		return "date and time " + quote(text) +
		       " is past the clock's range (1677-09-21 00:12:43.145224192 to 2262-04-11 23:47:16.854775807)";
	return "date and time " + quote(text) + " is none: a field out of range";
}

} // namespace

std::optional<TimeNs> parse_seconds(std::string_view text)
{
	const auto whole = take_unsigned(&text, kMaxTime / kSecond);
	if (!whole)
		return std::nullopt;
	TimeNs frac = 0;
	if (take_prefix(&text, "."))
		frac = fraction_value(take_digit_run(&text), 9);
	if (!text.empty())
		return std::nullopt;
	const auto seconds = static_cast<TimeNs>(*whole);
	if (seconds > (kMaxTime - frac) / kSecond)
		return std::nullopt; // past the clock's range
	return seconds * kSecond + frac;
}

bool looks_like_seconds(std::string_view text)
{
	if (take_digit_run(&text).empty())
		return false;
	if (take_prefix(&text, "."))
		take_digit_run(&text);
	return text.empty();
}

std::string past_range_text()
{
	return " is past the clock's range (" + format_seconds(kMaxTime) + ")";
}

namespace {

// The common case of a bracket at `open`: blanks, at most nine digits, a
// point, digits, blanks and the closing bracket; the time in range.
// nullopt for anything else, which the full reading below then takes.
std::optional<TimeNs> plain_kernel_timestamp(std::string_view text, std::size_t open)
{
	const char *p = text.data() + open + 1;
	const char *const end = text.data() + text.size();
	while (p != end && is_space(*p))
		++p;
	// At most ten digits are read (they cannot overflow); ten or more go
	// to the full reading.  The first eight are read in one word, only
	// where eight bytes are left (a line's stamp has its fraction and
	// bracket after them): the word would otherwise read past the text,
	// which the whole seconds' cases of KernelTimestampsOfEveryFormReadAlike
	// at the word's bounds, from buffers of their exact length, show under
	// the address sanitizer.  Fewer bytes hold at most seven digits.
	TimeNs seconds = 0;
	const char *const whole = p;
	if (end - p >= 8) {
		std::uint64_t word_digits = 0;
		const unsigned in_word = eight_digits(p, &word_digits);
		seconds = static_cast<TimeNs>(word_digits);
		p += in_word;
		if (in_word == 8)
			for (; p != end && p - whole < 10 && is_digit(*p); ++p)
				seconds = seconds * 10 + (*p - '0');
	} else {
		for (; p != end && is_digit(*p); ++p)
			seconds = seconds * 10 + (*p - '0');
	}
	if (p == whole || p - whole > 9 || p == end || *p != '.')
		return std::nullopt;
	++p;
	// The fraction's first nine digits, in nanoseconds; the rest dropped.
	// One of 1 to 7 digits (the kernel prints 6) with the byte after it
	// read in one word, only where eight bytes are left: the word would
	// otherwise read past the text (the bounds' cases of
	// KernelTimestampsOfEveryFormReadAlike, from buffers of their exact
	// length, show it).  Any other fraction digit by digit.
	TimeNs frac = 0;
	std::uint64_t word_digits = 0;
	const unsigned in_word = end - p >= 8 ? eight_digits(p, &word_digits) : 0;
	if (in_word >= 1 && in_word <= 7) {
		static constexpr TimeNs kScale[8] = {0,	      100'000'000, 10'000'000, 1'000'000,
						     100'000, 10'000,	   1'000,      100};
		frac = static_cast<TimeNs>(word_digits) * kScale[in_word];
		p += in_word;
	} else {
		int places = 0;
		for (; p != end && is_digit(*p); ++p)
			if (places < 9) {
				frac = frac * 10 + (*p - '0');
				++places;
			}
		for (; places < 9; ++places)
			frac *= 10;
	}
	while (p != end && is_space(*p))
		++p;
	if (p == end || *p != ']')
		return std::nullopt;
	return seconds * kSecond + frac;
}

} // namespace

std::optional<TimeNs> find_kernel_timestamp(std::string_view text, std::string *past_range)
{
	std::size_t pos = 0;
	while ((pos = text.find('[', pos)) != std::string_view::npos) {
		if (const std::optional<TimeNs> t = plain_kernel_timestamp(text, pos))
			return t;
		const std::size_t close = text.find(']', pos);
		if (close == std::string_view::npos)
			return std::nullopt;
		const std::string_view inside = trim(text.substr(pos + 1, close - pos - 1));
		if (inside.find('.') != std::string_view::npos && looks_like_seconds(inside)) {
			const auto t = parse_seconds(inside);
			if (!t && past_range)
				*past_range = std::string(inside);
			return t;
		}
		pos += 1;
	}
	return std::nullopt;
}

std::optional<TimeNs> find_wall_clock(std::string_view line, std::string *bad)
{
	WallTime w;
	if (parse_date(line, &w, bad) != Parsed::kTime)
		return std::nullopt;
	if (w.has_year)
		return w.since_epoch;
	return into_year(w, false); // in 1970
}

LineTimes logcat_time(std::string_view line, std::string *bad)
{
	LineTimes times;
	// Every time below starts with a digit or a blank: a line that starts
	// otherwise (a kernel log's "<6>[") has none.
	if (line.empty() || (!is_digit(line.front()) && line.front() != ' '))
		return times;
	WallTime w;
	std::string date;
	switch (const Parsed parsed = parse_date(line, &w, &date)) {
	case Parsed::kTime:
		times.wall = w;
		return times;
	case Parsed::kBad:
	case Parsed::kPast:
		if (bad)
			*bad = date_is_none(parsed, date);
		return times;
	case Parsed::kNone:
		break;
	}
	// "  1234.567 " (since boot) or "1703376000.123 " (since 1970)
	std::string_view s = line;
	while (!s.empty() && s.front() == ' ')
		s.remove_prefix(1);
	const std::string_view start = s;
	const std::string_view whole = take_digit_run(&s);
	if (whole.empty() || !take_prefix(&s, ".") || take_digit_run(&s).empty() ||
	    !(s.empty() || s.front() == ' ' || s.front() == '\t'))
		return times;
	const std::string_view text = start.substr(0, static_cast<std::size_t>(s.data() - start.data()));
	const auto ns = parse_seconds(text);
	if (!ns) {
		if (bad)
			*bad = "logcat time " + quote(text) + past_range_text();
		return times;
	}
	if (whole.size() >= 10)
		times.wall = WallTime{.has_year = true, .since_epoch = *ns, .has_offset = true};
	else
		times.kernel_ns = *ns;
	return times;
}

bool shows_leap_day(std::string_view line)
{
	if (line.starts_with('['))
		line.remove_prefix(1);
	while (line.starts_with(' '))
		line.remove_prefix(1);
	return line.starts_with("02-29 ");
}

std::optional<KmsgHeader> kmsg_header(std::string_view line)
{
	// A few digits and a ',' start one: any other line (a logcat date's
	// "03-01", a kernel log's "<6>[") is passed over at its first bytes.
	std::size_t digits = 0;
	while (digits < line.size() && digits < 5 && is_digit(line[digits]))
		++digits;
	if (digits == 0 || digits == line.size() || line[digits] != ',')
		return std::nullopt;
	std::string_view s = line;
	if (!take_unsigned(&s) || !take_prefix(&s, ","))
		return std::nullopt;
	const auto seq = take_unsigned(&s);
	if (!seq || !take_prefix(&s, ","))
		return std::nullopt;
	const auto us = take_unsigned(&s, static_cast<std::uint64_t>(kMaxTime / 1000));
	if (!us || !take_prefix(&s, ","))
		return std::nullopt;
	// The flags, and any further fields ("caller=T123"), up to the ';'.
	const std::size_t semi = s.find(';');
	if (semi == std::string_view::npos || semi == 0 || s.substr(0, semi).find(' ') != std::string_view::npos)
		return std::nullopt;
	return KmsgHeader{.seq = *seq, .time_ns = static_cast<TimeNs>(*us) * 1000};
}

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
					"Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "Jan" at the front of *s, read past: the month's number, 0 for none.
unsigned take_month(std::string_view *s)
{
	for (unsigned m = 0; m < 12; ++m)
		if (take_prefix(s, kMonths[m]))
			return m + 1;
	return 0;
}

// A day of the month, " 3", "03" or "13", and the blank after it.
bool take_day(std::string_view *s, unsigned *day)
{
	if (take_prefix(s, " ")) {
		if (s->empty() || !is_digit(s->front()))
			return false;
		*day = static_cast<unsigned>(s->front() - '0');
		s->remove_prefix(1);
	} else if (!take_field(s, 2, day)) {
		return false;
	}
	return take_prefix(s, " ");
}

// "HH:MM:SS" and an optional fraction, into nanoseconds into the day; false
// for anything else, *out_of_range for fields past their range.
bool take_clock(std::string_view *s, TimeNs *in_day, bool *out_of_range)
{
	unsigned hour, minute, second;
	if (!take_field(s, 2, &hour) || !take_prefix(s, ":") || !take_field(s, 2, &minute) || !take_prefix(s, ":") ||
	    !take_field(s, 2, &second))
		return false;
	TimeNs frac = 0;
	if (take_prefix(s, ".")) {
		const std::string_view digits = take_digit_run(s);
		if (digits.empty())
			return false;
		frac = fraction_value(digits, 9);
	}
	*out_of_range = hour > 23 || minute > 59 || second > 60;
	*in_day = ((static_cast<TimeNs>(hour) * 60 + minute) * 60 + second) * kSecond + frac;
	return true;
}

} // namespace

LineTimes local_log_time(std::string_view line, std::string *bad)
{
	LineTimes times;
	if (line.size() < 15)
		return times;
	std::string_view s = line;
	const bool ctime = take_prefix(&s, "[");
	unsigned weekday = 0;
	if (ctime) {
		while (weekday < 7 && !s.starts_with(kWeekdays[weekday]))
			++weekday;
		if (weekday == 7)
			return times;
		s.remove_prefix(3);
		if (!take_prefix(&s, " "))
			return times;
	}
	unsigned month = take_month(&s), day = 0, year = 0;
	TimeNs in_day = 0;
	bool out_of_range = false;
	if (month == 0 || !take_prefix(&s, " ") || !take_day(&s, &day) || !take_clock(&s, &in_day, &out_of_range))
		return times;
	if (ctime && (!take_prefix(&s, " ") || !take_field(&s, 4, &year) || !take_prefix(&s, "]")))
		return times;
	if (!s.empty() && !is_space(s.front()) && !ctime)
		return times;
	const std::string text(line.substr(0, static_cast<std::size_t>(s.data() - line.data())));
	const bool leap = ctime ? is_leap(year) : true;
	if (out_of_range || day < 1 || day > days_in_month(month, leap)) {
		if (bad)
			*bad = date_is_none(Parsed::kBad, text);
		return times;
	}
	WallTime w;
	w.local = true;
	if (!ctime) {
		w.month = month;
		w.day = day;
		w.in_day = in_day;
		times.wall = w;
		return times;
	}
	const std::int64_t days = days_from_civil(year, month, day);
	// 1970-01-01 was a Thursday.
	if (static_cast<unsigned>(((days % 7) + 11) % 7) != weekday) {
		if (bad)
			*bad = "date and time " + quote(text) + " is none: " + std::string(kWeekdays[weekday]) +
			       " is not that date's weekday";
		return times;
	}
	const __int128 ns = static_cast<__int128>(days) * kDay + in_day;
	if (ns > kMaxTime || ns < std::numeric_limits<TimeNs>::min()) {
		if (bad)
			*bad = date_is_none(Parsed::kPast, text);
		return times;
	}
	w.has_year = true;
	w.since_epoch = static_cast<TimeNs>(ns);
	times.wall = w;
	return times;
}

LineTimes line_times(std::string_view prefix, std::string_view line, std::string *bad)
{
	std::string past;
	std::optional<TimeNs> kernel = find_kernel_timestamp(prefix, &past);
	if (!past.empty()) {
		*bad = "kernel timestamp " + quote(past) + past_range_text();
		return {};
	}
	LineTimes times;
	if (!kernel) {
		if (const std::optional<KmsgHeader> kmsg = kmsg_header(line)) {
			times.kernel_ns = kmsg->time_ns;
			return times;
		}
	}
	// Most lines start with a digit, a blank or '<': the month-name forms
	// start with a capital or '['.
	const char first = line.empty() ? '\0' : line.front();
	if ((first >= 'A' && first <= 'Z') || first == '[')
		times = local_log_time(line, bad);
	else
		times = logcat_time(line, bad);
	if (!bad->empty())
		return {};
	if (kernel)
		times.kernel_ns = kernel; // the kernel's own stamp wins over logcat's
	return times;
}

bool is_logcat_priority(char c)
{
	return c == 'V' || c == 'D' || c == 'I' || c == 'W' || c == 'E' || c == 'F' || c == 'A' || c == 'S';
}

namespace {

// In "TIME PID: TID L/TAG", where "PID:" starts and where the '/' is; false
// when the text is not of that form.
bool find_pid_and_priority(std::string_view inner, std::size_t *pid_at, std::size_t *slash_at)
{
	for (std::size_t colon = inner.find(':'); colon != std::string_view::npos; colon = inner.find(':', colon + 1)) {
		std::size_t b = colon;
		while (b > 0 && is_digit(inner[b - 1]))
			--b;
		if (b == colon || b == 0 || inner[b - 1] != ' ')
			continue; // no PID, or no time before it
		std::size_t i = colon + 1;
		while (i < inner.size() && inner[i] == ' ')
			++i;
		const std::size_t tid = i;
		while (i < inner.size() && is_digit(inner[i]))
			++i;
		if (i == tid || i >= inner.size() || inner[i] != ' ')
			continue;
		while (i < inner.size() && inner[i] == ' ')
			++i;
		if (i + 1 >= inner.size() || !is_logcat_priority(inner[i]) || inner[i + 1] != '/')
			continue;
		*pid_at = b;
		*slash_at = i + 1;
		return true;
	}
	return false;
}

} // namespace

bool LongFormat::take(std::string_view line, std::size_t line_no)
{
	// Most lines start with neither a blank nor a bracket: no header, and
	// not blank.
	if (!line.empty() && line.front() != '[' && !is_space(line.front()))
		return false;
	const std::string_view t = trim(line);
	if (t.empty()) {
		in_message_ = false;
		return false;
	}
	if (t.size() < 2 || t.front() != '[' || t.back() != ']')
		return false;
	const std::string_view inner = trim(t.substr(1, t.size() - 2));
	std::size_t pid_at, slash_at;
	if (!find_pid_and_priority(inner, &pid_at, &slash_at))
		return false;
	const std::string_view time = trim(inner.substr(0, pid_at));
	std::string bad;
	const LineTimes times = logcat_time(time, &bad);
	if (!times.kernel_ns && !times.wall && bad.empty())
		return false;
	in_message_ = true;
	header_line_ = line_no;
	tag_ = std::string(trim(inner.substr(slash_at + 1)));
	time_ = std::string(time);
	return true;
}

} // namespace qe::sim
