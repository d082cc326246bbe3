// SPDX-License-Identifier: GPL-2.0-only
// An input read from its descriptor as it arrives (see fd_input.h).
#include <sim/replay/fd_input.h>

#include <sim/replay/failure.h>
#include <sim/program/interrupt.h>
#include <sim/program/outcome.h>
#include <sim/replay/text.h>
#include <sim/replay/step.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qe::sim {

FdInput::FdInput() : stream_(&buf_) {}

FdInput::~FdInput()
{
	if (buf_.owned)
		::close(buf_.fd);
}

std::string input_name(const std::string &path)
{
	return path == "-" ? "<stdin>" : printable(path);
}

void FdInput::open(const std::string &path)
{
	const auto cannot_read = [&](int error) {
		return Failure(kExitBadInput, std::string(kProgram) + ": " + input_name(path) +
						      ": cannot read: " + std::strerror(error));
	};
	int fd = STDIN_FILENO;
	if (path != "-") {
		// O_NONBLOCK: a FIFO opens at once; blocking is given back below.
		do
			fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		while (fd < 0 && errno == EINTR && !interrupted());
		if (fd < 0)
			throw cannot_read(errno);
		const int flags = fcntl(fd, F_GETFL);
		if (flags >= 0)
			fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	}
	struct stat st;
	if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		if (fd != STDIN_FILENO)
			::close(fd);
		throw cannot_read(EISDIR);
	}
	buf_.fd = fd;
	buf_.owned = fd != STDIN_FILENO;
	buf_.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

FdInput::Buf::int_type FdInput::Buf::underflow()
{
	if (gptr() < egptr())
		return traits_type::to_int_type(*gptr());
	if (fd < 0)
		return traits_type::eof();
	// What the outputs hold goes out before a read that would block, so a
	// reader of a pipe sees each step's lines as its input arrives; input
	// that is already there is read on without a flush.
	if (!regular && before_wait) {
		pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
		if (poll(&p, 1, 0) == 0)
			before_wait();
	}
	// An interrupt ends the input as a failed read, not as its end: a line
	// cut short by it is no line.
	for (;;) {
		if (!regular && !wait_readable(fd, tick_period, tick))
			throw ReadError("interrupted");
		const ssize_t n = ::read(fd, data, sizeof data);
		if (n > 0) {
			setg(data, data, data + n);
			return traits_type::to_int_type(*gptr());
		}
		if (n == 0)
			return traits_type::eof();
		if (errno == EINTR || errno == EAGAIN) {
			if (interrupted())
				throw ReadError("interrupted");
			continue;
		}
		// The readers report it at the line they were reading.
		throw ReadError(std::strerror(errno));
	}
}

} // namespace qe::sim
