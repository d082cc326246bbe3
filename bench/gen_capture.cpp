// SPDX-License-Identifier: GPL-2.0-only
// Device captures for the importer benchmarks: N battery readings of a
// phone in use as the health daemon logs them in a kernel log ("kmsg") or in
// logcat's threadtime form ("logcat"), or as "udevadm monitor --property"
// prints the battery's uevents ("udev"), written to standard output.  The
// temperature walks over the watcher's thresholds and the charger comes and
// goes about every thousand readings, as in gen_trace.cpp ("udev-supplies":
// each event is a supply of its own, for the importer's cost in the number
// of supplies); the same
// arguments always give the same file.  START (seconds, default 10) is the
// first reading's kernel time, so that captures made one after another can
// be joined into one that never goes back in time.
//
//   qe_bench_gen_capture kmsg|logcat|udev|udev-supplies N [START] > capture.txt
#include "bench_rng.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using qe::bench::Rng;

enum class Form { kKmsg, kLogcat, kUdev, kUdevSupplies };

// Month lengths of a year without a 29 February.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// "MM-DD HH:MM:SS.mmm" of `ms` milliseconds after 1 March 00:00.
void logcat_time(char *out, std::size_t size, std::int64_t ms)
{
	std::int64_t days = ms / 86'400'000;
	const std::int64_t in_day = ms % 86'400'000;
	int month = 2; // March
	while (days >= kMonthDays[month]) {
		days -= kMonthDays[month];
		month = (month + 1) % 12;
	}
	std::snprintf(out, size, "%02d-%02d %02d:%02d:%02d.%03d", month + 1, static_cast<int>(days) + 1,
		      static_cast<int>(in_day / 3'600'000), static_cast<int>(in_day / 60'000 % 60),
		      static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
}

} // namespace

int main(int argc, char **argv)
{
	Form form = Form::kKmsg;
	if (argc >= 2 && std::strcmp(argv[1], "logcat") == 0)
		form = Form::kLogcat;
	else if (argc >= 2 && std::strcmp(argv[1], "udev") == 0)
		form = Form::kUdev;
	else if (argc >= 2 && std::strcmp(argv[1], "udev-supplies") == 0)
		form = Form::kUdevSupplies;
	else if (argc < 2 || std::strcmp(argv[1], "kmsg") != 0)
		argc = 0;
	char *end = nullptr;
	const long long n = argc >= 3 ? std::strtoll(argv[2], &end, 10) : -1;
	const bool bad_n = argc < 3 || *end || n < 0;
	const long long start = argc == 4 ? std::strtoll(argv[3], &end, 10) : 10;
	if (bad_n || argc > 4 || (argc == 4 && (*end || start < 1))) {
		std::fprintf(stderr, "usage: %s kmsg|logcat|udev|udev-supplies N [START] > capture.txt\n", argv[0]);
		return 2;
	}

	Rng rng;
	std::int64_t us = start * 1'000'000;
	int temp = 250, dir = 1, capacity = 60, cycles = 1, seq = 1000;
	bool plugged = false;
	long long next_plug = 1000;
	for (long long i = 0; i < n; ++i) {
		if (i == next_plug) {
			plugged = !plugged;
			next_plug = i + rng.range(900, 1100);
			if (form == Form::kUdev)
				std::printf("KERNEL[%" PRId64 ".%06" PRId64
					    "] change   /devices/platform/charger/power_supply/usb "
					    "(power_supply)\nACTION=change\nDEVPATH=/devices/platform/charger/"
					    "power_supply/usb\n"
					    "SUBSYSTEM=power_supply\nPOWER_SUPPLY_NAME=usb\nPOWER_SUPPLY_ONLINE=%d\n"
					    "SEQNUM=%d\n\n",
					    us / 1'000'000, us % 1'000'000, plugged ? 1 : 0, seq++);
		}
		temp += dir * rng.range(1, 4);
		if (temp >= 600)
			dir = -1;
		else if (temp <= -30)
			dir = 1;
		if (rng.range(0, 49) == 0) {
			capacity += plugged ? 1 : -1;
			capacity = capacity < 5 ? 5 : capacity > 99 ? 99 : capacity;
		}
		if (rng.range(0, 399) == 0)
			++cycles;
		const int st = plugged ? (capacity >= 99 ? 5 : 2) : 3;
		const int mv = 3400 + capacity * 8;
		const char *chg = plugged ? "u" : "";
		const char *sign = temp < 0 ? "-" : "";
		const int mag = temp < 0 ? -temp : temp;
		switch (form) {
		case Form::kKmsg:
			std::printf("<12>[%5" PRId64 ".%06" PRId64
				    "] .(5)[503:health@2.1-serv]healthd: battery l=%d v=%d "
				    "t=%s%d.%d h=2 st=%d c=-100 fc=3000000 cc=%d chg=%s\n",
				    us / 1'000'000, us % 1'000'000, capacity, mv, sign, mag / 10, mag % 10, st, cycles,
				    chg);
			break;
		case Form::kLogcat: {
			char stamp[32];
			logcat_time(stamp, sizeof stamp, us / 1000);
			std::printf("%s  1122  1122 I healthd : battery l=%d v=%d t=%s%d.%d h=2 st=%d c=-100 "
				    "fc=3000000 cc=%d chg=%s\n",
				    stamp, capacity, mv, sign, mag / 10, mag % 10, st, cycles, chg);
			break;
		}
		case Form::kUdevSupplies: // each event a supply of its own
			std::printf("KERNEL[%" PRId64 ".%06" PRId64
				    "] change   /devices/platform/ps/power_supply/bat%lld "
				    "(power_supply)\nACTION=change\nSUBSYSTEM=power_supply\nPOWER_SUPPLY_NAME=bat%lld\n"
				    "POWER_SUPPLY_TEMP=%d\nPOWER_SUPPLY_CAPACITY=%d\nSEQNUM=%d\n\n",
				    us / 1'000'000, us % 1'000'000, i, i, temp, capacity, seq++);
			break;
		case Form::kUdev:
			std::printf("KERNEL[%" PRId64 ".%06" PRId64
				    "] change   /devices/platform/battery/power_supply/battery "
				    "(power_supply)\nACTION=change\nDEVPATH=/devices/platform/battery/power_supply/"
				    "battery\n"
				    "SUBSYSTEM=power_supply\nPOWER_SUPPLY_NAME=battery\nPOWER_SUPPLY_STATUS=%s\n"
				    "POWER_SUPPLY_CAPACITY=%d\nPOWER_SUPPLY_TEMP=%d\nPOWER_SUPPLY_VOLTAGE_NOW=%d\n"
				    "POWER_SUPPLY_CYCLE_COUNT=%d\nSEQNUM=%d\n\n",
				    us / 1'000'000, us % 1'000'000,
				    st == 2   ? "Charging"
				    : st == 5 ? "Full"
					      : "Discharging",
				    capacity, temp, mv * 1000, cycles, seq++);
			break;
		}
		us += rng.range(3'000'000, 9'000'000) + rng.range(0, 999'999);
	}
	return std::fflush(stdout) == 0 ? 0 : 1;
}
