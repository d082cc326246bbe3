// SPDX-License-Identifier: GPL-2.0-only
// An input read a line at a time (see input_lines.h).
#include <sim/replay/input_lines.h>

#include <string_view>

namespace qe::sim {

bool InputLines::read()
{
	for (;;) {
		bool overlong = false;
		if (!read_line(in_, buffer_, line_no_, name_, overlong_ ? &overlong : nullptr, scan_)) {
			if (in_.bad())
				fail("read error");
			return false;
		}
		if (overlong) {
			overlong_(line_no_, overlong_line_text());
			continue;
		}
		if (line_no_ == 1 && std::string_view(buffer_).starts_with(kByteOrderMark))
			buffer_.erase(0, kByteOrderMark.size());
		line_ = buffer_;
		return true;
	}
}

void InputLines::fail_at(std::size_t line, const std::string &what) const
{
	throw InputError(name_, line, what);
}

} // namespace qe::sim
