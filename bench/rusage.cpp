// SPDX-License-Identifier: GPL-2.0-only
// Runs a command and prints what it cost: wall time, user and system CPU
// time, and peak resident memory, from the kernel's accounting of that one
// child (wait4), so the figures are the command's own and not this
// program's.  Its standard output and error go to /dev/null unless
// --keep-output is given; the figures go to standard output, one line:
//
//   wall_s user_s sys_s maxrss_kib
//
//   qe_bench_rusage [--keep-output] COMMAND [ARG...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(const timeval &tv)
{
	return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
	int first = 1;
	bool keep_output = false;
	if (argc > 1 && std::strcmp(argv[1], "--keep-output") == 0) {
		keep_output = true;
		first = 2;
	}
	if (first >= argc) {
		std::fprintf(stderr, "usage: %s [--keep-output] COMMAND [ARG...]\n", argv[0]);
		return 2;
	}

	const double start = now();
	const pid_t pid = fork();
	if (pid < 0) {
		std::fprintf(stderr, "qe_bench_rusage: fork: %s\n", std::strerror(errno));
		return 1;
	}
	if (pid == 0) {
		if (!keep_output) {
			const int null = open("/dev/null", O_WRONLY);
			if (null >= 0) {
				dup2(null, STDOUT_FILENO);
				dup2(null, STDERR_FILENO);
				close(null);
			}
		}
		execvp(argv[first], argv + first);
		std::fprintf(stderr, "qe_bench_rusage: %s: %s\n", argv[first], std::strerror(errno));
		_exit(127);
	}

	int status = 0;
	rusage usage{};
	while (wait4(pid, &status, 0, &usage) < 0) {
		if (errno != EINTR) {
			std::fprintf(stderr, "qe_bench_rusage: wait4: %s\n", std::strerror(errno));
			return 1;
		}
	}
	const double wall = now() - start;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "qe_bench_rusage: %s failed (status %#x)\n", argv[first], status);
		return 1;
	}
	std::printf("%.3f %.3f %.3f %ld\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss);
	return 0;
}
