// An input read a line at a time (see input_lines.h).
#include <sim/replay/input_lines.h>

namespace qe::sim {

bool InputLines::pull()
{
	if (have_pushback_) {
		have_pushback_ = false;
		return true;
	}
	if (read_line(in_, buffer_, line_no_, name_))
		return true;
	if (in_.bad())
		fail("read error");
	return false;
}

void InputLines::fail_at(std::size_t line, const std::string &what) const
{
	throw InputError(name_, line, what);
}

} // namespace qe::sim
