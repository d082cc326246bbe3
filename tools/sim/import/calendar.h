/* SPDX-License-Identifier: GPL-2.0-only */
// The proleptic Gregorian calendar in nanoseconds, for the capture clock and
// the readers of the captures' dates: both sides of capture_clock.h.
#pragma once

#include <sim/import/capture_clock.h>

#include <cstdint>
#include <limits>

namespace qe::sim::calendar {

inline constexpr TimeNs kMaxTime = std::numeric_limits<TimeNs>::max();
inline constexpr TimeNs kDay = 86400 * kSecond;

inline bool is_leap(std::int64_t year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline unsigned days_in_month(unsigned month, bool leap)
{
	static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return month == 2 && leap ? 29 : kDays[month - 1];
}

// Nanoseconds from the start of the year to a date without its year, in a
// year of 366 days when `leap`.
inline TimeNs into_year(const WallTime &w, bool leap)
{
	TimeNs days = w.day - 1;
	for (unsigned m = 1; m < w.month; ++m)
		days += days_in_month(m, leap);
	return days * kDay + w.in_day;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
inline std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
	y -= m <= 2;
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The proleptic Gregorian date of a day since 1970-01-01.
inline void civil_from_days(std::int64_t z, std::int64_t *y, unsigned *m, unsigned *d)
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

} // namespace qe::sim::calendar
