/* SPDX-License-Identifier: GPL-2.0-only */
// An input read a line at a time, as every reader of scenarios and captures
// reads it: the line and its number, one line of push-back, and errors that
// name the input and the line.  A UTF-8 byte-order mark at the input's start
// (some editors write one) is no part of its first line.  When the input's
// text is a part of it (a zip archive's entry, fd_input.h), its name from
// the first read on is the input's and the part's: "bug.zip:bugreport-x.txt".
#pragma once

#include <sim/replay/step.h>

#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace qe::sim {

class InputLines {
public:
	// Receives a line longer than kMaxLineBytes (which is not kept): its
	// number and why.  It may throw to end the input there.
	using OverlongHandler = std::function<void(std::size_t line, const std::string &why)>;

	InputLines(std::istream &in, std::string name)
	    : in_(in), scan_(dynamic_cast<ScanBuf *>(in.rdbuf())), name_(std::move(name))
	{
	}

	// The next line into line(), or the one pushed back; false at the end
	// of the input.  Throws InputError when the input cannot be read, and
	// at a line longer than kMaxLineBytes unless a handler takes those.
	bool pull()
	{
		if (have_pushback_) {
			have_pushback_ = false;
			return true;
		}
		return take_buffered() || read();
	}
	// The line just pulled comes again from the next pull().
	void push_back() { have_pushback_ = true; }
	// Valid until the next pull() that reads (a push-back keeps it).
	std::string_view line() const { return line_; }
	std::size_t line_no() const { return line_no_; }
	const std::string &name() const { return name_; }
	// A capture's overlong lines go to `handler` and are read past; a
	// scenario's are its error.
	void on_overlong(OverlongHandler handler) { overlong_ = std::move(handler); }

	// InputError naming the input and the current line, or `line`.
	[[noreturn]] void fail(const std::string &what) const { fail_at(line_no_, what); }
	[[noreturn]] void fail_at(std::size_t line, const std::string &what) const;
	// NothingToReplay, said of the whole input ("FILE: what"); of an input
	// without a byte, that it is empty.
	[[noreturn]] void fail_nothing(const std::string &what, std::string brief) const;

private:
	// A whole line already buffered, taken where it is without a copy;
	// false when there is none (a line across reads, the end of the
	// input, an error, a stream that is no ScanBuf).
	bool take_buffered()
	{
		if (!scan_ || !in_.good())
			return false;
		const std::string_view bytes = scan_->buffered();
		// A line end within kMaxLineBytes: the line is never overlong.
		std::size_t len = bytes.substr(0, kMaxLineBytes + 1).find('\n');
		if (len == std::string_view::npos)
			return false;
		scan_->consume(len + 1);
		if (len != 0 && bytes[len - 1] == '\r')
			--len;
		line_ = bytes.substr(0, len);
		if (++line_no_ == 1 && line_.starts_with(kByteOrderMark))
			line_.remove_prefix(kByteOrderMark.size());
		return true;
	}
	// The next line from read_line, the byte-order mark dropped.
	bool read();
	// Before the first read: the input's first bytes, which tell what its
	// text is, and with it the name of the part read.
	void prime();

	static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

	std::istream &in_;
	ScanBuf *scan_; // in_'s buffer when its lines can be scanned in place
	std::string name_;
	std::string buffer_;	// a line read a piece at a time
	std::string_view line_; // in buffer_, or in scan_'s buffered bytes
	std::size_t line_no_ = 0;
	bool have_pushback_ = false;
	bool primed_ = false;
	OverlongHandler overlong_;
};

} // namespace qe::sim
