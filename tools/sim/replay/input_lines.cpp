// SPDX-License-Identifier: GPL-2.0-only
// An input read a line at a time (see input_lines.h).
#include <sim/replay/input_lines.h>

#include <string_view>

namespace qe::sim {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

bool InputLines::pull()
{
	if (have_pushback_) {
		have_pushback_ = false;
		return true;
	}
	// A whole line already buffered is taken where it is, without a copy;
	// anything else (a line across reads, the end of the input, an error,
	// a stream that is no ScanBuf) is read_line's.
	if (scan_ && in_.good()) {
		const std::string_view bytes = scan_->buffered();
		// A line end within kMaxLineBytes: the line is never overlong.
		std::size_t len = bytes.substr(0, kMaxLineBytes + 1).find('\n');
		if (len != std::string_view::npos) {
			scan_->consume(len + 1);
			if (len != 0 && bytes[len - 1] == '\r')
				--len;
			line_ = bytes.substr(0, len);
			if (++line_no_ == 1 && line_.starts_with(kByteOrderMark))
				line_.remove_prefix(kByteOrderMark.size());
			return true;
		}
	}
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
