/* SPDX-License-Identifier: GPL-2.0-only */
// One run's inputs: its scenario or capture (the built-in demo when neither
// is given) and a capture's --world file, opened before anything runs, and
// the files in use, so that no output is opened over one of them.
#pragma once

#include <sim/output/output.h>
#include <sim/program/options.h>
#include <sim/replay/fd_input.h>
#include <sim/replay/step.h>

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qe::sim {

// Where an output would write, before it is opened: the identity of the
// regular file it names, or for a name no file has yet, the path it comes
// to with every link followed.  Any other file (a device, a FIFO, "-") is
// no place: writing it destroys nothing.
struct OutputPlace {
	std::optional<FileId> id;
	std::string path;

	bool is_place() const { return id || !path.empty(); }
	bool operator==(const OutputPlace &) const = default;
};
OutputPlace output_place(const std::string &path);

// The regular files a run reads or writes, and what each is to it; every
// output is checked against them all before any is opened, so a refused run
// changes no file.
class FilesInUse {
public:
	// Notes `path` (or the descriptor `fd`) when it is a regular file.
	void note(const std::string &path, int fd, std::string what);
	// Throws a usage Failure when `path` is one of the files in use or an
	// output noted before: opening it would destroy an input, or two
	// outputs would overwrite each other.  Then notes it as `what`.
	void take_output(const std::string &path, const char *option, std::string what);
	// The same for the place of `path` found already (output_place()).
	void take_place(const OutputPlace &place, const std::string &path, const char *option, std::string what);

private:
	std::vector<std::pair<FileId, std::string>> files_;
	std::vector<std::pair<OutputPlace, std::string>> outputs_;
};

class RunInputs {
public:
	// Opens the inputs `o` names; `world_text` is the --world file's text
	// when the parent of several runs read it once.  Throws a Failure (bad
	// input) for one that cannot be read.
	RunInputs(const Options &o, const std::string *world_text, FilesInUse &in_use);

	// The scenario or capture, and its name in messages.
	std::istream &main() { return *main_stream_; }
	const std::string &main_name() const { return main_name_; }
	// The capture's --world steps; null for the default world.
	StepSource *world() { return world_.get(); }
	// Runs before a read of either input would wait for more.
	void set_before_wait(const std::function<void()> &hook);
	// Runs every `period` of wall time while a read of either waits.
	void set_wait_tick(TimeNs period, const std::function<void()> &tick);

private:
	FdInput main_input_, world_input_;
	std::unique_ptr<std::istringstream> text_input_, world_text_;
	std::istream *main_stream_ = nullptr;
	std::string main_name_;
	std::unique_ptr<StepSource> world_;
};

} // namespace qe::sim
