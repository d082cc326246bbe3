/* SPDX-License-Identifier: GPL-2.0-only */
// --plot, the picture: the SVG drawn at the end of the run from what it did
// (plot_record.h).  The battery temperature over device time with the
// watcher's thresholds as bands, the periods with the charger online shaded,
// the battery status along the bottom, a mark for every event raised,
// admitted and uploaded, with its label, and a line across them all at each
// of a capture's reboots.  The curve is thinned to the drawing's width;
// marks and reboots are each drawn, but for a long run's merged ones
// (plot_record.h), drawn once with their count.
#pragma once

#include <sim/output/plot_record.h>

#include <string>
#include <string_view>

namespace qe::sim {

// The whole picture; `title` is shown at its top (the input's name).
std::string render_plot_svg(const plot::Record &record, std::string_view title);

} // namespace qe::sim
