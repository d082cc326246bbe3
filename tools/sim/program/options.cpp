// The qe-smart-chg-sim command line (see options.h).
#include <sim/program/options.h>

#include <sim/program/outcome.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace qe::sim {

const char *const kUsage = "usage: qe-smart-chg-sim [options] [SCENARIO|-]\n"
			   "       qe-smart-chg-sim [options] --udev|--healthd CAPTURE [CAPTURE|DIR...]\n"
			   "\n"
			   "Replays a scenario or device captures on the qe_smart_chg module, and prints\n"
			   "what the module logs and which records it uploads.\n"
			   "\n"
			   "Inputs (each read once, as it arrives: a file, a FIFO, <(...), or -):\n"
			   "  SCENARIO          a scenario file; - reads it from standard input; without\n"
			   "                    one the built-in demo runs\n"
			   "  --udev FILE       a udevadm monitor capture, uevent dump or logcat uevent maps\n"
			   "  --healthd FILE    the health daemon's battery lines of a kernel log,\n"
			   "                    last_kmsg or logcat; - is standard input\n"
			   "  CAPTURE... DIR... after --udev or --healthd, more captures; a directory\n"
			   "                    stands for its regular files (sorted, hidden ones skipped).\n"
			   "                    Several captures run at once, each on a fresh load of its\n"
			   "                    own, with a table of them on standard output\n"
			   "  --world FILE      set, remove, bm, charger and kaev lines run before a\n"
			   "                    capture; replaces the default world (primary_chg offline,\n"
			   "                    bms at 25.0 C, the gauge at 0, charging enabled)\n"
			   "  --map OLD=NEW     rename a supply of the capture (repeatable)\n"
			   "\n"
			   "Outputs (FILE may hold {name}: the input's file name without its directory\n"
			   "and last extension; with several captures each output needs {name}, and\n"
			   "one not given is not written):\n"
			   "  --log FILE        the kernel log (default: standard output)\n"
			   "  --records FILE    the uploaded records, JSON Lines (default: standard\n"
			   "                    error); - is standard output (with --log FILE)\n"
			   "  --plot FILE       an SVG picture of the run (temperature, charger, events)\n"
			   "  --raw             start each log line with its level, as dmesg -r\n"
			   "  --summary         the per-event table, lines read and device time, on\n"
			   "                    standard error at the end (the default without --log\n"
			   "                    and --records)\n"
			   "\n"
			   "Running:\n"
			   "  --strict          a damaged capture line is an error, not skipped with a\n"
			   "                    warning (scenarios and --world are always strict)\n"
			   "  --jobs N          with several captures, at most N at once (default: the\n"
			   "                    number of online CPUs)\n"
			   "  --progress-period SECONDS\n"
			   "                    how often the progress line on a terminal's standard\n"
			   "                    error is redrawn while the outputs go to files (default\n"
			   "                    0.25; 0: at every step)\n"
			   "  -h, --help        show this text\n"
			   "  --version         show the version\n"
			   "\n"
			   "Each option that takes a file may be given once; an output that is also an\n"
			   "input, or another output, is refused.  Ctrl-C stops between steps: the\n"
			   "module is unloaded and what ran is written and summarised.\n"
			   "\n"
			   "Exit status: 0 done, 2 bad scenario, capture or options, 1 other failure,\n"
			   "130 interrupted.\n";

