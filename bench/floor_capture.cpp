// SPDX-License-Identifier: GPL-2.0-only
// The floor of the importer benchmarks: what replaying a device capture
// cannot do without, and nothing else.  It reads the capture a line at a
// time, finds the health daemon's battery lines (or the udev blocks), splits
// and parses their fields, converts their times as an importer must (a
// kernel log's "[seconds.micros]", logcat's "MM-DD HH:MM:SS.mmm" through the
// calendar, a uevent header's "KERNEL[seconds.micros]"), and for every
// battery reading formats and writes the two log lines the module's watcher
// writes for it, as floor_replay.cpp does for a scenario.
//
//   qe_bench_floor_capture kmsg|logcat|udev CAPTURE LOG
#include "floor_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxWords = 32;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int split(char *line, char **words)
{
	return qe::bench::split(line, words, kMaxWords);
}

using qe::bench::parse_long;

// "SECONDS.MICROS" up to `close` into nanoseconds; -1 when it does not read.
std::int64_t seconds_ns(const char *p, char close)
{
	while (*p == ' ')
		++p;
	char *end;
	const long secs = std::strtol(p, &end, 10);
	if (end == p || *end != '.')
		return -1;
	const char *frac = end + 1;
	const long micros = std::strtol(frac, &end, 10);
	if (end - frac != 6 || *end != close)
		return -1;
	return secs * 1'000'000'000LL + micros * 1000LL;
}

// "MM-DD HH:MM:SS.mmm" into nanoseconds since 1 January; -1 when it does not read.
std::int64_t logcat_ns(const char *p)
{
	int mon, day, h, m, s, ms;
	if (std::sscanf(p, "%2d-%2d %2d:%2d:%2d.%3d", &mon, &day, &h, &m, &s, &ms) != 6 || mon < 1 || mon > 12 ||
	    day < 1 || day > kMonthDays[mon - 1])
		return -1;
	std::int64_t days = day - 1;
	for (int i = 0; i < mon - 1; ++i)
		days += kMonthDays[i];
	return ((days * 24 + h) * 3600 + m * 60 + s) * 1'000'000'000LL + ms * 1'000'000LL;
}

void write_line(FILE *out, std::int64_t ns, const char *text)
{
	std::fprintf(out, "[%5lu.%06lu] %s\n", static_cast<unsigned long>(ns / 1'000'000'000),
		     static_cast<unsigned long>(ns % 1'000'000'000 / 1000), text);
}

struct Reading {
	long level = -1, mv = -1, tenths = 0, st = -1, cycles = -1;
	bool chg = false;
};

// The fields of a battery line's words; false when a required one is missing.
bool parse_battery(char **words, int n, Reading *r)
{
	bool have_t = false, have_chg = false;
	for (int i = 0; i < n; ++i) {
		char *eq = std::strchr(words[i], '=');
		if (!eq)
			continue;
		*eq = '\0';
		const char *key = words[i], *value = eq + 1;
		if (std::strcmp(key, "l") == 0) {
			if (!parse_long(value, &r->level))
				return false;
		} else if (std::strcmp(key, "v") == 0) {
			if (!parse_long(value, &r->mv))
				return false;
		} else if (std::strcmp(key, "st") == 0) {
			if (!parse_long(value, &r->st))
				return false;
		} else if (std::strcmp(key, "cc") == 0) {
			if (!parse_long(value, &r->cycles))
				return false;
		} else if (std::strcmp(key, "t") == 0) {
			char *end;
			const bool negative = *value == '-';
			const long whole = std::strtol(value, &end, 10);
			if (end == value || end[0] != '.' || end[1] < '0' || end[1] > '9' || end[2])
				return false;
			r->tenths = whole * 10 + (negative ? -(end[1] - '0') : end[1] - '0');
			have_t = true;
		} else if (std::strcmp(key, "chg") == 0) {
			r->chg = *value != '\0';
			have_chg = true;
			break;
		}
	}
	return r->level >= 0 && r->mv >= 0 && have_t && r->st >= 1 && have_chg;
}

} // namespace

int main(int argc, char **argv)
{
	const bool kmsg = argc == 4 && std::strcmp(argv[1], "kmsg") == 0;
	const bool logcat = argc == 4 && std::strcmp(argv[1], "logcat") == 0;
	const bool udev = argc == 4 && std::strcmp(argv[1], "udev") == 0;
	if (!kmsg && !logcat && !udev) {
		std::fprintf(stderr, "usage: %s kmsg|logcat|udev CAPTURE LOG\n", argv[0]);
		return 2;
	}
	FILE *in = std::fopen(argv[2], "r");
	FILE *out = in ? std::fopen(argv[3], "w") : nullptr;
	if (!in || !out) {
		std::fprintf(stderr, "%s: %s\n", in ? argv[3] : argv[2], std::strerror(errno));
		return 1;
	}

	char *line = nullptr;
	size_t size = 0;
	long pre_cycle = -1, readings = 0;
	// A udev block: its time and supply, and the battery's cycle count.
	std::int64_t block_ns = -1;
	bool block_battery = false;
	long cycle = -1;
	const auto reading = [&](std::int64_t ns, long cycles) {
		char text[64];
		write_line(out, ns, "Receive power supply change from [battery] ");
		std::snprintf(text, sizeof text, "pre_cycle:%ld cycle:%ld ", pre_cycle, cycles);
		write_line(out, ns, text);
		pre_cycle = cycles;
		++readings;
	};
	ssize_t len;
	while ((len = getline(&line, &size, in)) > 0) {
		if (udev) {
			if (line[0] == '\n') {
				if (block_ns >= 0 && block_battery)
					reading(block_ns, cycle);
				block_ns = -1;
				block_battery = false;
			} else if (std::strncmp(line, "KERNEL[", 7) == 0) {
				block_ns = seconds_ns(line + 7, ']');
			} else if (char *eq = std::strchr(line, '=')) {
				*eq = '\0';
				char *value = eq + 1;
				value[std::strcspn(value, "\r\n")] = '\0';
				long v;
				if (std::strcmp(line, "POWER_SUPPLY_NAME") == 0)
					block_battery = std::strcmp(value, "battery") == 0;
				else if (std::strcmp(line, "POWER_SUPPLY_CYCLE_COUNT") == 0 && parse_long(value, &v))
					cycle = v;
				else if (std::strncmp(line, "POWER_SUPPLY_", 13) == 0 &&
					 std::strcmp(line, "POWER_SUPPLY_STATUS") != 0)
					parse_long(value, &v); // the other integer properties
			}
			continue;
		}
		char *body = std::strstr(line, "healthd");
		body = body ? std::strstr(body, " battery ") : nullptr;
		if (!body)
			continue;
		std::int64_t ns;
		if (kmsg) {
			const char *open = std::strchr(line, '[');
			ns = open && open < body ? seconds_ns(open + 1, ']') : -1;
		} else {
			ns = logcat_ns(line);
		}
		char *words[kMaxWords];
		const int n = split(body + 9, words);
		Reading r;
		if (ns < 0 || !parse_battery(words, n, &r))
			continue;
		reading(ns, r.cycles);
	}
	std::free(line);
	std::fclose(in);
	if (std::fclose(out) != 0) {
		std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
		return 1;
	}
	std::fprintf(stderr, "%ld battery readings\n", readings);
	return 0;
}
