/* SPDX-License-Identifier: GPL-2.0-only */
// An input read straight from its file descriptor as it arrives, once: a
// file, standard input, a FIFO or a pipe (process substitution), with no
// copy.  Before a read that may block (the input is not a regular file and
// nothing is buffered) a hook runs, so what the run wrote so far reaches its
// readers while the input waits.  A read that fails throws ReadError with
// why; an interrupt ends a wait the same way, so a line it cut short is
// never taken for a whole one.
//
// A capture's bytes are its text as capture_text.h tells it from the first
// bytes that arrive: gzip, a zip archive's entry and UTF-16 are read
// decoded, and anything else that is no text is refused at the first read.
#pragma once

#include <sim/replay/capture_text.h>
#include <sim/replay/step.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

namespace qe::sim {

// An input's name in messages: "<stdin>" for "-", a file name printable.
std::string input_name(const std::string &path);

class FdInput {
public:
	FdInput();
	~FdInput();
	FdInput(const FdInput &) = delete;
	FdInput &operator=(const FdInput &) = delete;

	// How the bytes are read: a scenario's as they are; a capture's (and a
	// capture's --world file, read the same way in a run of one capture
	// and of many) as their text.
	enum class Content { kText, kCapture };

	// Opens `path`, "-" for standard input (not closed at the end).  Throws
	// a Failure (bad input) when it cannot be read.  A FIFO is opened
	// without waiting for its writer; the first read waits instead, where
	// an interrupt can end it.  What a capture is, is told at its first
	// read, which throws InputError for one that is no text.
	void open(const std::string &path, Content content = Content::kCapture);
	std::istream &stream() { return stream_; }
	int fd() const { return buf_.raw.fd; }
	// Runs before a read that would block (no input waiting); the caller
	// flushes its outputs there.
	void set_before_wait(std::function<void()> hook) { buf_.raw.before_wait = std::move(hook); }
	// Runs every `period` of wall time while a read waits (a progress line
	// drawn while the input is silent); a period of 0 never.
	void set_wait_tick(TimeNs period, std::function<void()> tick)
	{
		buf_.raw.tick_period = period;
		buf_.raw.tick = std::move(tick);
	}

private:
	// The descriptor's bytes, a read at a time.
	struct Raw : ByteSource {
		int fd = -1;
		bool owned = false;
		bool regular = false;	 // reads never block: no hook, no wait
		std::int64_t origin = 0; // a regular file's offset when opened (standard input's may be past 0)
		std::function<void()> before_wait;
		TimeNs tick_period = 0;
		std::function<void()> tick;
		char data[64 * 1024];

		std::span<char> next() override { return {data, read_some(data, sizeof data)}; }
		bool seekable() const override { return regular; }
		std::int64_t seek(std::int64_t offset, int whence) override;
		// The first read, and more while it could yet be the start of a
		// signature (a pipe's first bytes may come one at a time).
		std::span<char> first();
		// One read into `into`; 0 at the end.
		std::size_t read_some(char *into, std::size_t room);
	};
	struct Buf : ScanBuf {
		Raw raw;
		std::string name; // in messages
		Content content = Content::kText;
		bool started = false;
		ByteSource *text = &raw; // where the text comes from once started
		std::vector<std::unique_ptr<ByteSource>> layers;

		int_type underflow() override;
		std::span<char> start();
	};

	Buf buf_;
	std::istream stream_;
};

} // namespace qe::sim
