/* SPDX-License-Identifier: GPL-2.0-only */
// Two builds' runs of one input compared (their transcripts, transcript.h):
// the records added, removed or changed, each by its time and code, and the
// log lines added or removed, aligned as diff aligns them; as a person reads
// them, as JSON Lines, and held against a list of the differences expected.
//
// The base is the build compared from (its lines are "-"), the other the one
// compared against it ("+").
#pragma once

#include <sim/compare/align.h>
#include <sim/compare/transcript.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim::compare {

// The common lines shown either side of a stretch of differences.
inline constexpr std::size_t kContext = 3;

// What names a comparison's places and captures.
struct Names {
	std::string capture; // the capture (or scenario) as the table shows it
	std::string input;   // its name in FILE:LINE
	std::string world;   // the --world file's name in FILE:LINE; empty: none
};

// "FILE:LINE", "FILE" for a step before the input's first line, "end" for
// the run's end.
std::string place_text(const Place &at, const Names &names);

// One side's lines where the two runs differ: the steps whose lines differ,
// with a few common lines either side for context, a region each (regions
// that would meet are one).  What lies between the regions is alike.
struct Side {
	struct Line {
		std::string_view text; // as in the transcript, after its tag (kept)
		std::uint32_t place;   // in `places`
		std::uint64_t number;  // a log line's in the whole log, from 0
	};
	std::vector<Line> log, records;
	std::vector<std::uint64_t> log_keys, record_keys;
	std::vector<std::int64_t> record_times;
	std::vector<Place> places;
	// Where each region's lines start in `log` and `records`.
	std::vector<std::size_t> log_regions, record_regions;

	// `text` copied into the side's own blocks, which never move: the
	// lines outlive the transcript's pages, let go of once read.
	std::string_view keep(std::string_view text);

private:
	std::vector<std::unique_ptr<char[]>> blocks_;
	char *free_ = nullptr;
	std::size_t left_ = 0;
};

// One difference: a record of one side only, a record both have (same time
// and code) with other fields, or a log line of one side only.
struct Difference {
	enum class What : std::uint8_t { kRecord, kLog };
	enum class Change : std::uint8_t { kRemoved, kAdded, kChanged };
	What what;
	Change change;
	std::size_t base = SIZE_MAX, other = SIZE_MAX; // in the sides' records or log; SIZE_MAX: none
};

class Comparison {
public:
	// The two transcripts must outlive the comparison.  Throws
	// std::runtime_error for a transcript that does not read.
	Comparison(const Transcript &base, const Transcript &other);

	bool same() const { return differences_.empty(); }
	// Record differences first, then the log's, each in the runs' order.
	const std::vector<Difference> &differences() const { return differences_; }
	const Side &base() const { return base_; }
	const Side &other() const { return other_; }
	const std::vector<Edit> &log_edits() const { return log_edits_; }
	// Where each region's edits start in log_edits().
	const std::vector<std::size_t> &log_edit_regions() const { return log_edit_regions_; }
	const Transcript &base_run() const { return base_run_; }
	const Transcript &other_run() const { return other_run_; }

private:
	// A stretch of the two transcripts: a[a0, a1) and b[b0, b1).
	struct Block {
		std::size_t a0, a1, b0, b1;
	};
	void read_regions(std::string_view a, std::string_view b);
	// The block `bl` with its context, no further than `floor` and `ceiling`.
	static Block widened(std::string_view a, const Block &bl, std::size_t floor, std::size_t ceiling);
	// The region's lines of both sides read, `alike` log lines after the
	// last region's; the numbers are of the next line of each side's log.
	void read_region(std::string_view a, std::string_view b, const Block &r, std::uint64_t alike,
			 std::uint64_t &base_number, std::uint64_t &other_number, Passed &pa, Passed &pb);
	void read_whole(std::string_view a, std::string_view b);
	std::vector<Edit> align_region(const std::vector<Side::Line> &a, const std::vector<std::uint64_t> &ka,
				       const std::vector<Side::Line> &b, const std::vector<std::uint64_t> &kb,
				       const std::vector<std::size_t> &ra, const std::vector<std::size_t> &rb,
				       std::size_t region) const;
	void compare_records();
	void compare_log();
	void split_unequal(const Edit &e);

	const Transcript &base_run_, &other_run_;
	Side base_, other_;
	std::vector<Edit> log_edits_;
	std::vector<std::size_t> log_edit_regions_;
	std::vector<Difference> differences_;
	bool by_step_ = true; // the runs' steps are alike: lines aligned a step at a time
};

// A difference as one line of JSON (no line end), its keys in a fixed order:
//   {"capture":C,"what":"record","change":"removed"|"added","time":T,"code":N,"at":P,"record":{...}}
//   {"capture":C,"what":"record","change":"changed","time":T,"code":N,"at":P,
//    "fields":{"F":{"base":V,"against":V},...}[,"order":{"base":[...],"against":[...]}]}
//   {"capture":C,"what":"log","change":"removed"|"added","at":P,"line":"<6>[ ...] ..."}
// A field one side lacks has no value for that side.
std::string difference_json(const Comparison &c, const Difference &d, const Names &names);
// The same appended to `out`.
void append_difference_json(std::string &out, const Comparison &c, const Difference &d, const Names &names);

// The same JSON with its keys sorted and no spaces: two differences are the
// same when these are equal.  Throws std::invalid_argument (with the
// parser's words) for a text that is no JSON object.
std::string canonical_json(std::string_view json);

// A list of expected differences (--expect): JSON Lines in the form above;
// blank lines and lines starting with '#' are passed over.
struct Expected {
	std::string canonical; // canonical_json() of the line
	std::string text;      // the line as written
	std::string capture;   // its "capture"
	std::size_t line = 0;  // in the file
};
// Throws std::invalid_argument "LINE: why" for a line that is no difference.
std::vector<Expected> read_expected(std::string_view text);

// How a comparison's differences stand against the expected ones of its
// capture: each expected one matches one difference alike.
struct Verdict {
	std::vector<bool> expected;	       // per difference: one listed
	std::vector<const Expected *> missing; // listed, but did not occur
	std::size_t unexpected = 0;

	bool agrees() const { return unexpected == 0 && missing.empty(); }
};
Verdict judge(const Comparison &c, const Names &names, const std::vector<const Expected *> &expected);

// The report a person reads: a heading line (the capture and how many
// differences), the records and the log lines that differ (the log as diff
// -u shows it, three lines of context, each stretch headed by its first
// difference's place), expected differences left out and those that did
// not occur listed, and the table of events per build.  Long lists stop
// after a few hundred lines, saying how many more the JSON output holds.
std::string render_report(const Comparison &c, const Names &names, const Verdict &verdict, bool with_expect);

// What a comparison adds to the base run's report page (--report), before
// its code: a <script> setting QE.cmp = {base, against (the module objects'
// names), marks (the other run's raised and admitted marks: kind, time in
// microseconds, event; `other_marks` holds them a line each, "KIND US
// EVENT"), uploads (its records: [us, label, event, code, [name, value,
// ...]]), rows (its summary rows, as QE.end's), diffs (every difference:
// [us, what (0 record, 1 log), change (0 removed, 1 added, 2 changed),
// label, at, text, expected (0 or 1)], in time order)}.
std::string report_data(const Comparison &c, const Names &names, const Verdict &verdict, std::string_view base,
			std::string_view other, std::string_view other_marks);

// The table of events, raised, admitted and uploaded, base / other: a row
// per event either build raised, switched off or uploaded, a '*' where the
// two differ.
std::string render_events(const Transcript &base, const Transcript &other);

} // namespace qe::sim::compare
