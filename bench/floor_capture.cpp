// SPDX-License-Identifier: GPL-2.0-only
// The floor of the importer benchmarks: the least work that writes the same
// log and the same records as the simulator replaying a device capture.  It
// reads the capture in large blocks and parses each line in place: the
// health daemon's battery lines of a kernel log ("[seconds.micros]") or of
// logcat ("MM-DD HH:MM:SS.mmm", through the calendar, from the first line's
// time), or the blocks of a udev monitor ("KERNEL[seconds.micros]" and the
// POWER_SUPPLY_ properties).  Each reading becomes the supply changes the
// importer makes of it, on the module's rules on plain variables
// (floor_module.h), in the world the simulator assumes for a capture (the
// charger unplugged and discharging, the board at 25.0 degC, the gauge at
// 0, the charger device enabled).  It knows the captures of
// qe_bench_gen_capture: a line it cannot read is an error, not a skip.
//
//   qe_bench_floor_capture kmsg|logcat|udev CAPTURE LOG RECORDS
#include "floor_module.h"
#include "floor_text.h"

namespace {

using qe::bench::Module;
using qe::bench::Out;
using qe::bench::read_lines;

constexpr int kMaxWords = 32;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t kFirstTime = 1'000'000'000; // a logcat capture's first line

enum class Form { kKmsg, kLogcat, kUdev };

// Digits at p, at most max of them, into *value; the first byte after them.
const char *digits(const char *p, long *value, int max = 18)
{
	long v = 0;
	int n = 0;
	while (n < max && *p >= '0' && *p <= '9') {
		v = v * 10 + (*p++ - '0');
		++n;
	}
	*value = v;
	return n ? p : nullptr;
}

// "SECONDS.MICROS" then `close` into nanoseconds; -1 when it does not read.
std::int64_t seconds_ns(const char *p, char close)
{
	while (*p == ' ')
		++p;
	long secs, micros;
	p = digits(p, &secs);
	if (!p || *p != '.')
		return -1;
	const char *frac = p + 1;
	p = digits(frac, &micros, 6);
	if (!p || p - frac != 6 || *p != close)
		return -1;
	return secs * 1'000'000'000LL + micros * 1000LL;
}

// "MM-DD HH:MM:SS.mmm" into nanoseconds since 1 January; -1 when it does not read.
std::int64_t logcat_ns(const char *p)
{
	long f[6];
	static constexpr char kAfter[6] = {'-', ' ', ':', ':', '.', ' '};
	for (int i = 0; i < 6; ++i) {
		p = digits(p, &f[i], i == 5 ? 3 : 2);
		if (!p || *p++ != kAfter[i])
			return -1;
	}
	const long mon = f[0], day = f[1];
	if (mon < 1 || mon > 12 || day < 1 || day > kMonthDays[mon - 1])
		return -1;
	std::int64_t days = day - 1;
	for (int i = 0; i < mon - 1; ++i)
		days += kMonthDays[i];
	return ((days * 24 + f[2]) * 3600 + f[3] * 60 + f[4]) * 1'000'000'000LL + f[5] * 1'000'000LL;
}

int status_of(const char *name)
{
	static constexpr const char *kNames[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};
	for (int i = 0; i < 5; ++i)
		if (std::strcmp(name, kNames[i]) == 0)
			return i;
	return -1;
}

class Capture {
public:
	Capture(Form form, const char *path, Out &log, Out &records) : form_(form), path_(path), m_(log, records)
	{
		// The world the simulator assumes for a capture.
		m_.chg_status = qe::bench::kDischarging;
		m_.have_chg_status = true;
		m_.bms_temp = 250;
		m_.have_bms_temp = true;
		m_.raw_soc = 0;
		m_.have_bm = true;
	}

	bool line(char *text)
	{
		++line_no_;
		return form_ == Form::kUdev ? udev_line(text) : healthd_line(text);
	}

