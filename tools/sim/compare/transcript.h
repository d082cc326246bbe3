/* SPDX-License-Identifier: GPL-2.0-only */
// A build's run as a comparison reads it: written by the child process that
// replays the input on that build, read back by the parent that compares
// two of them.  One line each, told by its first byte:
//
//   L<log line>        a log line as --raw prints it ("<6>[    1.000000] Start. "),
//                      a backslash and a line end in it escaped as \\ and \n
//   R<record>          an uploaded record as --records writes it
//   S<timed> <line>    the step the lines since the one before came in:
//                      1 the input's, 0 the --world file's; its input line
//   S                  a step of the same input line as the S line before
//   T                  the end of the steps; then the counts:
//   E<n> <raised> <accepted> <admitted> <uploaded> <off>   per event
//   O<raised>          events raised out of range
//   C<log lines> <records> <steps>
//   Z                  the transcript is whole
//
// The lines after the last S and before T came at the end of the run (its
// last unload).  Two runs that did the same write the same bytes, so the
// comparison reads closely only what lies between their common start and
// end.
#pragma once

#include <sim/output/summary.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qe::host {
struct LogRecord;
struct TeventRecord;
} // namespace qe::host

namespace qe::sim::compare {

// Writes a transcript to a descriptor, buffered; the descriptor stays the
// caller's.
class TranscriptWriter {
public:
	explicit TranscriptWriter(int fd) : fd_(fd) {}
	~TranscriptWriter() { flush(); }
	TranscriptWriter(const TranscriptWriter &) = delete;
	TranscriptWriter &operator=(const TranscriptWriter &) = delete;

	void log(const host::LogRecord &record);
	void record(const host::TeventRecord &record);
	void step(bool timed, std::size_t line);
	// The counts, and the end; everything written out.
	void finish(const Summary &summary);
	// Whether every write so far went through (errno's words in `why`).
	bool failed() const { return error_ != 0; }
	std::string why() const;

private:
	void flush();
	void reserve_line()
	{
		if (buffer_.size() >= kBufferBytes)
			flush();
	}

	static constexpr std::size_t kBufferBytes = 256 * 1024;
	int fd_;
	int error_ = 0;
	std::string buffer_;
	std::uint64_t log_lines_ = 0, records_ = 0, steps_ = 0;
	// The last step's input line.
	std::size_t step_line_ = 0;
	bool step_timed_ = false;
};

// Where a line of the run came from: a step of the input or of the world,
// or the end of the run.
struct Place {
	enum class From : std::uint8_t { kInput, kWorld, kEnd };
	From from = From::kEnd;
	std::size_t line = 0;

	bool operator==(const Place &) const = default;
};

// A transcript read back: its text (kept mapped while this lives, the pages
// a pass is done with let go of) and its counts.
class Transcript {
public:
	// Maps the file open at `fd` (from its start); the descriptor stays the
	// caller's.  Throws std::runtime_error when it cannot be read.
	explicit Transcript(int fd);
	~Transcript();
	Transcript(const Transcript &) = delete;
	Transcript &operator=(const Transcript &) = delete;

	// The lines before the trailer.
	std::string_view body() const { return body_; }
	// The pages wholly inside body()[from, to) let go of: a pass that is
	// done with them keeps the process's memory flat in the run's length.
	// They are mapped still, read again from the file if touched again.
	void release(std::size_t from, std::size_t to) const;
	// Whether the run got to its end and wrote its counts.
	bool whole() const { return whole_; }
	const std::array<Summary::Row, kEventCount> &rows() const { return rows_; }
	std::uint64_t out_of_range() const { return out_of_range_; }
	std::uint64_t log_lines() const { return log_lines_; }
	std::uint64_t records() const { return records_; }
	std::uint64_t steps() const { return steps_; }

private:
	void read_trailer(std::string_view trailer);

	void *map_ = nullptr;
	std::size_t size_ = 0;
	std::string_view body_;
	bool whole_ = false;
	std::array<Summary::Row, kEventCount> rows_{};
	std::uint64_t out_of_range_ = 0, log_lines_ = 0, records_ = 0, steps_ = 0;
};

// How much of a transcript a pass reads before it lets go of what lies
// behind: the memory a comparison holds of the two runs, besides the lines
// where they differ.
inline constexpr std::size_t kPassWindow = 4 << 20;

// Lets go of a transcript's pages behind a pass that reads it in order,
// a window kept behind for what the pass looks back at (the start of a
// step, the context of a difference).
class Passed {
public:
	explicit Passed(const Transcript &t) : t_(t) {}
	void at(std::size_t offset)
	{
		if (offset < done_ + 2 * kPassWindow)
			return;
		t_.release(done_, offset - kPassWindow);
		done_ = offset - kPassWindow;
	}
	// A new pass from the start; all of it let go of.
	void restart()
	{
		t_.release(0, t_.body().size());
		done_ = 0;
	}

private:
	const Transcript &t_;
	std::size_t done_ = 0;
};

// A log line of a transcript (after its 'L') as it was logged.
std::string unescape_log_line(std::string_view escaped);
// An S line's step (after its 'S'); nullopt when it does not read, or is
// the bare S of a step of the same line as the one before.
std::optional<Place> read_step(std::string_view text);

} // namespace qe::sim::compare
