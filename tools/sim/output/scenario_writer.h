/* SPDX-License-Identifier: GPL-2.0-only */
// A run written as a scenario (--emit-scenario): each step the run carried
// out becomes one scenario line, at the time the clock read when it ran,
// ending in a comment that names the input line it came from
// ("# from dmesg.txt:5203", replay/scenario.h), so that the scenario
// replays to the run's log and records byte for byte and a difference
// found in it later leads back to the capture's line.
#pragma once

#include <sim/output/output.h>
#include <sim/replay/step.h>

#include <string>
#include <string_view>

namespace qe::sim {

class ScenarioWriter {
public:
	// Writes into `out` (open), headed by `heading`'s lines as comments.
	ScenarioWriter(Output &out, std::string_view heading);

	// Makes the line of `step`, which comes from `file` (its line is the
	// step's), before it runs.  Throws a Failure (exit status 1) naming
	// that place when the step has no scenario line that reads back as
	// the same step: a supply name holding a space or a '#', or for set
	// and change a '='; so the run stops before what it could not write.
	void prepare(const Step &step, const std::string &file);
	// The prepared step ran; the clock read `now_ns` after it.
	void ran(TimeNs now_ns);
	// The device refused the prepared step (load while loaded): it did
	// nothing but move the clock to `now_ns`, which a line of its time
	// alone does.
	void refused(TimeNs now_ns);
	// A comment line of its own.
	void note(std::string_view text);

private:
	// `body` after the time when it moved (or on the first line), then
	// the prepared step's place as a comment.
	void write_line(std::string_view body, TimeNs now_ns);

	Output &out_;
	TimeNs time_ = 0;  // the time the last line gave; 0: no line yet
	std::string body_; // the prepared step's words; empty for a time alone
	std::string from_; // its place, "dmesg.txt:12"
	bool reboot_ = false;
};

// "@1.5", "@0.000000001": a time as a scenario line starts with it, in
// seconds.
std::string scenario_time(TimeNs t);

} // namespace qe::sim