	bool finish()
	{
		if (form_ == Form::kUdev && block_ns_ >= 0 && !block_end())
			return false;
		if (!loaded_)
			return error("no reading");
		return m_.unload() || error("output");
	}
	long readings() const { return readings_; }

private:
	bool error(const char *what)
	{
		std::fprintf(stderr, "%s:%ld: %s\n", path_, line_no_, what);
		return false;
	}

	bool at(std::int64_t ns)
	{
		m_.set_time(ns);
		if (!loaded_) {
			loaded_ = true;
			return m_.load(false) || error("output");
		}
		return true;
	}

	bool healthd_line(char *text)
	{
		char *body = std::strstr(text, "healthd");
		body = body ? std::strstr(body, " battery ") : nullptr;
		if (!body)
			return error("not a health daemon battery line");
		std::int64_t ns;
		if (form_ == Form::kKmsg) {
			const char *open = std::strchr(text, '[');
			ns = open && open < body ? seconds_ns(open + 1, ']') : -1;
		} else {
			ns = logcat_ns(text);
			if (ns >= 0) {
				if (first_ns_ < 0)
					first_ns_ = ns;
				ns = ns - first_ns_ + kFirstTime;
			}
		}
		if (ns < 0)
			return error("bad time");
		char *words[kMaxWords];
		const int n = qe::bench::split(body + 9, words, kMaxWords);
		long level = -1, mv = -1, st = -1, cycles = -1, tenths = 0;
		bool have_t = false, have_chg = false, chg = false;
		for (int i = 0; i < n && !have_chg; ++i) {
			char *eq = std::strchr(words[i], '=');
			if (!eq)
				continue;
			*eq = '\0';
			const char *key = words[i], *value = eq + 1;
			if (key[0] && key[1] == '\0' && (key[0] == 'l' || key[0] == 'v' || key[0] == 't')) {
				const bool negative = *value == '-';
				long v;
				const char *end = digits(value + negative, &v);
				if (!end)
					return error("bad number");
				if (key[0] == 't') {
					if (end[0] != '.' || end[1] < '0' || end[1] > '9' || end[2])
						return error("bad t=");
					tenths = v * 10 + (end[1] - '0');
					tenths = negative ? -tenths : tenths;
					have_t = true;
				} else if (*end) {
					return error("bad number");
				} else {
					(key[0] == 'l' ? level : mv) = negative ? -v : v;
				}
			} else if (std::strcmp(key, "st") == 0 || std::strcmp(key, "cc") == 0) {
				long v;
				if (!qe::bench::parse_long(value, &v))
					return error("bad number");
				(key[0] == 's' ? st : cycles) = v;
			} else if (std::strcmp(key, "chg") == 0) {
				chg = *value != '\0';
				have_chg = true;
			}
		}
		if (level < 0 || mv < 0 || !have_t || st < 1 || !have_chg || cycles < 0)
			return error("a battery line the floor does not take");
		if (!at(ns))
			return false;
		++readings_;
		// The importer's steps: the charger's supply set, "usb" changed
		// when the charger came or went, then the battery changed.
		m_.chg_status = chg ? static_cast<int>(st - 1) : qe::bench::kDischarging;
		if (chg != present_) {
			present_ = chg;
			if (!m_.charger_changed(QE_DFS_PSY_USB, chg))
				return error("output");
		}
		Module::Battery &b = m_.battery;
		b.capacity = static_cast<int>(level);
		b.voltage = static_cast<int>(mv * 1000);
		b.temp = static_cast<int>(tenths);
		b.status = static_cast<int>(st - 1);
		b.cycles = static_cast<int>(cycles);
		b.have_capacity = b.have_voltage = b.have_temp = b.have_status = b.have_cycles = true;
		return m_.battery_changed() || error(m_.missing() ? m_.missing() : "output");
	}

	// A block's end: its supply's change.
	bool block_end()
	{
		const std::int64_t ns = block_ns_;
		block_ns_ = -1;
		if (!at(ns))
			return false;
		++readings_;
		if (std::strcmp(block_name_, QE_DFS_PSY_BATTERY) == 0)
			return m_.battery_changed() || error(m_.missing() ? m_.missing() : "output");
		if (std::strcmp(block_name_, QE_DFS_PSY_USB) == 0) {
			if (!usb_have_online_)
				return error("usb without POWER_SUPPLY_ONLINE");
			return m_.charger_changed(QE_DFS_PSY_USB, usb_online_) || error("output");
		}
		return error("a supply the floor does not know");
	}

