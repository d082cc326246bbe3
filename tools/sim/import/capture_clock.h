/* SPDX-License-Identifier: GPL-2.0-only */
// The time of a capture's lines: a kernel log timestamp, a logcat date and
// time (each of logcat's formats), and the clock that turns them into step
// times.
#pragma once

#include <sim/replay/step.h>

#include <cstdint>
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
	// The line gave its offset from UTC (logcat -v zone, ISO 8601's
	// "+01:00"), already taken out of the time above, which is UTC; also
	// a time in seconds since 1970 (logcat -v epoch), UTC by definition.
	bool has_offset = false;
	// The local time of the capture's zone (--tz, or the machine's), with
	// no offset (dmesg -T, journalctl's default): the clock makes it UTC,
	// knowing the line before (which of a repeated hour is meant).
	bool local = false;
};

// The wall-clock time at device time 0, as the capture's first line with a
// wall-clock time tells it: that line's time less its step time.  Steps of
// the wall clock later in the capture (a clock set, gone back, bounded by
// --max-gap) are not in it.
struct WallAnchor {
	// With a year, nanoseconds since 1970; without one, nanoseconds into
	// the year (a year of 366 days when `leap`).
	TimeNs at_zero = 0;
	bool has_year = false;
	bool leap = false;
	// The capture tells the zone (an offset, seconds since 1970, a local
	// time of --tz's zone): at_zero is UTC.  Otherwise it is the capture's
	// own local time, whose zone it does not give (logcat's default).
	bool utc = false;
};

// The wall-clock time `device_ns` after device time 0 as text,
// "2027-01-03 10:00:00.000000", "01-03 10:00:00.000000" without a year
// (nine decimals where the time holds nanoseconds), and whether it is UTC
// in *utc; nullopt where the anchor without a year falls before its year's
// start, whose length the capture does not give.
std::optional<std::string> wall_clock_text(const WallAnchor &anchor, TimeNs device_ns, bool *utc = nullptr);

// What a capture's line says of its time (see line_times below).
struct LineTimes {
	std::optional<TimeNs> kernel_ns; // the device's monotonic clock
	std::optional<WallTime> wall;
};

// A /dev/kmsg record's header, "LEVEL,SEQ,MICROS,FLAGS[,...];" before its
// text: its sequence number and its time since boot.
struct KmsgHeader {
	std::uint64_t seq = 0;
	TimeNs time_ns = 0;
};
// The header `line` starts with; nullopt for a line of any other form.
std::optional<KmsgHeader> kmsg_header(std::string_view line);

// Local time of the process's zone (TZ; --tz sets it) as UTC, both in
// nanoseconds since 1970.  Where the local time is there twice (the hour a
// fall-back of daylight saving time repeats), the first one not before
// `after` when given, else the earlier; where it is not there at all (the
// hour a spring-forward skips), the time mktime() normalises it to.
TimeNs local_to_utc(TimeNs local_ns, std::optional<TimeNs> after = std::nullopt);
// Whether `zone` names a time zone of the system's database ("UTC",
// "Europe/Berlin"); --tz takes no other.
bool is_known_zone(const std::string &zone);

// A kernel (monotonic) timestamp is the step time itself; otherwise a
// wall-clock time counts on from the previous line's; the first line
// without a usable time happens at 1 s.  Step times never go back:
//  - a wall-clock time earlier than the previous line's (unless the zone's
//    own fall-back explains it) is told and taken as that one's time, and
//    later lines count on from it;
//  - a kernel time earlier than the previous kernel time starts a new boot
//    (a reboot, or two logs joined), which is told: the boot's first line
//    is taken at the previous line's time, and later kernel times count on
//    from there (each one shifted by the same amount);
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
	// When the kernel time went back, or the wall clock jumped forward or
	// went back, *warning (if given) is set with the warning that says so,
	// and is left as it was otherwise.  *new_boot (if given) is set when
	// the kernel time went back: the line is a new boot's first.
	TimeNs on_line(const LineTimes &times, std::string *warning = nullptr, bool *new_boot = nullptr);
	// A line with a kernel time and a wall-clock time since 1970.
	TimeNs on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns);
	// A wall-clock time placed on one axis with the ones placed before it
	// (nanoseconds; since 1970 for a date with a year), for a reader that
	// aligns it with another clock itself.
	TimeNs place(const WallTime &wall)
	{
		TimeNs axis = 0;
		wall_axis(wall, &axis);
		prev_wall_ = wall;
		prev_axis_ = axis;
		return axis;
	}
	// The capture showed a 02-29 (on any line, not only the replayed ones):
	// its February has 29 days.
	void note_leap_day() { leap_ = true; }
	// The wall-clock time of device time 0, from the first line with both
	// (on_line notes it; a reader that times a line without handing its
	// wall-clock time to on_line, a bug report's, notes it here).
	void note_anchor(const WallTime &wall, TimeNs t);
	const std::optional<WallAnchor> &anchor() const { return anchor_; }

private:
	// The wall-clock time on one axis with the previous line's, in
	// nanoseconds; false when there is no previous one to count from.
	bool wall_axis(const WallTime &wall, TimeNs *axis);
	// The step between two dates without a year of the zone's local time,
	// in UTC, when the zone's fall-back explains local time going back by
	// -local_step (in some year of its rules); false otherwise.
	bool fall_back_step(const WallTime &from, TimeNs local_step, TimeNs *utc_step) const;

	bool started_ = false;
	TimeNs now_ = 0;
	std::optional<TimeNs> last_kernel_;
	TimeNs kernel_shift_ = 0;
	std::optional<WallTime> prev_wall_;
	TimeNs prev_axis_ = 0;
	bool leap_ = false; // a 02-29 was seen
	std::optional<TimeNs> bound_;
	std::optional<WallAnchor> anchor_;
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
// "[YYYY-]MM-DD HH:MM:SS[.fff]" (threadtime, time, -v year), with a
// " +HHMM" after it (-v zone), or seconds with a fraction before a blank,
// "  1234.567" (-v monotonic: since boot, a kernel time) or
// "1703376000.123" (-v epoch: ten digits or more, since 1970).  Any
// precision (-v usec, -v nsec).  Also ISO 8601's "YYYY-MM-DDTHH:MM:SS[.,f]"
// with its offset ("+01:00", "+0100", "Z"; dmesg --time-format iso,
// journalctl -o short-iso).  Nothing for a line that starts otherwise;
// *bad (if given) is set with the message for one that is no time.
LineTimes logcat_time(std::string_view line, std::string *bad = nullptr);
// The local time a kernel log line of a wall-clock format starts with:
// "[Sun Jan  3 10:00:00 2027]" (dmesg -T, --ctime) or "Jan 03 10:00:00"
// with or without a fraction (journalctl's default and -o short-precise);
// nothing for a line that starts otherwise; *bad as logcat_time() does.
LineTimes local_log_time(std::string_view line, std::string *bad = nullptr);

// A logcat priority letter: V, D, I, W, E, F, A or S ("W/healthd").
bool is_logcat_priority(char c);

// Whether a logcat line (or -v long header) is dated 02-29 without a year.
bool shows_leap_day(std::string_view line);

// The times of a capture's line: the kernel timestamp in `prefix` (the
// text before the line's tag) or a /dev/kmsg header, which wins, and the
// wall-clock time at the line's start (logcat_time, local_log_time).  A timestamp past the clock's range, or a date and time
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