Options parse_options(int argc, char **argv)
{
	Options o;
	bool have_scenario = false;
	bool have_jobs = false, have_period = false;
	bool only_operands = false; // after "--"
	const auto operand = [&](const std::string &arg) {
		if (o.capture()) {
			if (arg.empty())
				throw usage_error("an empty capture file name");
			o.captures.push_back(arg);
			return;
		}
		if (have_scenario)
			throw usage_error("more than one scenario given");
		o.scenario = arg;
		have_scenario = true;
	};
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		if (only_operands) {
			operand(arg);
			continue;
		}
		std::string value;
		bool inline_value = false;
		if (arg.starts_with("--")) {
			const std::size_t eq = arg.find('=');
			if (eq != std::string::npos) {
				value = arg.substr(eq + 1);
				arg = arg.substr(0, eq);
				inline_value = true;
			}
		}
		auto take_value = [&]() -> std::string {
			if (inline_value)
				return value;
			if (i + 1 >= argc)
				throw usage_error(arg + " needs a value");
			return argv[++i];
		};
		// A file name: an empty one would silently mean "none given".
		auto take_file = [&]() -> std::string {
			std::string file = take_value();
			if (file.empty())
				throw usage_error(arg + " needs a file name, not an empty one");
			return file;
		};
		// A single-valued option: given twice is an error, not the last one wins.
		auto take_once = [&](std::string &slot) {
			if (!slot.empty())
				throw usage_error(arg + " given twice");
			slot = take_file();
		};
		auto no_value = [&]() {
			if (inline_value)
				throw usage_error(arg + " takes no value");
		};
		if (arg == "--udev" || arg == "--healthd") {
			const Importer importer = arg == "--udev" ? Importer::kUdev : Importer::kHealthd;
			if (o.capture() && o.importer != importer)
				throw usage_error("--udev and --healthd cannot be used together");
			if (o.capture())
				throw usage_error(arg + " given twice");
			const std::string file = take_file();
			o.importer = importer;
			o.captures.push_back(file);
		} else if (arg == "--world") {
			take_once(o.world);
		} else if (arg == "--map") {
			const std::string rename = take_value();
			if (has_control_char(rename))
				throw usage_error("bad --map " + quote(rename) +
						  ": a supply name holds a control character");
			if (!o.map.add(rename))
				throw usage_error("bad --map " + quote(rename) + ": want OLD=NEW");
			o.any_map = true;
		} else if (arg == "--log") {
			take_once(o.log);
		} else if (arg == "--records") {
			take_once(o.records);
		} else if (arg == "--plot") {
			take_once(o.plot);
		} else if (arg == "--raw") {
			no_value();
			o.raw = true;
		} else if (arg == "--summary") {
			no_value();
			o.summary = true;
		} else if (arg == "--strict") {
			no_value();
			o.strict = true;
		} else if (arg == "--jobs") {
			if (have_jobs)
				throw usage_error("--jobs given twice");
			const std::string text = take_value();
			std::string_view rest = text;
			const auto n = take_unsigned(&rest, 4096);
			if (!n || !rest.empty() || *n == 0)
				throw usage_error("bad --jobs " + quote(text) + ": want a whole number from 1 to 4096");
			o.jobs = static_cast<unsigned>(*n);
			have_jobs = true;
		} else if (arg == "--progress-period") {
			if (have_period)
				throw usage_error("--progress-period given twice");
			const std::string text = take_value();
			const auto period = parse_duration(text, nullptr);
			if (!period)
				throw usage_error("bad --progress-period " + quote(text) +
						  ": want seconds, e.g. 0.25 or 250ms (0: at every step)");
			o.progress_period = *period;
			have_period = true;
		} else if (arg == "--help" || arg == "-h") {
			o.help = true;
		} else if (arg == "--version") {
			o.version = true;
		} else if (arg == "--") {
			only_operands = true;
		} else if (arg.size() > 1 && arg[0] == '-') {
			throw usage_error("unknown option " + quote(arg));
		} else {
			operand(arg);
		}
	}
	if (have_scenario && o.scenario.empty())
		throw usage_error("an empty scenario file name (the demo runs when none is given)");
	if (o.help || o.version)
		return o;
	if (o.capture() && have_scenario)
		throw usage_error("a scenario and a capture cannot be replayed together");
	if (!o.capture() && !o.world.empty())
		throw usage_error("--world needs --udev or --healthd");
	if (!o.capture() && o.any_map)
		throw usage_error("--map needs --udev or --healthd");
	const bool stdin_capture = std::find(o.captures.begin(), o.captures.end(), "-") != o.captures.end();
	if (stdin_capture && o.captures.size() > 1)
		throw usage_error("standard input ('-') cannot be one of several captures");
	// "-" as an output is standard output, where the log goes by default.
	for (const auto &[option, path] : {std::pair{"--records", &o.records}, std::pair{"--plot", &o.plot}})
		if (*path == "-" && (o.log.empty() || o.log == "-"))
			throw usage_error(std::string(option) + " - needs --log FILE: the log goes to standard output");
	if (o.records == "-" && o.plot == "-")
		throw usage_error("--records - and --plot - cannot both be standard output");
	if (o.world == "-" && stdin_capture)
		throw usage_error("standard input ('-') can be read once only: for the capture or for --world");
	return o;
}

} // namespace qe::sim
