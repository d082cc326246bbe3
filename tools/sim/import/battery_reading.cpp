// SPDX-License-Identifier: GPL-2.0-only
// Readings no battery gives (see battery_reading.h).
#include <sim/import/battery_reading.h>

#include <sim/replay/text.h>

namespace qe::sim {

// Turns the counts check() gathered into at most one warning per kind, so it belongs after the
// last reading.
void OddReadings::tell(Diagnostics &diag, const std::string &file) const
{
	const auto told = [&](const Kind &kind, const char *what) {
		// A count of 1 adds nothing: check() already put that reading in its line's notes.
		if (kind.count > 1)
			diag.warn(file + ": " + count_of(kind.count, "battery line") + " give " + what +
				  " no battery gives, the first at line " + std::to_string(kind.first_line) +
				  ": replayed as logged");
	};
	told(capacity_, "a capacity");
	told(voltage_, "a voltage");
}

} // namespace qe::sim
