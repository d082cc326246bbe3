// SPDX-License-Identifier: GPL-2.0-only
// The progress line (see progress.h).
#include <sim/output/progress.h>
#include <sim/output/summary.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unistd.h>

namespace qe::sim {

namespace {

TimeNs monotonic_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<TimeNs>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// The whole of `text`, or as much as the terminal takes; the line is a
// courtesy, so a failure is not an error of the run.
void put(int fd, std::string_view text)
{
	std::size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
		if (n > 0)
			done += static_cast<std::size_t>(n);
		else if (n < 0 && errno == EINTR)
			continue;
		else
			return;
	}
}

} // namespace

Progress::Progress(int fd, bool enabled, TimeNs period_ns) : fd_(fd), enabled_(enabled), period_ns_(period_ns)
{
	if (enabled_)
		last_draw_ = monotonic_ns();
}

bool Progress::clock_due()
{
	const TimeNs now = monotonic_ns();
	if (now - last_draw_ < period_ns_)
		return false;
	last_draw_ = now;
	return true;
}

void Progress::draw(std::uint64_t lines_read, TimeNs device_time, std::uint64_t records)
{
	char text[160];
	std::snprintf(text, sizeof text, "\r%llu %s read, device time %s, %llu %s\x1b[K",
		      static_cast<unsigned long long>(lines_read), lines_read == 1 ? "line" : "lines",
		      format_device_time(device_time).c_str(), static_cast<unsigned long long>(records),
		      records == 1 ? "record" : "records");
	put(fd_, text);
	drawn_ = true;
}

void Progress::clear()
{
	if (!drawn_)
		return;
	put(fd_, "\r\x1b[K");
	drawn_ = false;
}

} // namespace qe::sim
