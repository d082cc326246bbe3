// SPDX-License-Identifier: GPL-2.0-only
// Captures as they come on disk: gzip, a bug report's zip archive, UTF-16
// with a byte-order mark, each read from a file and from a pipe through the
// real importers to the same steps as the text itself; damaged archives,
// compressions not read and binary files refused; messages said of a whole
// capture; udev values out of range; the --map hint by the supply's type.
// The gzip and zip fixtures are made here, with zlib and libarchive.
#include <sim/import/healthd.h>
#include <sim/import/udev.h>
#include <sim/replay/capture_text.h>
#include <sim/replay/fd_input.h>
#include <sim/replay/text.h>

#include "sim_process.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qe::sim {
namespace {

using namespace std::string_literals;

// --- Fixtures -------------------------------------------------------------

// A logcat capture both importers read (the battery service's uevent maps
// for --udev, the health daemon's lines for --healthd), some 270 KiB: each
// decoding crosses several 64 KiB blocks.  Its notes hold characters of two,
// three and four bytes in UTF-8 (a pair of units in UTF-16).
std::string logcat_text()
{
	std::string text;
	for (int i = 0; i < 2400; ++i) {
		char stamp[32];
		std::snprintf(stamp, sizeof stamp, "01-02 %02d:%02d:%02d", 3 + i / 3600, i / 60 % 60, i % 60);
		text += std::string(stamp) + ".000   324   324 W healthd : battery l=" + std::to_string(20 + i % 80) +
			" v=3900 t=" + std::to_string(20 + i % 15) + ".0 h=2 st=" + std::to_string(1 + i % 3) +
			" chg=" + (i % 7 < 3 ? "u" : "") + "\n";
		text += std::string(stamp) + ".500 D/BatteryService(  884): uevent={POWER_SUPPLY_NAME=battery, " +
			"POWER_SUPPLY_TEMP=" + std::to_string(250 + i % 30) + "}\n";
		if (i % 10 == 0)
			text += std::string(stamp) + ".700 I/note    : température 25 °C, ¼ full 🔋\r\n";
	}
	return text;
}

// gzip's bytes of `text`, as one member.
std::string gzip(const std::string &text)
{
	z_stream zs{};
	EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
	std::string out(deflateBound(&zs, text.size()), '\0');
	zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
	zs.avail_in = static_cast<uInt>(text.size());
	zs.next_out = reinterpret_cast<Bytef *>(out.data());
	zs.avail_out = static_cast<uInt>(out.size());
	EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
	out.resize(zs.total_out);
	deflateEnd(&zs);
	return out;
}

struct Entry {
	std::string name;
	std::string data;
};

// A zip archive of `entries`, deflated (or stored).
std::string zip(const std::vector<Entry> &entries, bool stored = false)
{
	std::string out;
	archive *a = archive_write_new();
	archive_write_set_format_zip(a);
	if (stored)
		archive_write_set_options(a, "zip:compression=store");
	const auto write = [](archive *, void *to, const void *data, size_t n) -> la_ssize_t {
		static_cast<std::string *>(to)->append(static_cast<const char *>(data), n);
		return static_cast<la_ssize_t>(n);
	};
	EXPECT_EQ(archive_write_open(a, &out, nullptr, write, nullptr), ARCHIVE_OK);
	for (const Entry &e : entries) {
		archive_entry *entry = archive_entry_new();
		archive_entry_set_pathname(entry, e.name.c_str());
		archive_entry_set_filetype(entry, AE_IFREG);
		archive_entry_set_perm(entry, 0644);
		archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
		EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
		EXPECT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
		archive_entry_free(entry);
	}
	EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
	archive_write_free(a);
	return out;
}

// `text` (UTF-8) as UTF-16 with its byte-order mark.
std::string utf16(const std::string &text, bool big_endian)
{
	std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
	const auto unit = [&](unsigned u) {
		const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
		out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
	};
	for (std::size_t i = 0; i < text.size();) {
		const auto b = static_cast<unsigned char>(text[i]);
		const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
		unsigned cp = len == 1 ? b : b & (0x7F >> len);
		for (int k = 1; k < len; ++k)
			cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
		i += len;
		if (cp >= 0x10000) {
			unit(0xD800 + ((cp - 0x10000) >> 10));
			unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
		} else {
			unit(cp);
		}
	}
	return out;
}

std::string flipped(std::string bytes, std::size_t at)
{
	bytes.at(at) ^= 0x55;
	return bytes;
}

// --- Reading ----------------------------------------------------------------

enum class Importer { kUdev, kHealthd };

// What an importer made of a capture: its steps, warnings and the error
// that ended it, if any.
struct Replay {
	std::vector<std::string> steps;
	std::vector<std::string> warnings;
	std::string error;
	std::uint64_t lines = 0;
};

Replay replay(Importer importer, std::istream &in, const std::string &name)
{
	Replay r;
	Diagnostics diag(Strictness::kLenient, [&r](const std::string &line) { r.warnings.push_back(line); });
	std::unique_ptr<StepSource> source;
	if (importer == Importer::kUdev)
		source = std::make_unique<UdevSource>(in, name, SupplyMap{}, diag);
	else
		source = std::make_unique<HealthdSource>(in, name, SupplyMap{}, diag);
	try {
		Step step;
		while (source->next(step)) {
			std::string s =
				format_seconds(step.time_ns) + " " + step.supply + " @" + std::to_string(step.line);
			for (const PropValue &pv : step.props)
				s += std::string(" ") + prop_sysfs_name(pv.prop) + "=" +
				     (pv.value ? std::to_string(*pv.value) : "none");
			r.steps.push_back(std::move(s));
		}
	} catch (const InputError &e) {
		r.error = e.what();
	}
	r.lines = source->counts().lines_read;
	return r;
}

// The capture's bytes read as the program reads them: from a regular file,
// or from a pipe that a thread writes (the reader may stop early).
Replay replay_bytes(Importer importer, const std::string &bytes, bool from_pipe, std::string *name)
{
	if (!from_pipe) {
		char path[] = "/tmp/qe-capture-input-XXXXXX";
		const int fd = mkstemp(path);
		EXPECT_GE(fd, 0);
		EXPECT_TRUE(qe::test::write_all(fd, bytes));
		close(fd);
		*name = path;
		FdInput in;
		in.open(path);
		Replay r = replay(importer, in.stream(), path);
		std::remove(path);
		return r;
	}
	int fds[2];
	EXPECT_EQ(pipe(fds), 0);
	std::thread writer([&] {
		// A reader that refused the capture closes its end: the write
		// fails, it does not kill the test.
		sigset_t pipe_signal;
		sigemptyset(&pipe_signal);
		sigaddset(&pipe_signal, SIGPIPE);
		pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
		qe::test::write_all(fds[1], bytes);
		close(fds[1]);
	});
	*name = "/dev/fd/" + std::to_string(fds[0]);
	Replay r;
	{
		FdInput in;
		in.open(*name);
		close(fds[0]);
		r = replay(importer, in.stream(), *name);
	}
	writer.join();
	return r;
}

std::string with_name(std::string text, const std::string &name)
{
	for (std::size_t at; (at = text.find("CAP")) != std::string::npos;)
		text.replace(at, 3, name);
	return text;
}

// --- Decodings --------------------------------------------------------------

struct DecodeCase {
	const char *name;
	std::string bytes;
	std::string entry;	// the zip entry read, as messages name it
	std::string error;	// empty: replays as the text; else the error's start (CAP: the capture's name)
	std::string pipe_error; // from a pipe, when it differs: its start
	// From a pipe, damage found where it is, "CAP:LINE: " and this, after
	// the lines before it replayed.
	std::string pipe_damage;
	bool as_is = false; // the text is the bytes themselves, not the fixture's text
};

std::vector<DecodeCase> decode_cases(const std::string &text)
{
	const std::string gz = gzip(text);
	const std::string bug_report = zip({{"version.txt", "2.0"},
					    {"main_entry.txt", "bugreport-x.txt"},
					    {"FS/proc/version", "Linux version 5.10\n"},
					    {"bugreport-x.txt", text},
					    {"dumpstate_log.txt", "done\n"}});
	// The middle of the archive is the bug report's deflated text.
	const std::string damaged_zip = flipped(bug_report, bug_report.size() / 2);
	return {
		{"plain text", text, "", "", "", "", true},
		{"UTF-8 byte-order mark", "\xEF\xBB\xBF" + text, "", "", ""},
		{"UTF-16 LE", utf16(text, false), "", "", ""},
		{"UTF-16 BE", utf16(text, true), "", "", ""},
		{"gzip", gz, "", "", ""},
		{"gzip, two members", gzip(text.substr(0, 100000)) + gzip(text.substr(100000)), "", "", ""},
		{"gzip of UTF-16", gzip(utf16(text, false)), "", "", ""},
		{"zip: the bug report's entry among others", bug_report, "bugreport-x.txt", "", ""},
		{"zip, stored: the only .txt entry", zip({{"FS/x.bin", "\x01\x02"}, {"log.txt", text}}, true),
		 "log.txt", "", ""},
		// Damaged: from a file, refused before a line replays; from a
		// pipe, told where it is found.
		{"gzip with a bad CRC", flipped(gz, gz.size() - 6), "",
		 "qe-smart-chg-sim: CAP: damaged gzip data: incorrect data check", "",
		 "read error: damaged gzip data: incorrect data check"},
		{"gzip cut short", gz.substr(0, gz.size() / 2), "",
		 "qe-smart-chg-sim: CAP: damaged gzip data: truncated", "", "read error: damaged gzip data: truncated"},
		{"zip entry damaged", damaged_zip, "bugreport-x.txt",
		 "qe-smart-chg-sim: CAP:bugreport-x.txt: damaged zip entry: ", "", "read error: damaged zip entry: "},
		{"zip cut inside its first entry", bug_report.substr(0, 40), "",
		 "qe-smart-chg-sim: CAP: damaged zip archive: ", ""},
		{"zip without a text entry", zip({{"FS/x.bin", "\x01"}, {"version", "2"}}), "",
		 "qe-smart-chg-sim: CAP: no bugreport-*.txt entry and no other .txt entry in the zip archive; it holds "
		 "FS/x.bin, version",
		 ""},
		{"zip with two .txt entries", zip({{"a.txt", text}, {"b.txt", text}, {"c.bin", "x"}}), "",
		 "qe-smart-chg-sim: CAP: no bugreport-*.txt entry in the zip archive, and 2 other .txt entries to "
		 "choose "
		 "from; it holds a.txt, b.txt, c.bin",
		 ""},
		{"zip of a gzip", zip({{"bugreport-y.txt", gz}}), "bugreport-y.txt",
		 "qe-smart-chg-sim: CAP:bugreport-y.txt: not a text capture (gzip-compressed inside the zip entry)",
		 ""},
		// Not read: refused at once, not searched for battery lines.
		{"xz",
		 "\xFD\x37\x7A\x58\x5A\0\0\x04\xE6\xD6\xB4\x46"s + text, // "\xFD" "7zXZ\0", a stream header
		 "", "qe-smart-chg-sim: CAP: not a text capture (xz-compressed: decompress it first)", ""},
		{"bzip2", "BZh91AY&SY" + text, "",
		 "qe-smart-chg-sim: CAP: not a text capture (bzip2-compressed: decompress it first)", ""},
		{"zstd", "\x28\xB5\x2F\xFD" + text, "",
		 "qe-smart-chg-sim: CAP: not a text capture (zstd-compressed: decompress it first)", ""},
		{"UTF-32", "\xFF\xFE\0\0"s + text, "",
		 "qe-smart-chg-sim: CAP: not a text capture (UTF-32 text: convert it to UTF-8 first)", ""},
		{"UTF-16 without a byte-order mark", utf16(text, false).substr(2), "",
		 "qe-smart-chg-sim: CAP: not a text capture (", ""},
		{"binary", std::string(5000, '\x01') + text, "",
		 "qe-smart-chg-sim: CAP: not a text capture (5000 of its first 65536 bytes are NUL or control bytes)",
		 "qe-smart-chg-sim: CAP: not a text capture ("},
		// A last_kmsg's stray damaged bytes are text still.
		{"a few NUL bytes", std::string(30, '\0') + "\n" + text, "", "", "", "", true},
		// Empty: said of the file.
		{"empty", "", "", "qe-smart-chg-sim: CAP: the file is empty", ""},
		{"gzip of nothing", gzip(""), "", "qe-smart-chg-sim: CAP: the file is empty once decompressed", ""},
		{"zip of an empty bug report", zip({{"bugreport-z.txt", ""}}), "bugreport-z.txt",
		 "qe-smart-chg-sim: CAP:bugreport-z.txt: the entry is empty", ""},
	};
}

TEST(CaptureInput, EveryFormReadsAsItsText)
{
	const std::string text = logcat_text();
	for (const DecodeCase &c : decode_cases(text)) {
		for (const Importer importer : {Importer::kUdev, Importer::kHealthd}) {
			for (const bool from_pipe : {false, true}) {
				SCOPED_TRACE(std::string(c.name) +
					     (importer == Importer::kUdev ? ", udev" : ", healthd") +
					     (from_pipe ? ", from a pipe" : ", from a file"));
				std::string name;
				const Replay got = replay_bytes(importer, c.bytes, from_pipe, &name);
				const std::string shown = c.entry.empty() ? name : name + ":" + c.entry;
				if (c.error.empty()) {
					// The text itself, read without a decoding, as `shown`.
					std::istringstream plain(c.as_is ? c.bytes : text);
					const Replay want = replay(importer, plain, shown);
					EXPECT_EQ(got.error, want.error);
					EXPECT_EQ(got.steps, want.steps);
					EXPECT_EQ(got.warnings, want.warnings);
					EXPECT_EQ(got.lines, want.lines);
					EXPECT_GT(got.steps.size(), 2000u);
					continue;
				}
				if (from_pipe && !c.pipe_damage.empty()) {
					EXPECT_TRUE(got.error.starts_with(shown + ":")) << got.error;
					EXPECT_NE(got.error.find(": " + c.pipe_damage), std::string::npos) << got.error;
					continue;
				}
				const std::string error =
					with_name(from_pipe && !c.pipe_error.empty() ? c.pipe_error : c.error, name);
				EXPECT_TRUE(got.error.starts_with(error)) << got.error << "\nnot " << error;
				EXPECT_EQ(got.steps, std::vector<std::string>{}); // nothing replayed before it
			}
		}
	}
}

// A source that hands its bytes out `block` at a time, as a pipe may.
class Trickle : public ByteSource {
public:
	Trickle(std::string bytes, std::size_t block) : bytes_(std::move(bytes)), block_(block) {}
	std::span<char> next() override
	{
		const std::size_t n = std::min(block_, bytes_.size() - at_);
		const std::span<char> out(bytes_.data() + at_, n);
		at_ += n;
		return out;
	}

private:
	std::string bytes_;
	std::size_t block_;
	std::size_t at_ = 0;
};

// However the input's bytes come, one at a time or in odd pieces, the text
// is the same: a unit, a pair, a signature cut between two reads is read
// whole.
TEST(CaptureInput, TheTextDoesNotDependOnHowTheBytesArrive)
{
	const std::string text = logcat_text().substr(0, 30000);
	const std::pair<const char *, std::string> forms[] = {
		{"UTF-16 LE", utf16(text, false)},
		{"UTF-16 BE", utf16(text, true)},
		{"gzip of UTF-16", gzip(utf16(text, true))},
		{"zip", zip({{"notes.txt", "x"}, {"bugreport-x.txt", text}})},
	};
	for (const auto &[form, bytes] : forms) {
		for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{4093}}) {
			SCOPED_TRACE(std::string(form) + ", blocks of " + std::to_string(block));
			Trickle raw(bytes, block);
			// The first bytes as the descriptor's first read gathers them.
			std::string head;
			do {
				const std::span<char> more = raw.next();
				if (more.empty())
					break;
				head.append(more.data(), more.size());
			} while (head.size() < kSignatureBytes && needs_more_bytes(head));
			CaptureText t = capture_text(raw, {head.data(), head.size()}, "cap");
			ASSERT_FALSE(t.layers.empty()) << "read as it is";
			std::string got(t.first.data(), t.first.size());
			for (std::span<char> b; !(b = t.layers.back()->next()).empty();)
				got.append(b.data(), b.size());
			EXPECT_TRUE(got == text)
				<< got.size() << " bytes, not " << text.size() << ": " << excerpt(got.substr(0, 100));
		}
	}
	// A lone half of a pair, and an odd last byte, are U+FFFD.
	Trickle raw("\x3D\xD8"
		    "a\0\x3D"s,
		    1);
	std::string head = "\xFF\xFE";
	CaptureText t = capture_text(raw, {head.data(), head.size()}, "cap");
	ASSERT_FALSE(t.layers.empty()) << "read as it is";
	std::string got(t.first.data(), t.first.size());
	for (std::span<char> b; !(b = t.layers.back()->next()).empty();)
		got.append(b.data(), b.size());
	EXPECT_EQ(got, "\xEF\xBF\xBD"
		       "a\xEF\xBF\xBD");
}

