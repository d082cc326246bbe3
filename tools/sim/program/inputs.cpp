// One run's inputs (see inputs.h).
#include <sim/program/inputs.h>

#include <sim/program/cli.h>
#include <sim/program/outcome.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

namespace qe::sim {

void FilesInUse::note(const std::string &path, int fd, std::string what)
{
	if (const auto id = regular_file_id(path, fd))
		files_.emplace_back(*id, std::move(what));
}

void FilesInUse::check(const std::string &path, const char *option) const
{
	const auto id = regular_file_id(path);
	if (!id)
		return;
	for (const auto &[other, what] : files_)
		if (other == *id)
			throw usage_error(std::string(option) + " " + quote(path) + " is the same file as " + what);
}

RunInputs::RunInputs(const Options &o, const std::string *world_text, FilesInUse &in_use)
{
	const bool capture = o.capture();
	const std::string &path = capture ? o.captures.front() : o.scenario;
	if (path.empty()) {
		text_input_ = std::make_unique<std::istringstream>(kDemoScenario);
		main_stream_ = text_input_.get();
		main_name_ = "<demo>";
	} else {
		main_input_.open(path);
		main_stream_ = &main_input_.stream();
		main_name_ = input_name(path);
		in_use.note(path, main_input_.fd(), capture ? "the capture" : "the scenario");
	}
	if (!capture || o.world.empty())
		return;
	std::istream *in = nullptr;
	if (world_text) {
		world_text_ = std::make_unique<std::istringstream>(*world_text);
		in = world_text_.get();
	} else {
		world_input_.open(o.world);
		in_use.note(o.world, world_input_.fd(), "the --world file");
		in = &world_input_.stream();
	}
	world_ = std::make_unique<ScenarioSource>(*in, input_name(o.world), ScenarioParser::Mode::kWorld);
}

void RunInputs::set_before_wait(const std::function<void()> &hook)
{
	main_input_.set_before_wait(hook);
	world_input_.set_before_wait(hook);
}

} // namespace qe::sim
