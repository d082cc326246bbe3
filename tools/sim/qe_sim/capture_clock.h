// The time of a capture's lines: a kernel log timestamp, a logcat date and
// time, and the clock that turns them into step times.
#pragma once

#include <qe_sim/input_lines.h>
#include <qe_sim/step.h>

#include <optional>
#include <string>
#include <string_view>

namespace qe::sim {

// What a capture's line says of its time: its kernel timestamp and its
// logcat date and time (see line_times below).
struct LineTimes {
	std::optional<TimeNs> kernel_ns;
	std::optional<TimeNs> wall_ns;
};

// A kernel log timestamp is the monotonic clock itself; otherwise a
// wall-clock time counts from the previous line's; the first line without a
// usable time happens at 1 s; time never goes back, and stops at the
// clock's end rather than pass it.
class LineClock {
public:
	TimeNs on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns);
	TimeNs on_line(const LineTimes &times);

private:
	bool started_ = false;
	TimeNs now_ = 0;
	std::optional<TimeNs> prev_wall_;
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
// line, as nanoseconds since an arbitrary origin.  nullopt when the line
// starts with no such date and time; also when its month, day, hour, minute
// or second is out of range or its year too far from 1970 to count in
// nanoseconds (before 1677 or after 2262), and then *bad (if given) is set
// with its text.
std::optional<TimeNs> find_wall_clock(std::string_view line, std::string *bad = nullptr);

// The times of a capture's line: the kernel timestamp in `prefix` (the
// text before the line's tag) and the logcat date and time at the line's
// start.  A timestamp past the clock's range, or a date and time that is
// none, fails the input at its current line.
LineTimes line_times(const InputLines &input, std::string_view prefix, std::string_view line);

} // namespace qe::sim
