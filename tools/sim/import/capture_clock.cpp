// SPDX-License-Identifier: GPL-2.0-only
// The time of a capture's lines (see capture_clock.h): kernel log
// timestamps, logcat dates and times, and the clock they drive.
#include <sim/import/capture_clock.h>

#include <sim/import/digits.h>
#include <sim/replay/text.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

namespace qe::sim {

namespace {

constexpr TimeNs kMaxTime = std::numeric_limits<TimeNs>::max();
constexpr TimeNs kDay = 86400 * kSecond;

TimeNs saturating_add(TimeNs a, TimeNs b)
{
	TimeNs sum;
	if (__builtin_add_overflow(a, b, &sum))
		return b > 0 ? kMaxTime : std::numeric_limits<TimeNs>::min();
	return sum;
}

// The wall clock's step from prev to wall: 0 when it goes back, the
// clock's end past its range.
TimeNs wall_step(TimeNs prev, TimeNs wall)
{
	if (wall <= prev)
		return 0;
	TimeNs gap;
	if (__builtin_sub_overflow(wall, prev, &gap))
		return kMaxTime;
	return gap;
}

// "6141619 s (71 days)": a jump of the clock for a warning.
std::string jump_text(TimeNs gap)
{
	const TimeNs days = gap / kDay;
	if (days == 0)
		return format_seconds(gap);
	return format_seconds(gap) + " (" + std::to_string(days) + (days == 1 ? " day)" : " days)");
}

bool is_leap(std::int64_t year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned month, bool leap)
{
	static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return month == 2 && leap ? 29 : kDays[month - 1];
}

// Nanoseconds from the start of the year to a date without its year, in a
// year of 366 days when `leap`.
TimeNs into_year(const WallTime &w, bool leap)
{
	TimeNs days = w.day - 1;
	for (unsigned m = 1; m < w.month; ++m)
		days += days_in_month(m, leap);
	return days * kDay + w.in_day;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
	y -= m <= 2;
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The proleptic Gregorian date of a day since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t *y, unsigned *m, unsigned *d)
{
	z += 719468;
	const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = static_cast<unsigned>(z - era * 146097);
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	*d = doy - (153 * mp + 2) / 5 + 1;
	*m = mp < 10 ? mp + 3 : mp - 9;
	*y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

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

TimeNs LineClock::on_line(const LineTimes &times, std::string *warning, bool *new_boot)
{
	// The wall-clock time is placed on every line that has one, so that the
	// next line counts from it even when a kernel time wins here.
	std::optional<TimeNs> prev_axis;
	TimeNs axis = 0;
	if (times.wall) {
		if (wall_axis(*times.wall, &axis))
			prev_axis = prev_axis_;
		prev_wall_ = times.wall;
		prev_axis_ = axis;
	}
	TimeNs t;
	if (times.kernel_ns && *times.kernel_ns > 0) {
		const TimeNs k = *times.kernel_ns;
		if (last_kernel_ && k < *last_kernel_) {
			if (warning)
				*warning = "kernel time goes back from " + format_seconds(*last_kernel_) + " to " +
					   format_seconds(k) +
					   ": a new boot (or logs joined); the module is loaded afresh and the boot's "
					   "lines count on from " +
					   format_seconds(now_);
			if (new_boot)
				*new_boot = true;
			kernel_shift_ = now_ - k;
		}
		t = saturating_add(k, kernel_shift_);
		if (!last_kernel_ && started_ && t < now_) {
			// The first kernel time, behind where wall-clock lines
			// brought the clock (a kernel log after a logcat): the
			// kernel's lines count on from there, as after a reboot.
			if (warning)
				*warning = "kernel time " + format_seconds(k) + " comes before the " +
					   format_seconds(now_) +
					   " the capture's wall clock is at (a kernel log after a logcat?); its lines "
					   "count on from " +
					   format_seconds(now_);
			kernel_shift_ = now_ - k;
			t = now_;
		}
		last_kernel_ = k;
	} else if (!times.kernel_ns && prev_axis && started_) {
		TimeNs gap = wall_step(*prev_axis, axis);
		if (axis < *prev_axis) {
			if (warning)
				*warning = "wall clock goes back " + jump_text(wall_step(axis, *prev_axis)) +
					   " (the clock set?); the line replays at " + format_seconds(now_) +
					   " and later lines count on from it";
		} else if (gap > (bound_ ? *bound_ : kJumpTold)) {
			std::string told = "wall clock jumps forward " + jump_text(gap) + " (the clock set?); ";
			if (bound_) {
				told += "counted as " + format_seconds(*bound_) + " (--max-gap)";
				gap = *bound_;
			} else {
				told += "--max-gap bounds such a step";
			}
			if (warning)
				*warning = std::move(told);
		}
		t = saturating_add(now_, gap);
	} else {
		t = started_ ? now_ : kDefaultFirstTime;
	}
	if (started_ && t < now_)
		t = now_;
	started_ = true;
	now_ = t;
	if (times.wall && !anchor_) [[unlikely]]
		note_anchor(*times.wall, t);
	return t;
}

void LineClock::note_anchor(const WallTime &wall, TimeNs t)
{
	if (anchor_)
		return;
	WallAnchor a;
	a.utc = wall.has_offset || wall.local;
	TimeNs axis;
	if (wall.has_year) {
		a.has_year = true;
		axis = wall.local ? local_to_utc(wall.since_epoch) : wall.since_epoch;
	} else {
		a.leap = leap_;
		axis = into_year(wall, leap_);
	}
	if (__builtin_sub_overflow(axis, t, &a.at_zero))
		return; // past the clock's range: none
	anchor_ = a;
}

TimeNs LineClock::on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns)
{
	LineTimes times;
	times.kernel_ns = kernel_ns;
	if (wall_ns)
		times.wall = WallTime{.has_year = true, .since_epoch = *wall_ns};
	return on_line(times);
}

bool LineClock::wall_axis(const WallTime &wall, TimeNs *axis)
{
	const bool same_kind = prev_wall_ && prev_wall_->has_year == wall.has_year && prev_wall_->local == wall.local;
	if (wall.has_year) {
		if (!wall.local) {
			*axis = wall.since_epoch;
			return same_kind;
		}
		// Local time: of a repeated hour, the one not before the line before.
		*axis = local_to_utc(wall.since_epoch, same_kind ? std::optional<TimeNs>(prev_axis_) : std::nullopt);
		return same_kind;
	}
	if (wall.month == 2 && wall.day == 29)
		leap_ = true;
	const TimeNs year = (leap_ ? 366 : 365) * kDay;
	const TimeNs into = into_year(wall, leap_);
	if (!same_kind) {
		*axis = into;
		return false;
	}
	// The nearest of the date in the previous line's year, the year
	// before and the year after.
	TimeNs step = into - into_year(*prev_wall_, leap_);
	if (step > year / 2)
		step -= year;
	else if (step < -year / 2)
		step += year;
	TimeNs utc_step;
	if (step < 0 && wall.local && fall_back_step(*prev_wall_, step, &utc_step))
		step = utc_step;
	*axis = saturating_add(prev_axis_, step);
	return true;
}

bool LineClock::fall_back_step(const WallTime &from, TimeNs local_step, TimeNs *utc_step) const
{
	// Without a year the day of the change is not known: any year the
	// zone's rules cover that has a fall-back at this date and hour, which
	// makes the later time's UTC the later one, explains the step.
	constexpr int kFirstYear = 1970, kLastYear = 2100;
	for (int y = kFirstYear; y <= kLastYear; ++y) {
		if (from.month == 2 && from.day == 29 && !is_leap(y))
			continue;
		const TimeNs local = days_from_civil(y, from.month, from.day) * kDay + from.in_day;
		// The earlier line at the first of a repeated hour, the later one
		// at the second: the step between them in UTC.
		const TimeNs first = local_to_utc(local);
		const TimeNs second = local_to_utc(local + local_step, first);
		if (second > first && second - first < -local_step) {
			*utc_step = second - first;
			return true;
		}
	}
	return false;
}

namespace {

// Seconds since 1970 and a fraction as nanoseconds, held at the clock's
// ends (a zone's offset can carry a time at the end past it).
TimeNs utc_ns(std::time_t seconds, TimeNs frac)
{
	const __int128 ns = static_cast<__int128>(seconds) * kSecond + frac;
	if (ns > kMaxTime)
		return kMaxTime;
	if (ns < std::numeric_limits<TimeNs>::min())
		return std::numeric_limits<TimeNs>::min();
	return static_cast<TimeNs>(ns);
}

} // namespace

std::optional<std::string> wall_clock_text(const WallAnchor &anchor, TimeNs device_ns, bool *utc)
{
	TimeNs w;
	if (__builtin_add_overflow(anchor.at_zero, device_ns, &w))
		return std::nullopt;
	std::int64_t days = w / kDay;
	TimeNs in_day = w % kDay;
	if (in_day < 0) {
		in_day += kDay;
		--days;
	}
	char date[32];
	if (anchor.has_year) {
		std::int64_t y;
		unsigned m, d;
		civil_from_days(days, &y, &m, &d);
		std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
	} else {
		if (w < 0 || days >= (anchor.leap ? 366 : 365))
			return std::nullopt;
		unsigned m = 1;
		for (; days >= days_in_month(m, anchor.leap); ++m)
			days -= days_in_month(m, anchor.leap);
		std::snprintf(date, sizeof date, "%02u-%02u", m, static_cast<unsigned>(days) + 1);
	}
	const TimeNs s = in_day / kSecond, frac = in_day % kSecond;
	char clock[48];
	if (frac % 1000 == 0)
		std::snprintf(clock, sizeof clock, " %02lld:%02lld:%02lld.%06lld", static_cast<long long>(s / 3600),
			      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
			      static_cast<long long>(frac / 1000));
	else
		std::snprintf(clock, sizeof clock, " %02lld:%02lld:%02lld.%09lld", static_cast<long long>(s / 3600),
			      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
			      static_cast<long long>(frac));
	if (utc)
		*utc = anchor.utc;
	return std::string(date) + clock;
}

TimeNs local_to_utc(TimeNs local_ns, std::optional<TimeNs> after)
{
	TimeNs secs = local_ns / kSecond;
	TimeNs frac = local_ns % kSecond;
	if (frac < 0) {
		frac += kSecond;
		--secs;
	}
	const std::time_t as_utc = static_cast<std::time_t>(secs);
	std::tm fields{};
	if (!gmtime_r(&as_utc, &fields))
		return local_ns;
	// mktime() answers for a given daylight-saving flag; a candidate is
	// one whose local time is the one asked for.
	TimeNs found[2];
	int n = 0;
	for (const int dst : {0, 1}) {
		std::tm tm = fields;
		tm.tm_isdst = dst;
		const std::time_t u = std::mktime(&tm);
		std::tm back{};
		if (u == static_cast<std::time_t>(-1) || !localtime_r(&u, &back))
			continue;
		if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
		    back.tm_hour != fields.tm_hour || back.tm_min != fields.tm_min || back.tm_sec != fields.tm_sec)
			continue;
		const TimeNs ns = utc_ns(u, frac);
		if (n == 0 || found[0] != ns)
			found[n++] = ns;
	}
	if (n == 0) {
		// A time the zone skips: mktime's own reading of it.
		std::tm tm = fields;
		tm.tm_isdst = -1;
		const std::time_t u = std::mktime(&tm);
		return u == static_cast<std::time_t>(-1) ? local_ns : utc_ns(u, frac);
	}
	if (n == 2 && found[1] < found[0])
		std::swap(found[0], found[1]);
	if (n == 2 && after && found[0] < *after)
		return found[1];
	return found[0];
}

bool is_known_zone(const std::string &zone)
{
	if (zone == "UTC" || zone == "GMT")
		return true;
	if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos)
		return false;
	const char *dir = std::getenv("TZDIR");
	std::error_code ec;
	return std::filesystem::is_regular_file(std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / zone,
						ec);
}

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
	// to the full reading.
	TimeNs seconds = 0;
	const char *const whole = p;
	const char *const digits_end = end - p > 10 ? p + 10 : end;
	for (; p != digits_end && is_digit(*p); ++p)
		seconds = seconds * 10 + (*p - '0');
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
