/* SPDX-License-Identifier: GPL-2.0-only */
// An input read a line at a time, as every reader of scenarios and captures
// reads it: the line and its number, one line of push-back, and errors that
// name the input and the line.  A UTF-8 byte-order mark at the input's start
// (some editors write one) is no part of its first line.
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
	bool pull();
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
	// NothingToReplay at the current line.
	[[noreturn]] void fail_nothing(const std::string &what, std::string brief) const
	{
		throw NothingToReplay(name_, line_no_, what, std::move(brief));
	}

private:
	std::istream &in_;
	ScanBuf *scan_; // in_'s buffer when its lines can be scanned in place
	std::string name_;
	std::string buffer_;	// a line read a piece at a time
	std::string_view line_; // in buffer_, or in scan_'s buffered bytes
	std::size_t line_no_ = 0;
	bool have_pushback_ = false;
	OverlongHandler overlong_;
};

} // namespace qe::sim
