// SPDX-License-Identifier: GPL-2.0-only
// An input read a line at a time (see input_lines.h).
#include <sim/replay/input_lines.h>

#include <string_view>

namespace qe::sim {

namespace {

// What an input without a byte of text is.
const char *empty_text(const ScanBuf *scan)
{
	if (scan && !scan->part().empty())
		return "the entry is empty";
	const std::string_view from = scan ? scan->decoded_from() : std::string_view();
	if (from == "gzip")
		return "the file is empty once decompressed";
	if (from == "UTF-16")
		return "the file is empty but for its byte-order mark";
	return "the file is empty";
}

} // namespace

bool InputLines::read()
{
	if (!primed_)
		prime();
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

void InputLines::prime()
{
	primed_ = true;
	if (!scan_ || !in_.good())
		return;
	try {
		scan_->window();
	} catch (const ReadError &e) {
		// As read_line tells it at the line it was reading.
		in_.setstate(std::ios::badbit);
		fail_at(1, std::string("read error: ") + e.what());
	}
	if (!scan_->part().empty())
		name_ += ":" + scan_->part();
}

void InputLines::fail_at(std::size_t line, const std::string &what) const
{
	throw InputError(name_, line, what);
}

void InputLines::fail_nothing(const std::string &what, std::string brief) const
{
	if (line_no_ != 0)
		throw NothingToReplay(name_, 0, what, std::move(brief));
	// Not a byte, not even a line end: no line to say anything of.
	throw NothingToReplay(name_, 0, empty_text(scan_), "empty file", InputError::Said::kOfFile);
}

} // namespace qe::sim
