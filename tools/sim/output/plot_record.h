/* SPDX-License-Identifier: GPL-2.0-only */
// --plot, what the run did: the recorder is fed from the run as it goes
// (steps after they are carried out, the module's log messages and records as
// they arrive) and keeps only what the picture needs (plot_svg.h draws it).
//
// Raised and admitted marks come from the same reading of the module's log as
// the end-of-run summary: the recorder feeds its own Summary and turns each
// count that grows into a mark at that message's time, so the picture and
// the table never disagree.
#pragma once

#include <sim/replay/step.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim::plot {

enum MarkKind { kRaised, kAdmitted, kUploaded, kMarkKinds };

// One battery temperature reading, in 0.1 degC.
struct Sample {
	TimeNs t;
	std::int32_t temp_dC;
};

struct StatusPoint {
	TimeNs t;
	std::int32_t value;
	bool present; // false: no status from here on (none, or the battery removed)
};

// A period the charger was online.
struct Interval {
	TimeNs start, end;
};

// A capture's reboot: the module unloaded and a fresh one loaded at the new
// boot's first line (`line`); on a long run, the reboots of one bucket are
// one with their count, at the first one's time and line.
struct Reboot {
	TimeNs t;
	std::size_t line;
	std::uint64_t count = 1;
};

// An event raised, admitted or uploaded; on a long run, the marks of one
// label close together in time (one bucket, below) are one mark with their
// count, at the first one's time and with its detail.
struct Mark {
	TimeNs t;
	int event; // 0 to 17; -1 a record of no known event; -2 an event number out of range
	std::string label;
	std::string detail; // records: their code and fields
	std::uint64_t count = 1;
};

// What the run did, as far as its picture shows it, in memory bounded by
// the picture's width however long the run: past a few thousand entries a
// series is thinned to buckets of device time, each finer than a pixel
// column of the drawing, keeping of each bucket what the drawing shows of a
// column (the first, lowest, highest and last reading; the first and last
// status; the charger periods with the gaps inside a bucket closed; the
// marks and the reboots merged per label with their count).  All of a
// thinned series is thinned at one width, however late in the run its
// entries came, so the picture looks alike from start to end.  A spike of
// one reading stays; every reading, mark and reboot is still counted.
struct Record {
	bool any = false; // false: no step, log line or record at all
	TimeNs first = 0, last = 0;

	std::uint64_t readings = 0;			     // temperature readings, thinned or not
	std::array<std::uint64_t, kMarkKinds> mark_counts{}; // marks of each kind, merged or not
	TimeNs bucket_ns = 0;				     // the buckets' width; 0 while nothing is thinned
	TimeNs bucket_origin = 0;			     // where bucket 0 starts

	std::vector<Sample> temps;
	std::vector<std::size_t> breaks; // indices in temps where a new run of readings starts
	std::vector<StatusPoint> status;

	bool online = false; // the charger is online at the end, since online_since
	TimeNs online_since = 0;
	std::vector<Interval> online_periods;

	std::array<std::vector<Mark>, kMarkKinds> marks;

	std::uint64_t reboot_count = 0; // reboots, merged or not
	std::vector<Reboot> reboots;

	// A time of the picture: what set-up steps did shows from the run's
	// first time.
	TimeNs from(TimeNs t) const { return t > first ? t : first; }
};

} // namespace qe::sim::plot

namespace qe::sim {

class PlotRecorder {
public:
	PlotRecorder();
	~PlotRecorder();
	PlotRecorder(const PlotRecorder &) = delete;
	PlotRecorder &operator=(const PlotRecorder &) = delete;

	// A step just carried out (its time is the device time it happened at);
	// a reboot's load marks the new boot.
	void on_step(const Step &step);
	// A step that set the device up before the run (a capture's world): what
	// it sets holds from the run's first time on, and its own time does not
	// widen the picture.
	void on_setup_step(const Step &step);
	// One log message of the module, as written, at device time `time_ns`.
	void on_log(TimeNs time_ns, std::string_view text);
	// One uploaded record.
	void on_record(const host::TeventRecord &record);

	// What was recorded so far, thinned alike from its start to its end:
	// what came after a series' last thinning is thinned as the rest was.
	const plot::Record &record();

private:
	struct State;
	State *state_;
};

} // namespace qe::sim
