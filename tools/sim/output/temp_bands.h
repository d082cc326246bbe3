// SPDX-License-Identifier: GPL-2.0-only
// The watcher's battery-temperature thresholds as the bands the picture and
// the browser report draw: one table, so the two can never disagree.
#pragma once

#include <span>
#include <string>

namespace qe::sim {

struct TempBand {
	const char *name;  // "cold", "low", "high", "hot": the drawing's class
	std::string label; // "low 0.1–9.9 °C"
	// Edges in 0.05 degC steps (0.1 degC * 2), each half a tenth outside the
	// values the band holds, so a reading exactly on a threshold is drawn
	// inside its band.  open_below/open_above: no edge on that side.
	bool open_below, open_above;
	int from_half_dC, to_half_dC;

	double from_dC() const { return from_half_dC / 2.0; }
	double to_dC() const { return to_half_dC / 2.0; }
};

// Coldest first.  Built once, on first use.
std::span<const TempBand> temp_bands();

} // namespace qe::sim
