// SPDX-License-Identifier: GPL-2.0-only
// The floor of the replay benchmark: what replaying a scenario of battery
// changes cannot do without, and nothing else.  It reads the scenario a line
// at a time, splits the words, parses the times and the numbers, and for
// every battery change formats and writes the two log lines the module's
// watcher must write for it (the notification and the cycle count), with
// the same stamps as the simulator's log.  The replay's time over this
// program's is the ratio the benchmark reports.
//
//   qe_bench_floor_replay SCENARIO LOG
#include "floor_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxWords = 16;

int split(char *line, char **words)
{
	return qe::bench::split(line, words, kMaxWords);
}

using qe::bench::parse_long;

// "[%5lu.%06lu] " and the text, one line.
void write_line(FILE *out, std::int64_t ns, const char *text)
{
	std::fprintf(out, "[%5lu.%06lu] %s\n", static_cast<unsigned long>(ns / 1'000'000'000),
		     static_cast<unsigned long>(ns % 1'000'000'000 / 1000), text);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s SCENARIO LOG\n", argv[0]);
		return 2;
	}
	FILE *in = std::fopen(argv[1], "r");
	FILE *out = in ? std::fopen(argv[2], "w") : nullptr;
	if (!in || !out) {
		std::fprintf(stderr, "%s: %s\n", in ? argv[2] : argv[1], std::strerror(errno));
		return 1;
	}

	char *line = nullptr;
	size_t size = 0;
	std::int64_t now = 1'000'000'000;
	long cycle = -1;     // the battery's cycle count property
	long pre_cycle = -1; // the watcher's last reading
	long changes = 0;
	long line_no = 0;
	while (getline(&line, &size, in) > 0) {
		++line_no;
		if (char *hash = std::strchr(line, '#'))
			*hash = '\0';
		char *words[kMaxWords];
		int n = split(line, words);
		int w = 0;
		if (n > 0 && (words[0][0] == '+' || words[0][0] == '@')) {
			long seconds;
			if (!parse_long(words[0] + 1, &seconds)) {
				std::fprintf(stderr, "%s:%ld: bad time\n", argv[1], line_no);
				return 2;
			}
			now = (words[0][0] == '+' ? now : 0) + seconds * 1'000'000'000;
			w = 1;
		}
		if (n - w < 2 || std::strcmp(words[w + 1], "battery") != 0)
			continue;
		const bool change = std::strcmp(words[w], "change") == 0;
		if (!change && std::strcmp(words[w], "set") != 0)
			continue;
		for (int i = w + 2; i < n; ++i) {
			char *eq = std::strchr(words[i], '=');
			long value;
			if (!eq)
				continue;
			*eq = '\0';
			if (!parse_long(eq + 1, &value))
				continue; // a status name
			if (std::strcmp(words[i], "cycle_count") == 0)
				cycle = value;
		}
		if (!change)
			continue;
		char text[64];
		write_line(out, now, "Receive power supply change from [battery] ");
		std::snprintf(text, sizeof text, "pre_cycle:%ld cycle:%ld ", pre_cycle, cycle);
		write_line(out, now, text);
		pre_cycle = cycle;
		++changes;
	}
	std::free(line);
	std::fclose(in);
	if (std::fclose(out) != 0) {
		std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
		return 1;
	}
	std::fprintf(stderr, "%ld battery changes\n", changes);
	return 0;
}
