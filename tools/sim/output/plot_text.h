/* SPDX-License-Identifier: GPL-2.0-only */
// What the picture of a run writes besides shapes: any input text made safe
// for XML, coordinates in the C locale, and the round tick steps and labels of
// its two axes (device time from microseconds to days, temperature in degC).
#pragma once

#include <sim/replay/step.h>

#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::plot {

// `text` as XML character data or an attribute value: & < > " ' as entities,
// ASCII control bytes and bytes that are not valid UTF-8 as the text "\xNN"
// (an SVG with them would not parse), everything else as it is.
void append_escaped(std::string &out, std::string_view text);
std::string escaped(std::string_view text);
// Characters `text` takes on one line (UTF-8 sequences count once), for
// placing labels in a monospace font.
std::size_t display_width(std::string_view text);

// `value` with at most `decimals` decimals, trailing zeros dropped, never
// "-0"; independent of the locale.
void append_number(std::string &out, double value, int decimals = 1);

// The smallest round step (1, 2, 5 times a power of ten below a second; 1,
// 2, 5, 10, 15, 30 s and min; 1, 2, 3, 6, 12 h; 1, 2, 7, 14 d, then 1, 2, 5
// times a power of ten days) that splits `span_ns` into at most `max_ticks`
// steps.
TimeNs time_tick_step(TimeNs span_ns, int max_ticks);
// The multiples of `step` within [t0, t1].
std::vector<TimeNs> time_ticks(TimeNs t0, TimeNs t1, TimeNs step);
// "0", "45s", "5m", "1h05m", "2d12h", "1.25s": `t` in days, hours, minutes
// and seconds, with as many decimals of a second as `step` needs.
std::string format_time(TimeNs t, TimeNs step);
// `t` exactly (down to the nanosecond), for tooltips: "1h50m05s".
std::string format_time_exact(TimeNs t);

// The smallest of 1, 2, 5 times a power of ten that splits `span` into at
// most `max_ticks` steps (span > 0).
double value_tick_step(double span, int max_ticks);

} // namespace qe::sim::plot
