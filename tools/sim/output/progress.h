/* SPDX-License-Identifier: GPL-2.0-only */
// The progress line: on a terminal's standard error while the outputs go to
// files, one line rewritten in place with the lines read, the device time
// reached and the records so far, every period of wall time.  While steps
// come, the clock is looked at every 256 steps (every step when the period
// is 0), which keeps it cheap; whenever the input waits, and while it
// waits, at once.  The line is cleared before any other message and at the
// end, so it is never left half drawn.
#pragma once

#include <sim/replay/step.h>

#include <cstdint>

namespace qe::sim {

class Progress {
public:
	// Draws on `fd` when `enabled`, at most once every `period_ns` of wall
	// time (0: at every step).
	Progress(int fd, bool enabled, TimeNs period_ns);
	~Progress() { clear(); }
	Progress(const Progress &) = delete;
	Progress &operator=(const Progress &) = delete;

	bool enabled() const { return enabled_; }
	// After each step: true when the line is due to be drawn again.
	bool due()
	{
		if (!enabled_)
			return false;
		if (period_ns_ == 0)
			return true;
		if ((++steps_ & 255) != 0)
			return false;
		return clock_due();
	}
	// Whenever the run may have paused (its input about to wait, or waiting):
	// true when the period has passed, whatever the steps.
	bool due_now() { return enabled_ && (period_ns_ == 0 || clock_due()); }
	void draw(std::uint64_t lines_read, TimeNs device_time, std::uint64_t records);
	// Erases the line, if one is drawn.
	void clear();

private:
	bool clock_due();

	int fd_;
	bool enabled_;
	TimeNs period_ns_;
	std::uint64_t steps_ = 0;
	TimeNs last_draw_ = 0;
	bool drawn_ = false;
};

} // namespace qe::sim
