// SPDX-License-Identifier: GPL-2.0-only
// One run's inputs (see inputs.h).
#include <sim/program/inputs.h>

#include <sim/program/cli.h>
#include <sim/program/outcome.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace qe::sim {

// Guards a run's inputs against its own outputs and opens those inputs. Regular files being read
// are recorded by identity, and each output is reduced to an OutputPlace, an identity or a
// resolved path, before it is compared with the inputs and the earlier outputs. RunInputs records
// its files while opening them, so outputs must be taken after it is built for a clash to be
// caught.
void FilesInUse::note(const std::string &path, int fd, std::string what)
{
	if (const auto id = regular_file_id(path, fd))
		files_.emplace_back(*id, std::move(what));
}

namespace {

// The place of a name with no file and no link yet, in a folder that is
// there, found with one look-up of the name and one canonical path of its
// folder (what fs::weakly_canonical() would give, at a few times fewer
// look-ups of every folder on the way); nullopt for any other name, which
// takes the whole walk.
std::optional<OutputPlace> new_name_place(const std::string &path)
{
	struct stat st;
	if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
		return std::nullopt;
	const std::size_t slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	if (name.empty() || name == "." || name == "..")
		return std::nullopt;
	const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	char *const real = ::realpath(folder.c_str(), nullptr);
	if (!real)
		return std::nullopt; // a folder still to be made, or one that cannot be read
	OutputPlace place;
	place.path = real;
	std::free(real);
	if (place.path.back() != '/')
		place.path += '/';
	place.path += name;
	return place;
}

} // namespace

OutputPlace output_place(const std::string &path)
{
	namespace fs = std::filesystem;
	OutputPlace place;
	if (path.empty() || path == "-")
		return place;
	if ((place.id = regular_file_id(path)))
		return place;
	if (auto fresh = new_name_place(path))
		return *fresh;
	std::error_code ec;
	if (fs::exists(fs::symlink_status(path, ec)) && !fs::is_symlink(fs::symlink_status(path, ec)))
		return place; // a device, a FIFO, a directory: never destroyed
	// A name without a file yet, or a link to one: the path it will have.
	fs::path p = fs::absolute(path, ec);
	for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++links) {
		const fs::path target = fs::read_symlink(p, ec);
		if (ec)
			break;
		p = target.is_absolute() ? target : p.parent_path() / target;
	}
	if ((place.id = regular_file_id(p.string())))
		return place;
	const fs::path canonical = fs::weakly_canonical(p, ec);
	place.path = (ec ? p.lexically_normal() : canonical).string();
	return place;
}

void FilesInUse::take_output(const std::string &path, const char *option, std::string what)
{
	take_place(output_place(path), path, option, std::move(what));
}

void FilesInUse::take_place(const OutputPlace &place, const std::string &path, const char *option, std::string what)
{
	if (!place.is_place())
		return;
	if (place.id)
		for (const auto &[other, other_what] : files_)
			if (other == *place.id)
				throw usage_error(std::string(option) + " " + quote(path) + " is the same file as " +
						  other_what);
	for (const auto &[other, other_what] : outputs_)
		if (other == place)
			throw usage_error(std::string(option) + " " + quote(path) + " is the same file as " +
					  other_what);
	outputs_.emplace_back(place, std::move(what));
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
		// A capture's bytes are read as its text (fd_input.h); a
		// scenario's as they are.
		main_input_.open(path, capture ? FdInput::Content::kCapture : FdInput::Content::kText);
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
		world_input_.open(o.world, FdInput::Content::kCapture);
		// One stream named twice (standard input as "-" and /dev/stdin):
		// what one reader takes, the other never sees.
		struct stat a, b;
		if (main_input_.fd() >= 0 && fstat(main_input_.fd(), &a) == 0 && fstat(world_input_.fd(), &b) == 0 &&
		    !S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
			throw usage_error("--world " + quote(o.world) +
					  " is the capture's stream too: a pipe or "
					  "terminal can be read once only, for the capture or for --world");
		in_use.note(o.world, world_input_.fd(), "the --world file");
		in = &world_input_.stream();
	}
	world_ = std::make_unique<ScenarioSource>(*in, input_name(o.world), ScenarioParser::Mode::kWorld);
}

void RunInputs::set_wait_tick(TimeNs period, const std::function<void()> &tick)
{
	main_input_.set_wait_tick(period, tick);
	world_input_.set_wait_tick(period, tick);
}

void RunInputs::set_before_wait(const std::function<void()> &hook)
{
	main_input_.set_before_wait(hook);
	world_input_.set_before_wait(hook);
}

} // namespace qe::sim