// --- Messages ---------------------------------------------------------------

// What a capture holds nothing of is said of the whole capture, without a
// line number; what a line holds, at its line.
TEST(CaptureInput, WholeCaptureMessagesHaveNoLine)
{
	std::istringstream none("[    1.000000] init: starting\n[    2.000000] init: done\n");
	EXPECT_EQ(replay(Importer::kHealthd, none, "k.txt").error,
		  "k.txt: no battery line of the health daemon (\"healthd: battery l=...\") in the file (for a "
		  "udevadm monitor capture, uevent dump or uevent={...} map use --udev, and --map OLD=NEW to rename "
		  "its supplies)");
	std::istringstream empty("");
	EXPECT_EQ(replay(Importer::kUdev, empty, "e.txt").error, "qe-smart-chg-sim: e.txt: the file is empty");
	std::istringstream blank("\n");
	EXPECT_TRUE(replay(Importer::kUdev, blank, "b.txt").error.starts_with("b.txt: not a udevadm monitor capture"));
}

// A udev value that is an integer too large or too small for the property
// says so, not that it wants an integer.
TEST(CaptureInput, UdevIntegerOutOfRange)
{
	struct Case {
		std::string line;
		std::string why;
	};
	const std::string range = ": out of range for a 32-bit signed integer (-2147483648 to 2147483647)";
	const Case cases[] = {
		{"POWER_SUPPLY_CAPACITY=2147483648", "bad value '2147483648' for POWER_SUPPLY_CAPACITY" + range},
		{"POWER_SUPPLY_TEMP=-2147483649", "bad value '-2147483649' for POWER_SUPPLY_TEMP" + range},
		{"POWER_SUPPLY_VOLTAGE_NOW=+99999999999999999999999",
		 "bad value '+99999999999999999999999' for POWER_SUPPLY_VOLTAGE_NOW" + range},
		{"POWER_SUPPLY_STATUS=4294967297", "bad value '4294967297' for POWER_SUPPLY_STATUS" + range},
		{"POWER_SUPPLY_CAPACITY=12x",
		 "bad value '12x' for POWER_SUPPLY_CAPACITY: want a 32-bit signed integer"},
		{"POWER_SUPPLY_CAPACITY=-", "bad value '-' for POWER_SUPPLY_CAPACITY: want a 32-bit signed integer"},
	};
	for (const Case &c : cases) {
		std::istringstream in("KERNEL[1.0] change /d/power_supply/battery (power_supply)\n" + c.line +
				      "\n\nKERNEL[2.0] change /d/power_supply/battery (power_supply)\n"
				      "POWER_SUPPLY_CAPACITY=2147483647\n");
		const Replay r = replay(Importer::kUdev, in, "cap.txt");
		EXPECT_EQ(r.warnings, std::vector<std::string>{"cap.txt:2: skipped: " + c.why}) << c.line;
		EXPECT_EQ(r.steps, std::vector<std::string>{"2 s battery @4 capacity=2147483647"}) << c.line;
	}
}

