/* SPDX-License-Identifier: GPL-2.0-only */
// One build of a comparison (against.h) and its child: how far the child
// got, kept across the fork; the files it leaves behind; its run on the
// build, with the transcript it writes; and what the parent tells of it.
#pragma once

#include <sim/compare/compare.h>
#include <sim/output/batch_rows.h>
#include <sim/program/options.h>
#include <sim/program/run.h>
#include <sim/replay/text.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qe::sim::against {

// How far a build's child got, kept where the parent reads it after the
// child is gone (memory shared across the fork): a crash is told by the step
// the child was carrying out, or the last it carried out.
struct StepMark {
	enum State : int { kNone, kInStep, kAfterStep };
	std::atomic<int> state{kNone};
	std::atomic<std::uint64_t> line{0};
	std::atomic<int> timed{0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The marks of both builds, mapped before the fork.
class SharedMarks {
public:
	SharedMarks()
	{
		void *p =
			mmap(nullptr, sizeof(StepMark) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			throw std::runtime_error(std::string("mapping the children's marks: ") + std::strerror(errno));
		marks_ = new (p) StepMark[2];
	}
	~SharedMarks() { munmap(marks_, sizeof(StepMark) * 2); }
	SharedMarks(const SharedMarks &) = delete;
	SharedMarks &operator=(const SharedMarks &) = delete;
	StepMark &operator[](std::size_t i) { return marks_[i]; }

private:
	StepMark *marks_;
};

// The folder of temporary files: TMPDIR's, or /tmp.
std::string temp_folder();

// A file of its own in the temporary folder, without a name (or unlinked at
// once), for one child to write and the parent to read.
class TempFile {
public:
	TempFile()
	{
		const std::string folder = temp_folder();
		fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
		if (fd_ < 0) {
			std::string name = folder + "/qe-smart-chg-sim.XXXXXX";
			fd_ = mkostemp(name.data(), O_CLOEXEC);
			if (fd_ >= 0)
				unlink(name.c_str());
		}
		if (fd_ < 0)
			throw std::runtime_error("making a temporary file in " + quote(folder) + ": " +
						 std::strerror(errno));
	}
	~TempFile() { ::close(fd_); }
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	int fd() const { return fd_; }
	std::string read_all() const
	{
		std::string text;
		char buf[4096];
		for (off_t at = 0;;) {
			const ssize_t n = pread(fd_, buf, sizeof buf, at);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return text;
			text.append(buf, static_cast<std::size_t>(n));
			at += n;
		}
	}

private:
	int fd_ = -1;
};

// One build: its module object as named and as loaded, and what its child
// leaves behind.
struct Build {
	std::string module;
	std::string load; // a name without a '/' would be looked for on the library path
	TempFile transcript, messages;
	// With --report: the base run's page (a file of that name) and the
	// other run's marks.
	std::string report;
	TempFile marks;
};

// What the child of build `b` does: the run, on that build, into its files.
RunReport run_build(const Options &o, const std::string *world_text, Build &b, StepMark &mark);

// A message of one build alone, with the build named.
std::string of_build(const std::string &module, std::string_view message);

// Both builds' messages, aligned: what both said, once; what one said
// alone, naming that build.
void tell_messages(const Build &base, const Build &other);

// How a build's run ended, when it did not end as a run does: killed, or
// gone without its report.  Empty when it ended so.
std::string abnormal_end(const BatchRow &row, const StepMark &mark, const compare::Names &names);

} // namespace qe::sim::against
