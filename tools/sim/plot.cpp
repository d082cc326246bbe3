// --plot (see qe_sim/plot.h).
#include <qe_sim/plot.h>

#include <qe_host/event_service.h>

namespace qe::sim {

// Takes in steps, log messages and records without keeping anything of them; render_svg returns
// the same empty SVG element whatever the run held or the title says.
struct PlotRecorder::State {};

PlotRecorder::PlotRecorder() : state_(new State) {}
PlotRecorder::~PlotRecorder()
{
	delete state_;
}
void PlotRecorder::on_step(const Step &) {}
void PlotRecorder::on_log(TimeNs, std::string_view) {}
void PlotRecorder::on_record(const host::TeventRecord &) {}
std::string PlotRecorder::render_svg(std::string_view) const
{
	return "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
}

} // namespace qe::sim
