// The qe-smart-chg-sim command line (see options.h): its table of options,
// from which the parser, --help and the man page's options section are made.
#include <sim/program/options.h>

#include <sim/program/option_table.h>
#include <sim/program/outcome.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace qe::sim {

namespace {

// What the parser knows besides the options.
struct Parse {
	Options o;
	bool have_scenario = false;

	void operand(const std::string &arg)
	{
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
	}
	void capture(Importer importer, const std::string &file)
	{
		o.importer = importer;
		o.captures.push_back(file);
	}
	void map(const std::string &rename)
	{
		if (has_control_char(rename))
			throw usage_error("bad --map " + quote(rename) + ": a supply name holds a control character");
		if (!o.map.add(rename))
			throw usage_error("bad --map " + quote(rename) + ": want OLD=NEW");
		o.any_map = true;
	}
	void jobs(const std::string &text)
	{
		std::string_view rest = text;
		const auto n = take_unsigned(&rest, 4096);
		if (!n || !rest.empty() || *n == 0)
			throw usage_error("bad --jobs " + quote(text) + ": want a whole number from 1 to 4096");
		o.jobs = static_cast<unsigned>(*n);
	}
	void progress_period(const std::string &text)
	{
		const auto period = parse_duration(text, nullptr);
		if (!period)
			throw usage_error("bad --progress-period " + quote(text) +
					  ": want seconds, e.g. 0.25 or 250ms (0: at every step)");
		o.progress_period = *period;
	}
};

enum Group { kInputs, kOutputs, kRunning };

constexpr const char *kHeadings[] = {
	"Inputs (each read once, as it arrives: a file, a FIFO, <(...), or -):\n",
	"Outputs (FILE may hold {name}: the input's file name without its directory\n"
	"and last extension; with several captures each output needs {name}, and\n"
	"one not given is not written):\n",
	"Running:\n",
};

// Every option, in the order --help and the man page list them.
const OptionSpec<Parse> kOptions[] = {
	{
		.name = "SCENARIO",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNote,
		.repeatable = true,
		.excludes = nullptr,
		.group = kInputs,
		.help = "a scenario file; - reads it from standard input; without\n"
			"one the built-in demo runs",
		.man = nullptr,
		.handle = nullptr,
	},
	{
		.name = "--udev",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = "--healthd",
		.group = kInputs,
		.help = "a udevadm monitor capture, uevent dump or logcat uevent maps",
		.man = "Replay a udev capture (see INPUTS).",
		.handle = [](Parse &p, const std::string &file) { p.capture(Importer::kUdev, file); },
	},
	{
		.name = "--healthd",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = "--udev",
		.group = kInputs,
		.help = "the health daemon's battery lines of a kernel log,\n"
			"last_kmsg or logcat; - is standard input",
		.man = "Replay the health daemon's battery lines (see INPUTS).",
		.handle = [](Parse &p, const std::string &file) { p.capture(Importer::kHealthd, file); },
	},
	{
		.name = "CAPTURE... DIR...",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNote,
		.repeatable = true,
		.excludes = nullptr,
		.group = kInputs,
		.help = "after --udev or --healthd, more captures; a directory\n"
			"stands for its regular files (sorted, hidden ones skipped).\n"
			"Several captures run at once, each on a fresh load of its\n"
			"own, with a table of them on standard output",
		.man = nullptr,
		.handle = nullptr,
	},
	{
		.name = "--world",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kInputs,
		.help = "set, remove, bm, charger and kaev lines run before a\n"
			"capture; replaces the default world (primary_chg offline,\n"
			"bms at 25.0 C, the gauge at 0, charging enabled)",
		.man = "Set\\-up lines run before a capture, for what the capture does not show:\n"
		       "only\n"
		       ".BR set ,\n"
		       ".BR remove ,\n"
		       ".BR bm ,\n"
		       ".B charger\n"
		       "and\n"
		       ".B kaev\n"
		       "steps, without times.\n"
		       "A world file is the whole world: it replaces the default world entirely.\n"
		       "The default world is the supply\n"
		       ".B primary_chg\n"
		       "offline and discharging, the supply\n"
		       ".B bms\n"
		       "at 25.0\\(de\\|C, the battery driver data with a gauge whose\n"
		       ".B raw_soc\n"
		       "is 0, and the charger device\n"
		       ".B primary_chg\n"
		       "with charging enabled.",
		.handle = [](Parse &p, const std::string &file) { p.o.world = file; },
	},
	{
		.name = "--map",
		.alias = nullptr,
		.value = "OLD=NEW",
		.kind = OptionValue::kText,
		.repeatable = true,
		.excludes = nullptr,
		.group = kInputs,
		.help = "rename a supply of the capture (repeatable)",
		.man = "Rename the capture's supply\n"
		       ".I OLD\n"
		       "to\n"
		       ".IR NEW ,\n"
		       "e.g.\\&\n"
		       ".B \\-\\-map BAT0=battery \\-\\-map AC=usb\n"
		       "for a laptop.\n"
		       "Repeatable.",
		.handle = [](Parse &p, const std::string &rename) { p.map(rename); },
	},
	{
		.name = "--log",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "the kernel log (default: standard output)",
		.man = "Write the kernel log to\n"
		       ".I FILE\n"
		       "instead of standard output.",
		.handle = [](Parse &p, const std::string &file) { p.o.log = file; },
	},
	{
		.name = "--records",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "the uploaded records, JSON Lines (default: standard\n"
			"error); - is standard output (with --log FILE)",
		.man = "Write the uploaded records to\n"
		       ".I FILE\n"
		       "(JSON Lines) instead of standard error.\n"
		       ".B \\-\n"
		       "is standard output; the log then needs\n"
		       ".BR \"\\-\\-log FILE\" .",
		.handle = [](Parse &p, const std::string &file) { p.o.records = file; },
	},
	{
		.name = "--plot",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "an SVG picture of the run (temperature, charger, events)",
		.man = "Draw the run into an SVG picture: the battery temperature over the\n"
		       "watcher's thresholds, the periods with a charger online, the battery status,\n"
		       "and a mark for every event raised, admitted and uploaded.",
		.handle = [](Parse &p, const std::string &file) { p.o.plot = file; },
	},
	{
		.name = "--report",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "an HTML page to explore the run in a browser: the timeline\n"
			"zooms and pans, with the summary, the warnings and every\n"
			"record; with several captures also index.html beside them",
		.man = "Write the run as one self-contained HTML page to explore in a browser\n"
		       "(nothing in it is fetched from anywhere): the timeline of the picture, which\n"
		       "zooms (wheel, pinch or the overview below it, down to a second) and pans;\n"
		       "hovering a reading shows its time, value and input line, hovering a mark its\n"
		       "event and fields.\n"
		       "Below it the summary, the input's warnings and a table of every uploaded\n"
		       "record, sorted by time or code and filtered by label; clicking a row brings\n"
		       "its time into view.\n"
		       "With several captures an index page,\n"
		       ".IR index.html ,\n"
		       "is written beside the reports, linking each; a capture whose report would\n"
		       "be that page is refused.",
		.handle = [](Parse &p, const std::string &file) { p.o.report = file; },
	},
	{
		.name = "--trace",
		.alias = nullptr,
		.value = "FILE",
		.kind = OptionValue::kFile,
		.repeatable = false,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "the run in the Trace Event Format (JSON) for trace viewers",
		.man = "Write the run in the Trace Event Format (JSON) that trace viewers open:\n"
		       "temperature, capacity and voltage as counters, each supply's online state\n"
		       "and the battery status as spans, and every event raised, admitted and\n"
		       "uploaded as an instant with its fields; times in microseconds of device time.",
		.handle = [](Parse &p, const std::string &file) { p.o.trace = file; },
	},
	{
		.name = "{name}",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNote,
		.repeatable = true,
		.excludes = nullptr,
		.group = kOutputs,
		.help = nullptr,
		.man = "In the file name of\n"
		       ".BR \\-\\-log ,\n"
		       ".BR \\-\\-records ,\n"
		       ".BR \\-\\-plot ,\n"
		       ".B \\-\\-report\n"
		       "or\n"
		       ".BR \\-\\-trace ,\n"
		       "the input's file name without its directory and last extension, e.g.\\&\n"
		       ".BR \"\\-\\-log 'out/{name}.log'\" .\n"
		       "With several captures each output needs it, an output not given is not\n"
		       "written, and two captures with the same output name are an error before\n"
		       "anything runs.",
		.handle = nullptr,
	},
	{
		.name = "--raw",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNone,
		.repeatable = true,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "start each log line with its level, as dmesg -r",
		.man = "Start each log line with its level, as\n"
		       ".B dmesg \\-r\n"
		       "prints it:\n"
		       ".BR \"<6>[\\ \\ \\ \\ 1.000000]\\ Start.\\ \" .",
		.handle = [](Parse &p, const std::string &) { p.o.raw = true; },
	},
	{
		.name = "--summary",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNone,
		.repeatable = true,
		.excludes = nullptr,
		.group = kOutputs,
		.help = "the per-event table, lines read and device time, on\n"
			"standard error at the end (the default without --log\n"
			"and --records)",
		.man = "Print the per\\-event summary on standard error at the end (the default\n"
		       "without\n"
		       ".B \\-\\-log\n"
		       "and\n"
		       ".BR \\-\\-records ):\n"
		       "for each event, how often it was raised, accepted, admitted and uploaded,\n"
		       "and whether it ended switched off; then the lines read, replayed and\n"
		       "skipped and the span of device time the run covered.",
		.handle = [](Parse &p, const std::string &) { p.o.summary = true; },
	},
	{
		.name = "--strict",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kNone,
		.repeatable = true,
		.excludes = nullptr,
		.group = kRunning,
		.help = "a damaged capture line is an error, not skipped with a\n"
			"warning (scenarios and --world are always strict)",
		.man = "A damaged capture line (a battery line or a uevent block that does not\n"
		       "read) is an error.\n"
		       "Without it such a line, with the record it belongs to, is skipped with a\n"
		       "warning naming its file and line, and the summary counts it.\n"
		       "Scenarios and world files are always strict.",
		.handle = [](Parse &p, const std::string &) { p.o.strict = true; },
	},
	{
		.name = "--jobs",
		.alias = nullptr,
		.value = "N",
		.kind = OptionValue::kText,
		.repeatable = false,
		.excludes = nullptr,
		.group = kRunning,
		.help = "with several captures, at most N at once (default: the\n"
			"number of online CPUs)",
		.man = "With several captures, replay at most\n"
		       ".I N\n"
		       "at once (default: the number of online CPUs).",
		.handle = [](Parse &p, const std::string &text) { p.jobs(text); },
	},
	{
		.name = "--progress-period",
		.alias = nullptr,
		.value = "SECONDS",
		.kind = OptionValue::kText,
		.repeatable = false,
		.excludes = nullptr,
		.group = kRunning,
		.help = "how often the progress line on a terminal's standard\n"
			"error is redrawn while the outputs go to files (default\n"
			"0.25; 0: at every step)",
		.man = "When standard error is a terminal and no output is, a progress line there\n"
		       "(lines read, device time reached, records so far) is redrawn at most every\n"
		       ".I SECONDS\n"
		       "(default 0.25; 0 redraws it at every step).",
		.handle = [](Parse &p, const std::string &text) { p.progress_period(text); },
	},
	{
		.name = "--help",
		.alias = "-h",
		.value = nullptr,
		.kind = OptionValue::kIgnored,
		.repeatable = true,
		.excludes = nullptr,
		.group = kRunning,
		.help = "show this text",
		.man = "Show the options and exit.",
		.handle = [](Parse &p, const std::string &) { p.o.help = true; },
	},
	{
		.name = "--version",
		.alias = nullptr,
		.value = nullptr,
		.kind = OptionValue::kIgnored,
		.repeatable = true,
		.excludes = nullptr,
		.group = kRunning,
		.help = "show the version",
		.man = "Show the version and exit.",
		.handle = [](Parse &p, const std::string &) { p.o.version = true; },
	},
};

constexpr const char *kUsageHead = "usage: qe-smart-chg-sim [options] [SCENARIO|-]\n"
				   "       qe-smart-chg-sim [options] --udev|--healthd CAPTURE [CAPTURE|DIR...]\n"
				   "\n"
				   "Replays a scenario or device captures on the qe_smart_chg module, and prints\n"
				   "what the module logs and which records it uploads.\n"
				   "\n";

constexpr const char *kUsageTail = "\n"
				   "Each option that takes a file may be given once; an output that is also an\n"
				   "input, or another output, is refused.  Ctrl-C stops between steps: the\n"
				   "module is unloaded and what ran is written and summarised.\n"
				   "\n"
				   "Exit status: 0 done, 2 bad scenario, capture or options, 1 other failure,\n"
				   "130 interrupted.\n";

} // namespace

std::string usage_text()
{
	return kUsageHead + render_option_help<Parse>(kOptions, kHeadings) + kUsageTail;
}

std::string man_options_text()
{
	return render_option_man<Parse>(kOptions);
}

Options parse_options(int argc, char **argv)
{
	Parse p;
	parse_option_table<Parse>(kOptions, argc, argv, p,
				  [](Parse &state, const std::string &arg) { state.operand(arg); });
	const bool have_scenario = p.have_scenario;
	Options &o = p.o;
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
	const char *on_stdout = nullptr;
	for (const auto &[option, path] : {std::pair{"--records", &o.records}, std::pair{"--plot", &o.plot},
					   std::pair{"--report", &o.report}, std::pair{"--trace", &o.trace}}) {
		if (*path != "-")
			continue;
		if (o.log.empty() || o.log == "-")
			throw usage_error(std::string(option) + " - needs --log FILE: the log goes to standard output");
		if (on_stdout)
			throw usage_error(std::string(on_stdout) + " - and " + option +
					  " - cannot both be standard output");
		on_stdout = option;
	}
	if (o.world == "-" && stdin_capture)
		throw usage_error("standard input ('-') can be read once only: for the capture or for --world");
	return o;
}

} // namespace qe::sim
