// The time of a capture's lines: a kernel log timestamp, a logcat date and
// time, and the clock that turns them into step times.
#pragma once

#include <qe_sim/step.h>

#include <optional>
#include <string_view>

namespace qe::sim {

// A kernel log timestamp is the monotonic clock itself; otherwise a
// wall-clock time counts from the previous line's; the first line without a
// usable time happens at 1 s; time never goes back, and stops at the
// clock's end rather than pass it.
class LineClock {
public:
	TimeNs on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns);

private:
	bool started_ = false;
	TimeNs now_ = 0;
	std::optional<TimeNs> prev_wall_;
};

// "5905.564769" (digits, optionally a point and a fraction) as nanoseconds;
// nullopt for anything else or a time past the clock's range.
std::optional<TimeNs> parse_seconds(std::string_view text);
// "[ 1234.567890]" anywhere in the text (the first one that reads as a
// timestamp, within the clock's range), as nanoseconds.
std::optional<TimeNs> find_kernel_timestamp(std::string_view text);
// A logcat "MM-DD HH:MM:SS.fff" (or "YYYY-MM-DD ...") at the start of the
// line, as nanoseconds since an arbitrary origin; nullopt too for a year too
// far from 1970 to count in nanoseconds (before 1677 or after 2262).
std::optional<TimeNs> find_wall_clock(std::string_view line);

} // namespace qe::sim
