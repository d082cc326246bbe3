/* SPDX-License-Identifier: GPL-2.0-only */
// A bug report's text, as the phone's bug-report tool writes it: sections
// headed "------ NAME (...) ------".  The kernel log's and the logcat
// sections' battery lines are the same readings logged twice; the report
// is read whole, the sections' clocks aligned on a reading they share, and
// each reading replayed once, the kernel log's (the device's own clock)
// where both have it.  A previous boot's log (LAST KMSG, pstore, ramoops)
// is not this boot's: it is read past with a note.
#pragma once

#include <sim/import/battery_reading.h>
#include <sim/import/capture_clock.h>
#include <sim/replay/diagnostics.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// What a section's lines are to the replay.
enum class ReportSection {
	kOther,	   // not a log: its lines are read past
	kKernel,   // this boot's kernel log
	kLogcat,   // a logcat section
	kPrevious, // a previous boot's log: read past
};

// Whether `line` starts a bug report: its "== dumpstate: ..." banner, or a
// rule of '=' above it.
bool starts_bug_report(std::string_view line);
// A section header's name ("KERNEL LOG (dmesg)"); an empty name for the
// line that ends a section ("------ 0.1s was the duration of '...' ------");
// false for any other line.
bool report_section_header(std::string_view line, std::string_view *name);
ReportSection report_section_kind(std::string_view name);

class BugReport {
public:
	// One battery reading of a section, with what its line said.
	struct Entry {
		BatteryReading reading;
		std::string text; // from l= to chg='s value: the same text is the same reading
		LineTimes times;
		std::size_t line = 0;
		std::size_t section = 0; // into sections()
		std::vector<std::string> notes;
	};
	// One reading to replay, in order: the entry, and the kernel time it
	// replays at (none for a report whose readings carry only a wall clock:
	// then its own times).
	struct Replay {
		std::size_t entry;
		std::optional<TimeNs> kernel_ns;
	};
	struct Section {
		std::string name;
		ReportSection kind;
		std::uint64_t readings = 0; // replayed from it
	};

	// A section starts; *note is set when it is read past.
	void start_section(std::string_view name, std::string *note);
	ReportSection section() const { return sections_.empty() ? ReportSection::kOther : sections_.back().kind; }
	void add(Entry entry);
	// The readings in the order they replay, each once; the warnings and
	// the account of what came from where go to `diag`.
	std::vector<Replay> merge(Diagnostics &diag, const std::string &file);
	const Entry &entry(std::size_t i) const { return entries_[i]; }
	const std::vector<Section> &sections() const { return sections_; }
	// After merge(), where the readings replayed came from: "3 from 'KERNEL
	// LOG (dmesg)', 1 from 'SYSTEM LOG (...)'; 3 of the logcat sections
	// dropped as the kernel log's own"; empty for a report of one source.
	const std::string &sources() const { return sources_; }

	// Two readings within this of each other, once the clocks are aligned,
	// are one when their text is the same.
	static constexpr TimeNs kSameWithin = 2 * kSecond;

private:
	std::vector<Section> sections_;
	std::vector<Entry> entries_;
	std::string sources_;
};

} // namespace qe::sim
