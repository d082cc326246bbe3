/* SPDX-License-Identifier: GPL-2.0-only */
// The time of a capture's lines: a kernel log timestamp, a logcat date and
// time (each of logcat's formats), and the clock that turns them into step
// times.
#pragma once

#include <sim/replay/step.h>

#include <optional>
#include <string>
#include <string_view>

namespace qe::sim {

// A line's wall-clock time.  logcat prints dates without their year unless
// asked (-v year, -v epoch); the clock then finds the year itself.
struct WallTime {
	bool has_year = false;
	TimeNs since_epoch = 0;	     // has_year: nanoseconds since 1970-01-01 00:00
	unsigned month = 0, day = 0; // no year: the date as printed
	TimeNs in_day = 0;	     // no year: nanoseconds into the day
};

// What a capture's line says of its time (see line_times below).
struct LineTimes {
	std::optional<TimeNs> kernel_ns; // the device's monotonic clock
	std::optional<WallTime> wall;
};

// A kernel (monotonic) timestamp is the step time itself; otherwise a
// wall-clock time counts on from the previous line's; the first line
// without a usable time happens at 1 s.  Step times never go back:
//  - a wall-clock time earlier than the previous line's is taken as that
//    one's time, and later lines count on from it;
//  - a kernel time earlier than the previous kernel time (a reboot, or two
//    logs joined) is taken as the previous line's time, and later kernel
//    times count on from there (each one shifted by the same amount);
//  - a date without a year is the nearest one to the previous line's date:
//    12-31 23:59:59 to 01-01 00:00:01 is 2 s; February has 29 days once the
//    capture has shown a 02-29, 28 before.
//  - a wall-clock time far later than the previous line's (a phone setting
//    its clock after boot) is told: a step longer than the bound, if one
//    is set, counts as the bound; without one, a step over an hour is told
//    and counts whole.
// The clock stops at its end rather than pass it.
class LineClock {
public:
	// A forward step of the wall clock longer than kJumpTold is told.
	static constexpr TimeNs kJumpTold = 3600 * kSecond;

	// Wall-clock steps longer than `bound` count as `bound` (and are told).
	void bound_gaps(std::optional<TimeNs> bound) { bound_ = bound; }
	// When the kernel time went back, or the wall clock jumped forward,
	// *warning (if given) is set with the warning that says so, and is left
	// as it was otherwise.
	TimeNs on_line(const LineTimes &times, std::string *warning = nullptr);
	// A line with a kernel time and a wall-clock time since 1970.
	TimeNs on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns);
	// The capture showed a 02-29 (on any line, not only the replayed ones):
	// its February has 29 days.
	void note_leap_day() { leap_ = true; }

private:
	// The wall-clock time on one axis with the previous line's, in
	// nanoseconds; false when there is no previous one to count from.
	bool wall_axis(const WallTime &wall, TimeNs *axis);

	bool started_ = false;
	TimeNs now_ = 0;
	std::optional<TimeNs> last_kernel_;
	TimeNs kernel_shift_ = 0;
	std::optional<WallTime> prev_wall_;
	TimeNs prev_axis_ = 0;
	bool leap_ = false; // a 02-29 was seen
	std::optional<TimeNs> bound_;
};

// "5905.564769" (digits, optionally a point and a fraction) as nanoseconds;
// nullopt for anything else or a time past the clock's range.
std::optional<TimeNs> parse_seconds(std::string_view text);
// Digits, optionally a point and a fraction: a time parse_seconds reads,
// or one past the clock's range.
bool looks_like_seconds(std::string_view text);
// " is past the clock's range (9223372036.854775807 s)", for messages.
std::string past_range_text();
// "[ 1234.567890]" anywhere in the text: the first bracket holding digits, a
// point and a fraction, as nanoseconds.  When that one is past the clock's
// range: nullopt, and *past_range (if given) set with its text.
std::optional<TimeNs> find_kernel_timestamp(std::string_view text, std::string *past_range = nullptr);
// A logcat "MM-DD HH:MM:SS.fff" (or "YYYY-MM-DD ...") at the start of the
// line, as nanoseconds since 1970 (a date without a year taken in 1970).
// nullopt when the line starts with no such date and time; also when its
// month, day, hour, minute or second is out of range or it is too far from
// 1970 to count in nanoseconds (before 1677-09-21 00:12:43.145224192 or
// after 2262-04-11 23:47:16.854775807), and then *bad (if given) is set
// with its text.
std::optional<TimeNs> find_wall_clock(std::string_view line, std::string *bad = nullptr);

// The time a logcat line starts with, in any of logcat's formats:
// "[YYYY-]MM-DD HH:MM:SS[.fff]" (threadtime, time, -v year), or seconds with
// a fraction before a blank, "  1234.567" (-v monotonic: since boot, a
// kernel time) or "1703376000.123" (-v epoch: ten digits or more, since
// 1970).  Any precision (-v usec, -v nsec).  Nothing for a line that starts
// otherwise; *bad (if given) is set with the message for one that is no
// time.
LineTimes logcat_time(std::string_view line, std::string *bad = nullptr);

// Whether a logcat line (or -v long header) is dated 02-29 without a year.
bool shows_leap_day(std::string_view line);

// The times of a capture's line: the kernel timestamp in `prefix` (the
// text before the line's tag), which wins, and the logcat time at the
// line's start.  A timestamp past the clock's range, or a date and time
// that is none, sets *bad with the message.
LineTimes line_times(std::string_view prefix, std::string_view line, std::string *bad);

// logcat -v long: a "[ TIME PID: TID L/TAG ]" line heads a message, whose
// text is on the lines after it up to a blank line.
class LongFormat {
public:
	// Takes the capture's next line: true for a header (remembered), false
	// for any other line; a blank one ends the message.
	bool take(std::string_view line, std::size_t line_no);
	// The lines since a header, up to a blank line, are its message.
	bool in_message() const { return in_message_; }
	const std::string &tag() const { return tag_; }
	std::size_t header_line() const { return header_line_; }
	// The header's times; *bad set as line_times() does.
	LineTimes times(std::string *bad) const { return logcat_time(time_, bad); }

private:
	bool in_message_ = false;
	std::size_t header_line_ = 0;
	std::string tag_;
	std::string time_;
};

} // namespace qe::sim
