// What the tests that run the simulator binary share: its argument vector,
// a scratch directory per run, the run's result, and reading a file back
// whole.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qe::test {

inline std::string slurp(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

// The tool's argument vector: `program` and `args`, null-terminated, as
// exec and posix_spawn take it; valid while this lives.
class Argv {
public:
	Argv(const char *program, const std::vector<std::string> &args) : store_{program}
	{
		store_.insert(store_.end(), args.begin(), args.end());
		for (std::string &a : store_)
			argv_.push_back(a.data());
		argv_.push_back(nullptr);
	}
	Argv(const Argv &) = delete;
	Argv &operator=(const Argv &) = delete;

	char **data() { return argv_.data(); }

private:
	std::vector<std::string> store_;
	std::vector<char *> argv_;
};

// Exit status (-1: did not exit normally) and the two outputs of one run.
struct Result {
	int status = -1;
	std::string out;
	std::string err;
};

// A directory of its own for one run, removed with everything in it.
class Scratch {
public:
	Scratch()
	{
		std::string tmpl = (std::filesystem::temp_directory_path() / "qe-sim-test.XXXXXX").string();
		if (mkdtemp(tmpl.data()) != nullptr)
			dir_ = tmpl;
	}
	~Scratch()
	{
		std::error_code ec;
		std::filesystem::remove_all(dir_, ec);
	}
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	std::filesystem::path operator/(const std::string &name) const { return dir_ / name; }
	const std::filesystem::path &path() const { return dir_; }
	bool ok() const { return !dir_.empty(); }

private:
	std::filesystem::path dir_;
};

} // namespace qe::test