	bool udev_line(char *text)
	{
		if (text[0] == '\0')
			return block_ns_ < 0 || block_end();
		if (std::strncmp(text, "KERNEL[", 7) == 0) {
			block_ns_ = seconds_ns(text + 7, ']');
			block_name_[0] = '\0';
			return block_ns_ >= 0 || error("bad time");
		}
		if (std::strncmp(text, "POWER_SUPPLY_", 13) != 0)
			return true; // ACTION=, DEVPATH=, SUBSYSTEM=, SEQNUM=
		char *key = text + 13;
		char *eq = std::strchr(key, '=');
		if (!eq || block_ns_ < 0)
			return error("a property outside a block");
		*eq = '\0';
		const char *value = eq + 1;
		if (std::strcmp(key, "NAME") == 0) {
			std::snprintf(block_name_, sizeof block_name_, "%s", value);
			return true;
		}
		Module::Battery &b = m_.battery;
		const bool battery = std::strcmp(block_name_, QE_DFS_PSY_BATTERY) == 0;
		if (std::strcmp(key, "STATUS") == 0) {
			const int st = status_of(value);
			if (st < 0 || !battery)
				return error("bad status");
			b.status = st;
			b.have_status = true;
			return true;
		}
		long v;
		if (!qe::bench::parse_long(value, &v))
			return error("bad number");
		const int iv = static_cast<int>(v);
		if (!battery && std::strcmp(key, "ONLINE") == 0) {
			usb_online_ = iv != 0;
			usb_have_online_ = true;
		} else if (battery && std::strcmp(key, "CAPACITY") == 0) {
			b.capacity = iv;
			b.have_capacity = true;
		} else if (battery && std::strcmp(key, "TEMP") == 0) {
			b.temp = iv;
			b.have_temp = true;
		} else if (battery && std::strcmp(key, "VOLTAGE_NOW") == 0) {
			b.voltage = iv;
			b.have_voltage = true;
		} else if (battery && std::strcmp(key, "CYCLE_COUNT") == 0) {
			b.cycles = iv;
			b.have_cycles = true;
		} else {
			return error("a property the floor does not know");
		}
		return true;
	}

	Form form_;
	const char *path_;
	Module m_;
	long line_no_ = 0, readings_ = 0;
	bool loaded_ = false, present_ = false;
	std::int64_t first_ns_ = -1;
	std::int64_t block_ns_ = -1;
	char block_name_[64] = "";
	bool usb_online_ = false, usb_have_online_ = false;
};

} // namespace

int main(int argc, char **argv)
{
	const Form form = argc != 5				? Form::kUdev
			  : std::strcmp(argv[1], "kmsg") == 0	? Form::kKmsg
			  : std::strcmp(argv[1], "logcat") == 0 ? Form::kLogcat
								: Form::kUdev;
	if (argc != 5 || (form == Form::kUdev && std::strcmp(argv[1], "udev") != 0)) {
		std::fprintf(stderr, "usage: %s kmsg|logcat|udev CAPTURE LOG RECORDS\n", argv[0]);
		return 2;
	}
	const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
	Out log(argv[3]);
	Out records(argv[4]);
	if (in < 0 || !log.ok() || !records.ok()) {
		std::fprintf(stderr, "%s: %s\n",
			     in < 0	 ? argv[2]
			     : !log.ok() ? argv[3]
					 : argv[4],
			     std::strerror(errno));
		return 1;
	}
	Capture capture(form, argv[2], log, records);

	if (!read_lines(in, argv[2], [&](char *text) { return capture.line(text); }))
		return 1;
	::close(in);
	if (!capture.finish())
		return 1;
	if (!log.close() || !records.close()) {
		std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
		return 1;
	}
	std::fprintf(stderr, "%ld readings\n", capture.readings());
	return 0;
}
