// --plot: a picture of one replay as an SVG file.  The battery temperature
// over device time with the watcher's thresholds as bands, the periods with
// the charger online shaded, the battery status along the bottom, and a mark
// for every event raised, admitted and uploaded, with its label.
//
// The recorder is fed from the run as it goes (steps after they are carried
// out, the module's log messages and records as they arrive) and keeps only
// what the picture needs; the curve is thinned to the drawing's width when it
// is rendered, the marks never are.
#pragma once

#include <qe_sim/step.h>

#include <string>
#include <string_view>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim {

class PlotRecorder {
public:
	PlotRecorder();
	~PlotRecorder();
	PlotRecorder(const PlotRecorder &) = delete;
	PlotRecorder &operator=(const PlotRecorder &) = delete;

	// A step just carried out (its time is the device time it happened at).
	void on_step(const Step &step);
	// A step that set the device up before the run (a capture's world): what
	// it sets holds from the run's first time on, and its own time does not
	// widen the picture.
	void on_setup_step(const Step &step);
	// One log message of the module, as written, at device time `time_ns`.
	void on_log(TimeNs time_ns, std::string_view text);
	// One uploaded record.
	void on_record(const host::TeventRecord &record);

	// The whole picture; `title` is shown at its top (the input's name).
	std::string render_svg(std::string_view title) const;

private:
	struct State;
	State *state_;
};

} // namespace qe::sim
