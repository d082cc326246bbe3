/* SPDX-License-Identifier: GPL-2.0-only */
// An input read straight from its file descriptor as it arrives, once: a
// file, standard input, a FIFO or a pipe (process substitution), with no
// copy.  Before a read that may block (the input is not a regular file and
// nothing is buffered) a hook runs, so what the run wrote so far reaches its
// readers while the input waits.  A read that fails throws ReadError with
// why; an interrupt ends a wait the same way, so a line it cut short is
// never taken for a whole one.
#pragma once

#include <sim/replay/step.h>

#include <functional>
#include <istream>
#include <streambuf>
#include <string>

namespace qe::sim {

// An input's name in messages: "<stdin>" for "-", a file name printable.
std::string input_name(const std::string &path);

class FdInput {
public:
	FdInput();
	~FdInput();
	FdInput(const FdInput &) = delete;
	FdInput &operator=(const FdInput &) = delete;

	// Opens `path`, "-" for standard input (not closed at the end).  Throws
	// a Failure (bad input) when it cannot be read.  A FIFO is opened
	// without waiting for its writer; the first read waits instead, where
	// an interrupt can end it.
	void open(const std::string &path);
	std::istream &stream() { return stream_; }
	int fd() const { return buf_.fd; }
	// Runs before a read that would block (no input waiting); the caller
	// flushes its outputs there.
	void set_before_wait(std::function<void()> hook) { buf_.before_wait = std::move(hook); }
	// Runs every `period` of wall time while a read waits (a progress line
	// drawn while the input is silent); a period of 0 never.
	void set_wait_tick(TimeNs period, std::function<void()> tick)
	{
		buf_.tick_period = period;
		buf_.tick = std::move(tick);
	}

private:
	struct Buf : ScanBuf {
		int fd = -1;
		bool owned = false;
		bool regular = false; // reads never block: no hook, no wait
		std::function<void()> before_wait;
		TimeNs tick_period = 0;
		std::function<void()> tick;
		char data[64 * 1024];

		int_type underflow() override;
	};

	Buf buf_;
	std::istream stream_;
};

} // namespace qe::sim
