// SPDX-License-Identifier: GPL-2.0-only
// Lines as every reader takes them: an input read from its descriptor is
// scanned a buffer at a time, any other stream a byte at a time, and both
// must give the same lines, line numbers and overlong lines, wherever a line
// falls against the 64 KiB reads.
#include <sim/replay/fd_input.h>
#include <sim/replay/input_lines.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qe::sim {
namespace {

constexpr std::size_t kRead = 64 * 1024; // FdInput's read size

// What a reader of `in` saw: each line or "<overlong N>", then the error
// that ended it, if any.
std::vector<std::string> read_all(std::istream &in, bool take_overlong)
{
	std::vector<std::string> seen;
	InputLines lines(in, "input");
	if (take_overlong)
		lines.on_overlong([&](std::size_t line, const std::string &) {
			seen.push_back("<overlong " + std::to_string(line) + ">");
		});
	try {
		while (lines.pull())
			seen.push_back(std::to_string(lines.line_no()) + ":" + std::string(lines.line()));
	} catch (const InputError &e) {
		seen.push_back(std::string("error ") + e.what());
	}
	return seen;
}

std::vector<std::string> read_file(const std::string &bytes, bool take_overlong)
{
	char path[] = "/tmp/qe-line-input-XXXXXX";
	const int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	close(fd);
	std::ofstream(path, std::ios::binary) << bytes;
	FdInput input;
	input.open(path);
	auto seen = read_all(input.stream(), take_overlong);
	std::remove(path);
	return seen;
}

TEST(LineInput, DescriptorAndStreamReadTheSameLines)
{
	const std::string big(kMaxLineBytes, 'x');
	struct Case {
		const char *name;
		std::string bytes;
	};
	const Case cases[] = {
		{"plain, CRLF, a lone CR inside, empty lines", "a b\r\nc\rd\n\n\r\nlast"},
		{"no line end at the end", "one\ntwo"},
		{"a line across the first read", std::string(kRead - 3, 'a') + "\nbbbbbb\ncc\n"},
		{"a CRLF split by the read", std::string(kRead - 1, 'a') + "\r\nb\n"},
		{"a line end as the read's last byte", std::string(kRead - 1, 'a') + "\nb"},
		{"the longest line, with CRLF", big + "\r\nnext\n"},
		{"the longest line, last, without a line end", "first\n" + big},
		{"one byte too long", big + "y\nnext\n"},
		{"far too long, then a line", "a\n" + big + big + "\nafter\n"},
		{"far too long, without a line end", big + big},
		{"a BOM on the first line", "\xEF\xBB\xBFset usb online=1\n"},
	};
	for (const Case &c : cases) {
		for (const bool take_overlong : {false, true}) {
			std::istringstream stream(c.bytes);
			const auto expected = read_all(stream, take_overlong);
			EXPECT_EQ(read_file(c.bytes, take_overlong), expected)
				<< c.name << (take_overlong ? ", overlong lines taken" : "");
		}
	}
	// The stream's reading itself, for the cases that decide it.
	std::istringstream crlf("a b\r\nc\rd\n\n\r\nlast");
	EXPECT_EQ(read_all(crlf, false), (std::vector<std::string>{"1:a b", "2:c\rd", "3:", "4:", "5:last"}));
	std::istringstream longest("first\n" + big + "y\nafter\n");
	EXPECT_EQ(read_all(longest, true), (std::vector<std::string>{"1:first", "<overlong 2>", "3:after"}));
}

} // namespace
} // namespace qe::sim
