// SPDX-License-Identifier: GPL-2.0-only
// The physical bound of a text-in, text-out tool here: reading its input
// and writing as many bytes as its outputs through the page cache, in large
// blocks, with no work on either (what cat into a file of that size costs).
// bench/run.sh times it beside each path and its floor.
//
//   qe_bench_page_cache INPUT OUTPUT BYTES
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 1 << 20;

bool write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		const ssize_t w = ::write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	char *end = nullptr;
	const long long bytes = argc == 4 ? std::strtoll(argv[3], &end, 10) : -1;
	if (argc != 4 || *end || bytes < 0) {
		std::fprintf(stderr, "usage: %s INPUT OUTPUT BYTES\n", argv[0]);
		return 2;
	}
	const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
	const int out = in < 0 ? -1 : ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (in < 0 || out < 0) {
		std::fprintf(stderr, "%s: %s\n", in < 0 ? argv[1] : argv[2], std::strerror(errno));
		return 1;
	}
	char *buf = static_cast<char *>(std::malloc(kBlock));
	std::memset(buf, '\n', kBlock);
	ssize_t got;
	long long read_bytes = 0;
	while ((got = ::read(in, buf, kBlock)) != 0) {
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
			return 1;
		}
		read_bytes += got;
	}
	// The output: the input's last block, over and over.
	for (long long left = bytes; left > 0;) {
		const size_t n = left < static_cast<long long>(kBlock) ? static_cast<size_t>(left) : kBlock;
		if (!write_all(out, buf, n)) {
			std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
			return 1;
		}
		left -= static_cast<long long>(n);
	}
	std::free(buf);
	::close(in);
	if (::close(out) != 0) {
		std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
		return 1;
	}
	std::fprintf(stderr, "%lld bytes read, %lld written\n", read_bytes, bytes);
	return 0;
}
