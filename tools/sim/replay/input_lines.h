// An input read a line at a time, as every reader of scenarios and captures
// reads it: the line and its number, one line of push-back, and errors that
// name the input and the line.
#pragma once

#include <sim/replay/step.h>

#include <istream>
#include <string>

namespace qe::sim {

class InputLines {
public:
	InputLines(std::istream &in, std::string name) : in_(in), name_(std::move(name)) {}

	// The next line into line(), or the one pushed back; false at the end
	// of the input.  Throws InputError when the input cannot be read.
	bool pull();
	// The line just pulled comes again from the next pull().
	void push_back() { have_pushback_ = true; }
	const std::string &line() const { return buffer_; }
	std::size_t line_no() const { return line_no_; }
	const std::string &name() const { return name_; }

	// InputError naming the input and the current line, or `line`.
	[[noreturn]] void fail(const std::string &what) const { fail_at(line_no_, what); }
	[[noreturn]] void fail_at(std::size_t line, const std::string &what) const;

private:
	std::istream &in_;
	std::string name_;
	std::string buffer_;
	std::size_t line_no_ = 0;
	bool have_pushback_ = false;
};

} // namespace qe::sim
