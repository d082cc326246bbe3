// SPDX-License-Identifier: GPL-2.0-only
// The picture's drawing kit (see plot_svg_kit.h).
#include <sim/output/plot_svg_kit.h>

#include <sim/output/plot_text.h>

#include <cstdio>

namespace qe::sim::plot {

// Builds SVG fragments by appending to the caller's string. Each attribute writer starts with a
// space, so calls chain straight after an element name, and the caller closes the tag. Text values
// and content pass through append_escaped, while attribute names go out as given.
const StatusStyle &status_style(std::int32_t value)
{
	// Returns the table entry itself, not a copy: draw_status_strip compares its address with
	// kOtherStatus to add the number to the tip.
	return value >= 0 && value < 5 ? kStatuses[value] : kOtherStatus;
}

std::string describe_time(TimeNs t)
{
	char buf[48];
	// Nanoseconds are cut to microseconds, not rounded: 1234567899 gives 1.234567 s.
	std::snprintf(buf, sizeof buf, "%lld.%06lld s", static_cast<long long>(t / kSecond),
		      static_cast<long long>(t % kSecond / 1000));
	return std::string(buf) + " (" + plot::format_time_exact(t) + ")";
}

void attr(std::string &out, const char *name, std::string_view value)
{
	out += ' ';
	out += name;
	out += "=\"";
	append_escaped(out, value);
	out += '"';
}

void attr(std::string &out, const char *name, double value, int decimals)
{
	out += ' ';
	out += name;
	out += "=\"";
	append_number(out, value, decimals);
	out += '"';
}

// Apart from the double overload so that large nanosecond times keep every digit.
void attr_int(std::string &out, const char *name, long long value)
{
	out += ' ';
	out += name;
	out += "=\"";
	out += std::to_string(value);
	out += '"';
}

// Needs x0 <= x1 and y0 <= y1, since SVG allows no negative width or height.
void box(std::string &out, double x0, double y0, double x1, double y1)
{
	attr(out, "x", x0);
	attr(out, "y", y0);
	attr(out, "width", x1 - x0);
	attr(out, "height", y1 - y0);
}

void text(std::string &out, double x, double y, const char *cls, std::string_view content, const char *anchor)
{
	out += "<text";
	attr(out, "class", cls);
	attr(out, "x", x, 1);
	attr(out, "y", y, 1);
	if (anchor)
		attr(out, "text-anchor", anchor);
	out += '>';
	append_escaped(out, content);
	out += "</text>\n";
}

void mark_shape(std::string &out, int kind, double x, double y)
{
	out += "<path class=\"shape\" d=\"M";
	switch (kind) {
	case kRaised: // a circle of radius 4, as two arcs
		append_number(out, x - 4);
		out += ',';
		append_number(out, y);
		// Two half circles, because an arc ending where it starts draws nothing.
		out += "a4,4 0 1,0 8,0a4,4 0 1,0 -8,0z";
		break;
	case kAdmitted: // a diamond
		append_number(out, x);
		out += ',';
		append_number(out, y - 5);
		out += "l5,5 -5,5 -5,-5z";
		break;
	default: // uploaded: a triangle pointing down at the time
		append_number(out, x - 5);
		out += ',';
		append_number(out, y - 5);
		// The tip lands at (x, y + 4).
		out += "h10l-5,9z";
		break;
	}
	out += "\"/>";
}

} // namespace qe::sim::plot
