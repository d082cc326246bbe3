// SPDX-License-Identifier: GPL-2.0-only
// An input read from its descriptor as it arrives (see fd_input.h).
#include <sim/replay/fd_input.h>

#include <sim/replay/failure.h>
#include <sim/replay/interrupt.h>
#include <sim/replay/text.h>
#include <sim/replay/step.h>

#include <algorithm>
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
	if (buf_.raw.owned)
		::close(buf_.raw.fd);
}

std::string input_name(const std::string &path)
{
	return path == "-" ? "<stdin>" : printable(path);
}

void FdInput::open(const std::string &path, Content content)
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
	buf_.raw.fd = fd;
	buf_.raw.owned = fd != STDIN_FILENO;
	buf_.raw.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	buf_.raw.origin = buf_.raw.regular ? std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0) : 0;
	buf_.name = input_name(path);
	buf_.content = content;
}

FdInput::Buf::int_type FdInput::Buf::underflow()
{
	if (gptr() < egptr())
		return traits_type::to_int_type(*gptr());
	if (raw.fd < 0)
		return traits_type::eof();
	const std::span<char> block = started ? text->next() : start();
	if (block.empty())
		return traits_type::eof();
	setg(block.data(), block.data(), block.data() + block.size());
	return traits_type::to_int_type(*gptr());
}

std::span<char> FdInput::Buf::start()
{
	started = true;
	if (content == Content::kText)
		return raw.next();
	const std::span<char> first = raw.first();
	if (first.empty())
		return first;
	CaptureText t = capture_text(raw, first, name);
	layers = std::move(t.layers);
	if (!layers.empty())
		text = layers.back().get();
	part_ = std::move(t.part);
	decoded_from_ = t.decoded_from;
	return t.first;
}

std::span<char> FdInput::Raw::first()
{
	std::size_t n = read_some(data, sizeof data);
	while (n != 0 && n < kSignatureBytes && needs_more_bytes({data, n})) {
		const std::size_t more = read_some(data + n, sizeof data - n);
		if (more == 0)
			break;
		n += more;
	}
	return {data, n};
}

std::int64_t FdInput::Raw::seek(std::int64_t offset, int whence)
{
	if (!regular)
		return -1;
	const off_t at = lseek(fd, whence == SEEK_SET ? origin + offset : offset, whence);
	return at < 0 ? -1 : at - origin;
}

std::size_t FdInput::Raw::read_some(char *into, std::size_t room)
{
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
		const ssize_t n = ::read(fd, into, room);
		if (n >= 0)
			return static_cast<std::size_t>(n);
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
