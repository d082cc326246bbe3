// SPDX-License-Identifier: GPL-2.0-only
// The simulator's outputs (see output.h).
#include <sim/output/output.h>

#include <sim/replay/interrupt.h>
#include <sim/replay/failure.h>
#include <sim/replay/text.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qe::sim {

bool write_all(int fd, std::string_view text)
{
	std::size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
		if (n > 0)
			done += static_cast<std::size_t>(n);
		else if (!(n < 0 && errno == EINTR))
			return false;
	}
	return true;
}

std::optional<FileId> regular_file_id(const std::string &path, int fd)
{
	struct stat st;
	if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
		return std::nullopt;
	return FileId{st.st_dev, st.st_ino};
}

Output::~Output()
{
	if (owned_)
		::close(fd_);
}

void Output::open(const std::string &path, int fallback_fd, const char *what, const char *fallback_name)
{
	struct stat st;

	what_ = what;
	if (path.empty() && fallback_fd < 0) {
		fd_ = -1; // not written
		return;
	}
	if (path.empty()) {
		fd_ = fallback_fd;
		name_ = fallback_name;
	} else if (path == "-") {
		fd_ = STDOUT_FILENO;
		name_ = "standard output";
	} else {
		// A FIFO's open waits for its reader; an interrupt ends the wait
		// (or, come before it, keeps it from starting).
		for (;;) {
			fd_ = interrupted() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
			if (fd_ < 0 && interrupted())
				errno = EINTR;
			if (fd_ >= 0 || errno != EINTR || interrupted())
				break;
		}
		if (fd_ < 0 && errno == EINTR)
			throw Failure(interrupted_status(), std::string(kProgram) + ": interrupted by " +
								    interrupt_signal_name() + " while " + quote(path) +
								    " waited for its reader: nothing ran");
		if (fd_ < 0)
			throw Failure(kExitFailed, std::string(kProgram) + ": " + printable(path) +
							   ": cannot write: " + std::strerror(errno));
		owned_ = true;
		name_ = path;
	}
	// A person watching a terminal sees each line as it comes.
	immediate_ = isatty(fd_) == 1;
	// A pipe or socket may be shared with the other output (2>&1): only
	// a write of at most PIPE_BUF bytes is never interleaved there.
	whole_lines_ = fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool Output::flush()
{
	if (fd_ < 0)
		return true;
	std::size_t done = 0;
	while (!error_ && done < used_) {
		const ssize_t n = ::write(fd_, buffer_.data() + done, chunk(done));
		if (n > 0)
			done += static_cast<std::size_t>(n);
		else if (n == 0)
			error_ = EIO;
		else if (errno != EINTR)
			error_ = errno;
	}
	if (error_)
		cut_partial_line(std::string_view(buffer_).substr(0, done));
	used_ = 0; // the buffer's length kept, for the next lines put in place
	return !error_;
}

bool Output::reader_gone() const
{
	return error_ == EPIPE;
}

std::string Output::failure() const
{
	return std::string("writing the ") + what_ + " to " + name_ + " failed: " + std::strerror(error_);
}

bool Output::close()
{
	flush();
	if (owned_) {
		owned_ = false;
		if (::close(fd_) != 0 && !error_)
			error_ = errno;
	}
	return !error_;
}

std::size_t Output::chunk(std::size_t from) const
{
	const std::string_view held(buffer_.data(), used_);
	const std::size_t left = used_ - from;
	if (!whole_lines_ || left <= PIPE_BUF)
		return left;
	const std::size_t end = held.rfind('\n', from + PIPE_BUF - 1);
	if (end != std::string_view::npos && end >= from)
		return end + 1 - from;
	const std::size_t line_end = held.find('\n', from);
	return line_end == std::string_view::npos ? left : line_end + 1 - from;
}

void Output::cut_partial_line(std::string_view written)
{
	const std::size_t last_end = written.rfind('\n');
	const std::size_t partial = last_end == std::string_view::npos ? written.size() : written.size() - last_end - 1;
	if (partial == 0 || !regular_file_id("", fd_))
		return;
	// Where this fails too, the partial line stays: the error is told
	// either way.
	const off_t end = lseek(fd_, 0, SEEK_CUR);
	if (end >= static_cast<off_t>(partial)) {
		const int cut = ftruncate(fd_, end - static_cast<off_t>(partial));
		(void)cut;
	}
}

} // namespace qe::sim
