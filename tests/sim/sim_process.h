/* SPDX-License-Identifier: GPL-2.0-only */
// What the tests that run the simulator binary share: its argument vector,
// a scratch directory per run, the run's result, reading a file back whole,
// and a child whose standard streams are descriptors the test holds.
#pragma once

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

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

// A pipe whose ends are closed on exec (only what a child gets as its
// standard streams reaches it), closed with this.
class Pipe {
public:
	Pipe()
	{
		if (pipe2(fds_, O_CLOEXEC) != 0)
			fds_[0] = fds_[1] = -1;
	}
	~Pipe()
	{
		close_read();
		close_write();
	}
	Pipe(const Pipe &) = delete;
	Pipe &operator=(const Pipe &) = delete;

	int read_fd() const { return fds_[0]; }
	int write_fd() const { return fds_[1]; }
	void close_read() { close_fd(fds_[0]); }
	void close_write() { close_fd(fds_[1]); }
	bool ok() const { return fds_[0] >= 0; }

private:
	static void close_fd(int &fd)
	{
		if (fd >= 0)
			::close(fd);
		fd = -1;
	}
	int fds_[2];
};

inline bool write_all(int fd, std::string_view text)
{
	while (!text.empty()) {
		const ssize_t n = ::write(fd, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		text.remove_prefix(static_cast<std::size_t>(n));
	}
	return true;
}

// How long a read for output that must come waits before the test fails
// instead of hanging: a watchdog, not a delay (the output normally comes at
// once).
inline constexpr int kWatchdogMs = 60'000;

// Appends what `fd` has next to *text, waiting for it: false at the end
// of the output (or a pseudo-terminal's EIO), or when the watchdog fires.
inline bool read_more(int fd, std::string *text)
{
	char buf[4096];
	for (;;) {
		pollfd p{fd, POLLIN, 0};
		const int ready = poll(&p, 1, kWatchdogMs);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return false;
		const ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0)
			return false;
		text->append(buf, static_cast<std::size_t>(n));
		return true;
	}
}

// Reads from `fd` into *text until it holds `needle` (from `from` on):
// false when the output ends or the watchdog fires first.
inline bool read_until(int fd, std::string *text, std::string_view needle, std::size_t from = 0)
{
	while (text->find(needle, from) == std::string::npos)
		if (!read_more(fd, text))
			return false;
	return true;
}

// Everything left on `fd` (a pipe or a pseudo-terminal's master) up to its end.
inline std::string read_to_end(int fd)
{
	std::string text;
	while (read_more(fd, &text)) {
	}
	return text;
}

// Starts the tool in `cwd` with `in`, `out` and `err` (-1: /dev/null) as its
// standard streams, the signals `ignored` ignored; -1 when it cannot start.
inline pid_t spawn_sim(const char *binary, const std::vector<std::string> &args, int in, int out, int err,
		       const std::filesystem::path &cwd, const std::vector<int> &ignored = {})
{
	Argv argv(binary, args);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	const int fds[3] = {in, out, err};
	for (int target = 0; target < 3; ++target) {
		if (fds[target] < 0)
			posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
							 target == 0 ? O_RDONLY : O_WRONLY, 0);
		else
			posix_spawn_file_actions_adddup2(&actions, fds[target], target);
	}
	posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
	// The test may have signals blocked or ignored; the tool starts as from a shell.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t none, all_default;
	sigemptyset(&none);
	sigemptyset(&all_default);
	for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
		if (std::find(ignored.begin(), ignored.end(), sig) == ignored.end())
			sigaddset(&all_default, sig);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setsigdefault(&attr, &all_default);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	// An ignored signal stays ignored across exec: ignored here while the
	// child starts.
	std::vector<struct sigaction> kept(ignored.size());
	for (std::size_t i = 0; i < ignored.size(); ++i) {
		struct sigaction ign = {};
		ign.sa_handler = SIG_IGN;
		sigaction(ignored[i], &ign, &kept[i]);
	}
	pid_t pid = -1;
	if (posix_spawn(&pid, binary, &actions, &attr, argv.data(), environ) != 0)
		pid = -1;
	for (std::size_t i = 0; i < ignored.size(); ++i)
		sigaction(ignored[i], &kept[i], nullptr);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return pid;
}

// The child's exit status; -1 when it did not exit normally.
inline int wait_exit(pid_t pid)
{
	int wstatus = 0;
	while (waitpid(pid, &wstatus, 0) < 0)
		if (errno != EINTR)
			return -1;
	return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Runs the tool with `args` in `cwd` to its end, its standard input empty,
// and both its outputs read as they come, so that neither fills its pipe
// while the other is being read; status -1 when it could not start or did
// not exit normally.
inline Result run_capturing(const char *binary, const std::vector<std::string> &args, const std::filesystem::path &cwd)
{
	Pipe out, err;
	const pid_t pid = spawn_sim(binary, args, -1, out.write_fd(), err.write_fd(), cwd);
	out.close_write();
	err.close_write();
	Result r;
	pollfd fds[2] = {{out.read_fd(), POLLIN, 0}, {err.read_fd(), POLLIN, 0}};
	std::string *texts[2] = {&r.out, &r.err};
	while (fds[0].fd >= 0 || fds[1].fd >= 0) {
		const int ready = poll(fds, 2, kWatchdogMs);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		for (int i = 0; i < 2; ++i)
			if (fds[i].fd >= 0 && fds[i].revents && !read_more(fds[i].fd, texts[i]))
				fds[i].fd = -1; // its end: poll() passes a negative descriptor over
	}
	r.status = pid > 0 ? wait_exit(pid) : -1;
	return r;
}

// Runs `program` with `args` in `cwd` to its end, its standard input read
// from `in_path` and its standard output and error written to the files
// `out_path` and `err_path` (created or emptied); the exit status, -1 when
// it did not start or did not exit normally.
inline int run_to_files(const char *program, const std::vector<std::string> &args, const std::string &in_path,
			const std::string &out_path, const std::string &err_path,
			const std::filesystem::path &cwd = ".")
{
	const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
	const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	pid_t pid = -1;
	if (in >= 0 && out >= 0 && err >= 0)
		pid = spawn_sim(program, args, in, out, err, cwd);
	for (const int fd : {in, out, err})
		if (fd >= 0)
			::close(fd);
	return pid < 0 ? -1 : wait_exit(pid);
}

// The live and the batch tests' own inputs: the golden files (in the tests
// built with them), and two battery lines of a health daemon's kernel log,
// the first at 25.0 degC and, 495 s later, one at 58.0 degC: the battery's
// TbatHot record.
#ifdef QE_SIM_GOLDEN_DIR
inline const std::filesystem::path kGolden = QE_SIM_GOLDEN_DIR;
#endif
inline const std::string kHealthdFirst = "[    5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
inline const std::string kHealthdHot = "[  500.000000] healthd: battery l=50 v=3900 t=58.0 h=2 st=2 chg=u\n";

} // namespace qe::test
