// The time of a capture's lines (see qe_sim/capture_clock.h): kernel log
// timestamps, logcat dates and times, and the clock they drive.
#include <qe_sim/capture_clock.h>

#include <qe_sim/text.h>

#include <limits>

namespace qe::sim {

namespace {

// Turns the text at the head of captured log lines into nanosecond times and derives from them a
// clock that never runs backwards. line_times gathers what a line offers, a bracketed kernel
// timestamp and a leading date and time, and reports a malformed or unrepresentable one through
// the input. LineClock::on_line then picks the new time, preferring the kernel's and otherwise
// moving by the difference between successive wall times. It keeps state between calls, so lines
// must be passed in capture order.
constexpr TimeNs kMaxTime = std::numeric_limits<TimeNs>::max();

// now moved on by the wall clock's step from prev to wall (none when it goes
// back); a step past the clock's range stops it at its end.
TimeNs advance(TimeNs now, TimeNs prev, TimeNs wall)
{
	if (wall <= prev)
		return now;
	TimeNs gap, t;
	// The subtraction can overflow by itself, when prev lies far before 1970 and wall far after
	// it.
	if (__builtin_sub_overflow(wall, prev, &gap) || __builtin_add_overflow(now, gap, &t))
		return kMaxTime;
	return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
	// Years are counted from March, so a leap day falls at the end and shifts no later month;
	// January and February belong to the year before.
	y -= m <= 2;
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	// For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468
	// = 0.
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Exactly n digits at the front of *s, read past.
bool take_field(std::string_view *s, std::size_t n, unsigned *out)
{
	if (s->size() < n)
		return false;
	std::string_view field = s->substr(0, n);
	const auto value = take_unsigned(&field);
	// Leftover text means fewer than n digits; *s is still untouched then, so the caller can try
	// another format.
	if (!value || !field.empty())
		return false;
	s->remove_prefix(n);
	*out = static_cast<unsigned>(*value);
	return true;
}

} // namespace

TimeNs LineClock::on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns)
{
	TimeNs t;
	// A kernel time of zero holds the clock instead of falling back to the wall time. With no
	// kernel time, a clock at 5 s whose wall time goes from 10:00:00 to 10:00:03 moves to 8 s.
	if (kernel_ns && *kernel_ns > 0)
		t = *kernel_ns;
	else if (!kernel_ns && wall_ns && prev_wall_ && started_)
		t = advance(now_, *prev_wall_, *wall_ns);
	else
		t = started_ ? now_ : kDefaultFirstTime;
	// Remembered even when the kernel time won or the wall clock went back, so the next step is
	// measured from the latest wall time.
	if (wall_ns)
		prev_wall_ = wall_ns;
	if (started_ && t < now_)
		t = now_;
	started_ = true;
	now_ = t;
	return t;
}

TimeNs LineClock::on_line(const LineTimes &times)
{
	return on_line(times.kernel_ns, times.wall_ns);
}

LineTimes line_times(const InputLines &input, std::string_view prefix, std::string_view line)
{
	std::string bad;
	LineTimes times;
	times.kernel_ns = find_kernel_timestamp(prefix, &bad);
	if (!bad.empty())
		input.fail("kernel timestamp " + quote(bad) + past_range_text());
	times.wall_ns = find_wall_clock(line, &bad);
	if (!bad.empty())
		input.fail("date and time " + quote(bad) +
			   " is none: a field out of range, or a year before 1677 or after 2262");
	return times;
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
	// Checked before multiplying, which could overflow: 9223372036 seconds fit only with a
	// fraction up to .854775807.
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

std::optional<TimeNs> find_kernel_timestamp(std::string_view text, std::string *past_range)
{
	std::size_t pos = 0;
	while ((pos = text.find('[', pos)) != std::string_view::npos) {
		const std::size_t close = text.find(']', pos);
		if (close == std::string_view::npos)
			return std::nullopt;
		const std::string_view inside = trim(text.substr(pos + 1, close - pos - 1));
		// The dot is required so that a bracketed plain number, such as [12], is passed over.
		if (inside.find('.') != std::string_view::npos && looks_like_seconds(inside)) {
			const auto t = parse_seconds(inside);
			if (!t && past_range)
				*past_range = std::string(inside);
			return t;
		}
		// Steps past this bracket only, so in "[a[1.5]" the inner one is still tried.
		pos += 1;
	}
	return std::nullopt;
}

std::optional<TimeNs> find_wall_clock(std::string_view line, std::string *bad)
{
	std::string_view s = line;
	unsigned year = 1970, month, day, hour, minute, second;
	// "YYYY-MM-DD " or "MM-DD "
	{
		// Tried on a copy: "01-15 " fails here and leaves s at the month, with the year staying
		// 1970.
		std::string_view probe = s;
		unsigned y;
		if (take_field(&probe, 4, &y) && take_prefix(&probe, "-")) {
			year = y;
			s = probe;
		}
	}
	// Text of another shape is simply no date, so *bad stays unset.
	if (!take_field(&s, 2, &month) || !take_prefix(&s, "-") || !take_field(&s, 2, &day) || !take_prefix(&s, " ") ||
	    !take_field(&s, 2, &hour) || !take_prefix(&s, ":") || !take_field(&s, 2, &minute) ||
	    !take_prefix(&s, ":") || !take_field(&s, 2, &second))
		return std::nullopt;
	const auto refuse = [&] {
		if (bad)
			*bad = std::string(line.substr(0, static_cast<std::size_t>(s.data() - line.data())));
		return std::nullopt;
	};
	// Second 60 admits a leap second, which counts as the next minute's second 0.
	if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
		return refuse();
	TimeNs frac = 0;
	if (take_prefix(&s, ".")) {
		const std::string_view digits = take_digit_run(&s);
		if (digits.empty())
			return std::nullopt;
		frac = fraction_value(digits, 9);
	}
	const std::int64_t days = days_from_civil(year, month, day);
	const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
	// Computed in 128 bits because a four-digit year such as 9999 overflows 64 bits in
	// nanoseconds.
	const __int128 ns = static_cast<__int128>(seconds) * kSecond + frac;
	if (ns > kMaxTime || ns < std::numeric_limits<TimeNs>::min())
		return refuse(); // too far from 1970 to count in nanoseconds
	return static_cast<TimeNs>(ns);
}

} // namespace qe::sim
