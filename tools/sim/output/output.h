/* SPDX-License-Identifier: GPL-2.0-only */
// The simulator's outputs (log, records, picture): a file, or standard
// output or error, written a whole line at a time with write(2), so what a
// failed write leaves behind, and what a pipe shared with the other output
// receives, is complete lines.  Also the identity of a regular file, to
// refuse an output that is an input or another output.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qe::sim {

// A file's identity, to tell when two names are one file.
struct FileId {
	dev_t dev;
	ino_t ino;

	bool operator==(const FileId &) const = default;
};

// The identity of a regular file, by name or descriptor; nullopt for
// anything else (a device, a pipe, no such file), which is never clobbered.
std::optional<FileId> regular_file_id(const std::string &path, int fd = -1);

// Writes the whole of `text` to `fd`, retrying short and interrupted
// writes; false when a write fails.
bool write_all(int fd, std::string_view text);

// The log or the records: a file, or standard output or error.  Whole lines
// are buffered and written with write(2).  Once a write fails nothing more
// is written; if part of a line reached a regular file, the file is cut
// back to its last complete line, so what stands is complete lines.
class Output {
public:
	// Throws a Failure when the file cannot be written.  Without a path
	// the output goes to `fallback_fd`, or nowhere when that is -1.
	void open(const std::string &path, int fallback_fd, const char *what, const char *fallback_name);
	~Output();
	Output() = default;
	Output(const Output &) = delete;
	Output &operator=(const Output &) = delete;

	int fd() const { return fd_; }
	bool on_terminal() const { return immediate_; }
	void write(const std::string &line)
	{
		put_with(line.size(), [&](char *to) {
			std::memcpy(to, line.data(), line.size());
			return to + line.size();
		});
	}
	// One line, appended to the buffer by `append` (without its line end):
	// the log's lines are formatted there, without a string of their own.
	template <class Append> void write_with(Append &&append)
	{
		if (error_ || fd_ < 0)
			return;
		buffer_.resize(used_);
		append(buffer_);
		buffer_ += '\n';
		used_ = buffer_.size();
		if (immediate_ || used_ >= kBufferBytes)
			flush();
	}
	// One line of at most `most` bytes, written by `put` at the char * it
	// is given, which yields the line's end: the log's lines are formatted
	// in the buffer itself.  The buffer keeps its length past what it holds
	// (used_), so a line that fits is written with no resize.
	template <class Put> void put_with(std::size_t most, Put &&put)
	{
		if (error_ || fd_ < 0)
			return;
		if (buffer_.size() - used_ <= most)
			buffer_.resize(used_ + most + 1 + kSlack);
		char *const end = put(buffer_.data() + used_);
		*end = '\n';
		used_ = static_cast<std::size_t>(end + 1 - buffer_.data());
		if (immediate_ || used_ >= kBufferBytes)
			flush();
	}
	// Text that holds its own line ends (the plot), written at once.
	void write_text(std::string_view text)
	{
		if (error_ || fd_ < 0)
			return;
		buffer_.resize(used_);
		buffer_ += text;
		used_ = buffer_.size();
		flush();
	}
	// Writes what is buffered; false once a write failed.
	bool flush();
	bool failed() const { return error_ != 0; }
	// The write failed because the pipe's reader is gone (… | head -1): no
	// error of the run, which ends quietly.
	bool reader_gone() const;
	// "writing the log to FILE failed: reason"
	std::string failure() const;
	bool close();

private:
	static constexpr std::size_t kBufferBytes = 64 * 1024;
	// Room kept past a line put in place, so that the next ones fit.
	static constexpr std::size_t kSlack = 4096;

	// How much of the buffer from `from` one write() takes: all of it, or on
	// a shared pipe whole lines of at most PIPE_BUF bytes together (a longer
	// line alone), so no write can land inside another's line.
	std::size_t chunk(std::size_t from) const;

	// The failed write put `written` of the buffer into the file: the bytes
	// after its last line end are a partial line, cut off again.
	void cut_partial_line(std::string_view written);

	int fd_ = -1;
	bool owned_ = false;
	bool immediate_ = false;
	bool whole_lines_ = false;
	const char *what_ = "";
	std::string name_;
	std::string buffer_; // the lines not written yet: its first used_ bytes
	std::size_t used_ = 0;
	int error_ = 0;
};

} // namespace qe::sim
