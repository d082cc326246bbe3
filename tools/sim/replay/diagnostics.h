/* SPDX-License-Identifier: GPL-2.0-only */
// What a replay's readers say beside their steps: warnings on standard error
// (a damaged capture line skipped, time going back, a supply nobody watches)
// and the counts of lines read, replayed and skipped that the summary shows.
// One Diagnostics serves one run; it is not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qe::sim {

// How a capture importer treats a damaged line: skipped with a warning, or
// (--strict) the input error that stops the run.  Scenarios are always strict.
enum class Strictness { kLenient, kStrict };

// What one source read, for the summary.
struct ReadCounts {
	std::uint64_t lines_read = 0;	  // every line of the input, blank ones too
	std::uint64_t lines_replayed = 0; // lines that gave at least one step
	std::uint64_t lines_skipped = 0;  // damaged lines skipped with a warning
	std::uint64_t lines_warned = 0;	  // lines replayed with a warning
};

class Diagnostics {
public:
	// Receives each warning as one line, without its line end.
	using Sink = std::function<void(const std::string &)>;

	explicit Diagnostics(Strictness strictness = Strictness::kStrict, Sink sink = {});

	Strictness strictness() const { return strictness_; }

	// A damaged capture line: under kStrict the InputError "FILE:LINE: why";
	// otherwise the warning "FILE:LINE: skipped: why".  The source that
	// skips the line counts it (its ReadCounts).
	void skip_line(const std::string &file, std::size_t line, const std::string &why);
	// "FILE:LINE: warning: what"
	void warn_at(const std::string &file, std::size_t line, const std::string &what);
	// A warning that names no line: "qe-smart-chg-sim: warning: what".
	void warn(const std::string &what);
	// What the reader did that is no fault, told: "FILE:LINE: note: what".
	void note_at(const std::string &file, std::size_t line, const std::string &what);

private:
	void emit(const std::string &line);

	Strictness strictness_;
	Sink sink_;
};

} // namespace qe::sim