// The rename suggested for a supply the module does not watch goes by the
// type the capture gave it (POWER_SUPPLY_TYPE), before its name: a USB
// supply named like a battery is a charger.
TEST(CaptureInput, MapHintByTheSupplysType)
{
	const auto block = [](const std::string &name, const std::string &type) {
		return "POWER_SUPPLY_NAME=" + name + "\n" + (type.empty() ? "" : "POWER_SUPPLY_TYPE=" + type + "\n") +
		       "POWER_SUPPLY_ONLINE=1\n\n";
	};
	struct Case {
		std::string capture;
		std::string rename;
	};
	const Case cases[] = {
		{block("BAT0", "USB"), "BAT0=usb"},
		{block("AC", "Mains") + block("axp_fg", "Battery"), "axp_fg=battery"},
		{block("pd_bat_port", "USB_PD") + block("z", ""), "pd_bat_port=usb"},
		{block("BAT0", ""), "BAT0=battery"}, // by its name, as before
		{block("wlc", "Wireless") + block("BAT1", ""), "BAT1=battery"},
		{block("wlc", "Wireless") + block("thing", "Unknown"), "wlc=usb"},
		{block("ups", "UPS"), "ups=battery"},
		// The type given in one of a supply's blocks holds for it.
		{block("BAT0", "USB") + block("BAT0", ""), "BAT0=usb"},
	};
	for (const Case &c : cases) {
		std::istringstream in(c.capture);
		const Replay r = replay(Importer::kUdev, in, "cap.txt");
		ASSERT_EQ(r.warnings.size(), 1u) << c.capture;
		EXPECT_TRUE(r.warnings[0].ends_with("(rename one with --map " + c.rename + ")"))
			<< r.warnings[0] << "\n"
			<< c.capture;
	}
}

} // namespace
} // namespace qe::sim
