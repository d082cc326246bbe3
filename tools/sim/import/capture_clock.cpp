// SPDX-License-Identifier: GPL-2.0-only
// The clock a capture's line times drive (see capture_clock.h), and the wall
// clock's and the time zone's conversions.
#include <sim/import/calendar.h>
#include <sim/import/capture_clock.h>

#include <sim/replay/text.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

namespace qe::sim {

using namespace calendar;

namespace {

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

} // namespace qe::sim
