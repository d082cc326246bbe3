/* SPDX-License-Identifier: GPL-2.0-only */
// What a replay's readers say beside their steps: warnings on standard error
// (a damaged capture line skipped, time going back, a supply nobody watches)
// and the counts of lines read, replayed and skipped that the summary shows.
// A kind of warning that comes again and again (a capture damaged the same
// way on every line) is told its first few times, then only counted, and
// the count is told once at the end.
// One Diagnostics serves one run; it is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The warnings of one kind from one input: alike once their "FILE:LINE: "
// and their values (see warning_kind) are taken out.
struct WarningKind {
	std::string file;	    // the input; empty for a warning that names no line
	std::string kind;	    // "skipped: bad st=… in battery line: ...": warning_kind()
	std::string first;	    // the first of them, the whole line as told
	std::size_t first_line = 0; // its line in the input; 0 for none
	std::uint64_t count = 0;    // every one, told or not
	std::uint64_t told = 0;	    // those told one by one
};

// How many warnings of one kind a run tells before it only counts them.
inline constexpr std::uint64_t kToldPerKind = 5;
inline constexpr std::uint64_t kTellEvery = std::numeric_limits<std::uint64_t>::max();

// `text` (a warning after its "FILE:LINE: ") with the values of the input
// taken out: each piece quoted as quote() writes it ('...', and its "(N more
// bytes)") becomes '…', the value after a key ("st=7" up to the next blank)
// "st=…", and each other number (digits, with a sign before them or a
// fraction after) '#'.  A quote opens after a blank, "(", "=", "," or the
// start and closes before a blank, ")", ",", ":", ";" or the end, so the
// apostrophe of "the clock's" is no quote.
std::string warning_kind(std::string_view text);

class Diagnostics {
public:
	// Receives each warning as one line, without its line end.
	using Sink = std::function<void(const std::string &)>;

	// Of each kind of warning from each input, the first `told_per_kind`
	// go to the sink; the others are counted (kinds()) and their number
	// goes to it at tell_repeats().
	explicit Diagnostics(Strictness strictness = Strictness::kStrict, Sink sink = {},
			     std::uint64_t told_per_kind = kTellEvery);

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

	// For each kind with warnings held back since the last call, one line:
	// "FILE: and N more like it, lines A to B: what the first of them said"
	// ("line A" when they are all of one line; "qe-smart-chg-sim: and N
	// more like it: warning: ..." for a warning that names no line).  The
	// run calls it once its input is read.
	void tell_repeats();
	// Every kind so far, in the order each first came.
	const std::vector<WarningKind> &kinds() const { return kinds_; }

private:
	// `prefix` is the line's "FILE:LINE: " or the program's name and ": ".
	void emit(const std::string &file, std::size_t line, const std::string &prefix, const std::string &text);
	void put(const std::string &line);

	Strictness strictness_;
	Sink sink_;
	std::uint64_t told_per_kind_;
	std::vector<WarningKind> kinds_;
	// Of each kind, those held back since tell_repeats() last told them.
	struct Held {
		std::uint64_t count = 0;
		std::size_t from = 0, to = 0; // the lines of the first and the last
		std::string first_text;	      // what the first said, after its "FILE:LINE: "
	};
	std::vector<Held> held_;
	std::unordered_map<std::string, std::size_t> index_; // file, '\0', kind: its place in kinds_
};

} // namespace qe::sim
