/* SPDX-License-Identifier: GPL-2.0-only */
// One log line of the module as both sides of the kernel check hold it.
#pragma once

#include <compare>
#include <string>

namespace qe::sim::kcheck {

// One log line of the module: its level and its text without the final
// line end.
struct LogLine {
	int level;
	std::string text;

	auto operator<=>(const LogLine &) const = default;
};

// The worker's thread and pass openings.  The host's worker opens a pass
// for every wake-up; the kernel's may fold wake-ups that arrive while it
// still runs into one pass, so the kernel may print fewer of these.
inline const LogLine kPassOpening{6, "start. "};

} // namespace qe::sim::kcheck
