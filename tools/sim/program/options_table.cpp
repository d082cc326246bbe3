// SPDX-License-Identifier: GPL-2.0-only
// The qe-smart-chg-sim command line's table of options, from which the
// parser, --help and the man page's options section are made.
#include <sim/program/default_world.h>
#include <sim/program/options_parse.h>
#include <sim/program/outputs.h>

namespace qe::sim {

using cli::Parse;

namespace {

// A row of the table names one of these as its group, and the value doubles as the index of the
// row's heading in kHeadings, so the two lists must keep the same order and length. A plain enum
// serves because it turns into the int field OptionSpec::group without a cast. render_option_help
// compares that int with each heading's index: "--against" has kComparing, which is 2, and is
// listed when the loop reaches kHeadings[2]. A value with no heading at its index matches no pass,
// so its options would still parse and stay on the man page but silently drop out of --help.
enum Group { kInputs, kOutputs, kComparing, kRunning };

// Indexed by Group. Each heading ends in its own newline because render_option_help appends the
// first entry right behind it; the renderer itself adds just the empty line before every heading
// but the first. The heading of the outputs is one element made of four adjacent literals, which
// the language joins, so the commas alone decide where an element ends. Dropping the one after the
// "Comparing two builds" text would leave three headings: the last two would print as one, and the
// kRunning options, group 3, would no longer be listed. A heading is printed even if no option
// belongs to it.
constexpr const char *kHeadings[] = {
	"Inputs (each read once, as it arrives: a file, a FIFO, <(...), or -):\n",
	"Outputs (FILE may hold {name}: the input's file name without its directory\n"
	"and last extension, and {path}: its path in the directory given, or as given\n"
	"with '/' as '_'; the folders they name are made; with several captures each\n"
	"output needs one, and one not given is not written):\n",
	"Comparing two builds (exit status 3 when they differ):\n",
	"Running:\n",
};

// Names for the bare bool in a row's fifth column. The parser remembers a kOnce option when it is
// met and refuses it the second time. A kRepeatable one is not remembered, which suits switches
// that set the same flag again and options that add up, such as --map and --fail-on. Exclusions
// are looked up among the remembered options only, and only by the option being read, so a pair
// must both be kOnce and name each other, as --udev and --healthd do; then either order on the
// command line is caught. On kNote rows the value has no effect, since the parser skips them.
constexpr bool kOnce = false, kRepeatable = true;

// Every option, in the order --help and the man page list them: name,
// alias, value, its kind, whether it may be given twice, the option it
// excludes, the --help group, the --help lines, the man page's paragraph,
// and what it does.
const OptionSpec<Parse> kOptions[] = {
	{"SCENARIO", nullptr, nullptr, OptionValue::kNote, kRepeatable, nullptr, kInputs,
	 "a scenario file; - reads it from standard input; without\n"
	 "one the built-in demo runs",
	 nullptr, nullptr},
	{"--udev", nullptr, "FILE", OptionValue::kFile, kOnce, "--healthd", kInputs,
	 "a udevadm monitor capture, uevent dump or logcat uevent maps", "Replay a udev capture (see INPUTS).",
	 [](Parse &p, const std::string &file) { p.capture(Importer::kUdev, file); }},
	{"--healthd", nullptr, "FILE", OptionValue::kFile, kOnce, "--udev", kInputs,
	 "the health daemon's battery lines of a kernel log,\n"
	 "last_kmsg or logcat; - is standard input",
	 "Replay the health daemon's battery lines (see INPUTS).",
	 [](Parse &p, const std::string &file) { p.capture(Importer::kHealthd, file); }},
	{"CAPTURE... DIR...", nullptr, nullptr, OptionValue::kNote, kRepeatable, nullptr, kInputs,
	 "after --udev or --healthd, more captures; a directory\n"
	 "stands for the regular files in it and its folders (sorted\n"
	 "by path, hidden files and folders skipped).\n"
	 "Several captures run at once, each on a fresh load of its\n"
	 "own, with a table of them on standard output",
	 nullptr, nullptr},
	{"--world", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kInputs, default_world_help(),
	 default_world_man(), [](Parse &p, const std::string &file) { p.o.world = file; }},
	{"--map", nullptr, "OLD=NEW", OptionValue::kText, kRepeatable, nullptr, kInputs,
	 "rename a supply of the capture (repeatable)",
	 "Rename the capture's supply\n"
	 ".I OLD\n"
	 "to\n"
	 ".IR NEW ,\n"
	 "e.g.\\&\n"
	 ".B \\-\\-map BAT0=battery \\-\\-map AC=usb\n"
	 "for a laptop.\n"
	 "Repeatable.",
	 [](Parse &p, const std::string &rename) { p.map(rename); }},
	{"--log", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "the kernel log (default: standard output)",
	 "Write the kernel log to\n"
	 ".I FILE\n"
	 "instead of standard output.",
	 [](Parse &p, const std::string &file) { p.o.log = file; }},
	{"--records", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "the uploaded records, JSON Lines (default: standard\n"
	 "error); - is standard output (with --log FILE)",
	 "Write the uploaded records to\n"
	 ".I FILE\n"
	 "(JSON Lines) instead of standard error.\n"
	 ".B \\-\n"
	 "is standard output; the log then needs\n"
	 ".BR \"\\-\\-log FILE\" .",
	 [](Parse &p, const std::string &file) { p.o.records = file; }},
	{"--plot", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "an SVG picture of the run (temperature, charger, events)",
	 "Draw the run into an SVG picture: the battery temperature over the\n"
	 "watcher's thresholds, the periods with a charger online, the battery status,\n"
	 "and a mark for every event raised, admitted and uploaded.",
	 [](Parse &p, const std::string &file) { p.o.plot = file; }},
	{"--report", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "an HTML page to explore the run in a browser: the timeline\n"
	 "zooms and pans, with the summary, the warnings and every\n"
	 "record; with several captures also index.html beside them",
	 "Write the run as one self-contained HTML page to explore in a browser\n"
	 "(nothing in it is fetched from anywhere): the timeline of the picture, which\n"
	 "zooms (wheel, pinch or the overview below it, down to a second) and pans;\n"
	 "hovering a reading shows its time, value and input line, hovering a mark its\n"
	 "event and fields.\n"
	 "Below it the summary, the input's warnings and a table of every uploaded\n"
	 "record, sorted by time or code and filtered by label; clicking a row brings\n"
	 "its time into view.\n"
	 "With several captures an index page,\n"
	 ".IR index.html ,\n"
	 "is written beside the reports, linking each report written; it counts\n"
	 "the captures, not the files skipped, and is written after an interrupt\n"
	 "too.\n"
	 "A capture whose report would be that page is refused.",
	 [](Parse &p, const std::string &file) { p.o.report = file; }},
	{"--trace", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "the run in the Trace Event Format (JSON) for trace viewers;\n"
	 "gzip-compressed when FILE ends in .gz",
	 "Write the run in the Trace Event Format (JSON) that trace viewers open\n"
	 "(Perfetto's UI; see the README):\n"
	 "temperature, capacity and voltage as counters, written when they change,\n"
	 "each supply's online state and the battery status as spans, and every\n"
	 "event raised, admitted and uploaded as an instant with its fields, in time\n"
	 "order; times in microseconds of device time.\n"
	 "Each capture is a process of its own, named after it, so that the traces\n"
	 "of several open together; a capture with a wall clock starts with the\n"
	 "instant\n"
	 ".BR \"wall clock\" ,\n"
	 "giving the wall\\-clock time of device time 0.\n"
	 "A\n"
	 ".I FILE\n"
	 "ending in\n"
	 ".B .gz\n"
	 "is written gzip\\-compressed.\n"
	 "A trace stops, whole, where its text would pass 536870888 bytes, the\n"
	 "longest string a browser\\-based viewer reads, and says so;\n"
	 ".B \\-\\-from\n"
	 "and\n"
	 ".B \\-\\-to\n"
	 "give a shorter one.",
	 [](Parse &p, const std::string &file) { p.o.trace = file; }},
	{"--emit-scenario", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "the run written as a scenario that replays to the same\n"
	 "log and records, each step's input line as a comment",
	 "Write the run as a scenario file: every step it carried out (a capture's\n"
	 "world, the load at its first time, its steps with\n"
	 ".BR \\-\\-map ,\n"
	 ".BR \\-\\-max\\-gap ,\n"
	 ".B \\-\\-tz\n"
	 "and its reboots applied), each at the time it ran, so that replaying the\n"
	 "scenario gives the same log and records, byte for byte.\n"
	 "Each step's line ends in the comment\n"
	 ".BI \"# from \" FILE : LINE\n"
	 "naming the input line it came from.\n"
	 "A run that stops at an error writes the steps that ran.\n"
	 "A step that no scenario line can hold (a supply name with a space, a\n"
	 ".B #\n"
	 "or, for a set or change, a\n"
	 ".BR = )\n"
	 "stops the run before it, with a message naming its input line (exit\n"
	 "status 1).",
	 [](Parse &p, const std::string &file) { p.o.emit_scenario = file; }},
	{"--summary-json", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kOutputs,
	 "the summary for programs: JSON (docs/summary.schema.json);\n"
	 "- is standard output (with --log FILE); with several\n"
	 "captures JSON Lines, a line each and one for the total",
	 "Write the run's summary for programs, a CI job or a dashboard, as one JSON\n"
	 "object (its form:\n"
	 ".IR docs/summary.schema.json ):\n"
	 "the program's version, the module object loaded with its fingerprint and\n"
	 "the platform's, the inputs, the device time covered and, where the capture\n"
	 "has a wall clock, the wall\\-clock times of its ends, the boots, the lines\n"
	 "read, replayed and skipped, every warning by kind with its count and first\n"
	 "line, and per event its number, label, code, and how often it was raised,\n"
	 "accepted, admitted and uploaded; then the exit status and the\n"
	 ".B \\-\\-fail\\-on\n"
	 "rules that held.\n"
	 "It counts the whole run, whatever\n"
	 ".B \\-\\-from\n"
	 "and\n"
	 ".B \\-\\-to\n"
	 "say.\n"
	 ".B \\-\n"
	 "is standard output; a single run's log then needs\n"
	 ".BR \"\\-\\-log FILE\" .\n"
	 "With several captures it is one file (no\n"
	 ".BR {name} ),\n"
	 "in JSON Lines: a line for each capture, in the table's order, then one for\n"
	 "their total; with\n"
	 ".B \\-\n"
	 "the table goes to standard error.",
	 [](Parse &p, const std::string &file) { p.o.summary_json = file; }},
	{"--events", nullptr, "EVENT,...", OptionValue::kText, kOnce, nullptr, kOutputs,
	 "the records file and the report hold only the records of\n"
	 "these events, by label or number (TbatHot,16); the log and\n"
	 "the summary stay whole",
	 "Write into the records file and the report (its marks and its table of\n"
	 "records) only the uploaded records of the events listed, each by its label\n"
	 "or its number, separated by commas, e.g.\\&\n"
	 ".BR TbatHot,16,NotChgInHighTemp .\n"
	 "The log, the picture, the trace and the summaries stay whole: they tell\n"
	 "what the module did, every record counted.",
	 [](Parse &p, const std::string &text) { p.events(text); }},
	{"{name}", nullptr, nullptr, OptionValue::kNote, kRepeatable, nullptr, kOutputs, nullptr,
	 "In the file name of\n"
	 ".BR \\-\\-log ,\n"
	 ".BR \\-\\-records ,\n"
	 ".BR \\-\\-plot ,\n"
	 ".BR \\-\\-report ,\n"
	 ".B \\-\\-trace\n"
	 "or\n"
	 ".BR \\-\\-emit\\-scenario ,\n"
	 "the input's file name without its directory and last extension, e.g.\\&\n"
	 ".BR \"\\-\\-log 'out/{name}.log'\" .\n"
	 "With several captures each output needs it or\n"
	 ".BR {path} ,\n"
	 "an output not given is not written, and two captures with the same output\n"
	 "name are an error before anything runs.\n"
	 "The folders missing above an output whose name holds a placeholder are\n"
	 "made, as\n"
	 ".B mkdir \\-p\n"
	 "makes them, when its run starts (one that cannot be made is an error\n"
	 "naming it); the folders of an output named without one are not.",
	 nullptr},
	{"{path}", nullptr, nullptr, OptionValue::kNote, kRepeatable, nullptr, kOutputs, nullptr,
	 "In the same file names, the input's path: for a capture found in a\n"
	 "directory, its path in that directory, e.g.\\&\n"
	 ".I phoneA/bugreport.txt\n"
	 "of a directory of phones, so that\n"
	 ".B \"\\-\\-report 'out/{path}.html'\"\n"
	 "writes\n"
	 ".IR out/phoneA/bugreport.txt.html ;\n"
	 "for an input named by itself, its path as given made one file name: its\n"
	 "parts joined by\n"
	 ".BR _ ,\n"
	 "empty and\n"
	 ".B .\\&\n"
	 "parts left out\n"
	 ".RI ( ./phones/a/bugreport.txt\n"
	 "is\n"
	 ".IR phones_a_bugreport.txt ),\n"
	 "so that it stays in the folder it is put in;\n"
	 ".B stdin\n"
	 "and\n"
	 ".B demo\n"
	 "as for\n"
	 ".BR {name} .",
	 nullptr},
	{"--raw", nullptr, nullptr, OptionValue::kNone, kRepeatable, nullptr, kOutputs,
	 "start each log line with its level, as dmesg -r",
	 "Start each log line with its level, as\n"
	 ".B dmesg \\-r\n"
	 "prints it:\n"
	 ".BR \"<6>[\\ \\ \\ \\ 1.000000]\\ Start.\\ \" .",
	 [](Parse &p, const std::string &) { p.o.raw = true; }},
	{"--summary", nullptr, nullptr, OptionValue::kNone, kRepeatable, nullptr, kOutputs,
	 "the per-event table, lines read and device time, on\n"
	 "standard error at the end (the default without --log\n"
	 "and --records)",
	 "Print the per\\-event summary on standard error at the end (the default\n"
	 "without\n"
	 ".B \\-\\-log\n"
	 "and\n"
	 ".BR \\-\\-records ):\n"
	 "for each event, how often it was raised, accepted, admitted and uploaded,\n"
	 "and whether it ended switched off; then the lines read, replayed and\n"
	 "skipped and the span of device time the run covered.",
	 [](Parse &p, const std::string &) { p.o.summary = true; }},
	{"--from", nullptr, "SECONDS", OptionValue::kText, kOnce, nullptr, kOutputs,
	 "the log, records, picture, report and trace start at this\n"
	 "device time (the replay still runs from the start)",
	 "Write into the log, the records, the picture, the report and the trace\n"
	 "only what happens from device time\n"
	 ".I SECONDS\n"
	 "on (seconds as the log shows them, or with a unit:\n"
	 ".BR 5905.5 ,\n"
	 ".BR 90m ).\n"
	 "The replay still runs from the start, since what the module does then\n"
	 "depends on all that came before; what held at that time (each supply's\n"
	 "state, the battery's last readings) is where the picture, the report and\n"
	 "the trace begin.\n"
	 "The summary, on standard error and in the report, counts the whole run.\n"
	 "A window the run does not reach is told.",
	 [](Parse &p, const std::string &text) { p.window_end("--from", text, &p.o.from); }},
	{"--to", nullptr, "SECONDS", OptionValue::kText, kOnce, nullptr, kOutputs,
	 "the same outputs end at this device time (both ends\n"
	 "included)",
	 "The same outputs end at device time\n"
	 ".I SECONDS\n"
	 "(included), as for\n"
	 ".BR \\-\\-from ;\n"
	 "the replay still runs to the input's end.",
	 [](Parse &p, const std::string &text) { p.window_end("--to", text, &p.o.to); }},
	{"--against", nullptr, "OTHER.so", OptionValue::kFile, kOnce, nullptr, kComparing,
	 "replay the input on the module object OTHER.so too, each\n"
	 "build in a process of its own, and report what differs:\n"
	 "records, log lines, and the events per build",
	 "Replay the input twice, on the module object the run loads otherwise\n"
	 "(see\n"
	 ".BR ENVIRONMENT )\n"
	 "and on\n"
	 ".IR OTHER.so ,\n"
	 "each in a child process of its own, and report on standard output what\n"
	 "differs (see\n"
	 ".BR COMPARING ):\n"
	 "the records removed, added or changed, field by field, each with its time\n"
	 "and the input line it came in; the log lines removed and added, aligned as\n"
	 "diff aligns them; and a table of the events each build raised, admitted and\n"
	 "uploaded.\n"
	 "A build that crashes, or fails to load, is told by its name.\n"
	 "Exit status 0 when the two agree on everything, 3 when they differ.\n"
	 "With\n"
	 ".BR \\-\\-report ,\n"
	 "the page shows both runs on one timeline, each difference marked there and\n"
	 "listed in a table.",
	 [](Parse &p, const std::string &file) { p.o.against = file; }},
	{"--diff-json", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kComparing,
	 "the differences as JSON Lines, one a line (- is standard\n"
	 "output, in place of the report); with several captures\n"
	 "all in one file, or one a capture with {name} or {path}",
	 "With\n"
	 ".BR \\-\\-against ,\n"
	 "write every difference to\n"
	 ".I FILE\n"
	 "as a line of JSON (see\n"
	 ".BR COMPARING );\n"
	 ".B \\-\n"
	 "is standard output, where the report is then not written.\n"
	 "With several captures one file holds every capture's, in the table's order,\n"
	 "unless its name holds\n"
	 ".B {name}\n"
	 "or\n"
	 ".BR {path} .",
	 [](Parse &p, const std::string &file) { p.o.diff_json = file; }},
	{"--expect", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kComparing,
	 "the differences expected, JSON Lines as --diff-json\n"
	 "writes them: exit status 0 when exactly these occur",
	 "With\n"
	 ".BR \\-\\-against ,\n"
	 "the differences expected, in the form\n"
	 ".B \\-\\-diff\\-json\n"
	 "writes (blank lines and lines starting with\n"
	 ".B #\n"
	 "are passed over): each one listed matches one difference alike, and the\n"
	 "report shows only the others.\n"
	 "Exit status 0 when every difference is listed and every one listed\n"
	 "occurred, 3 otherwise; one listed that did not occur is told.\n"
	 "With several captures one file serves them all, each line for the capture\n"
	 "its\n"
	 ".B capture\n"
	 "names.",
	 [](Parse &p, const std::string &file) { p.o.expect = file; }},
	{"--table", nullptr, "FILE", OptionValue::kFile, kOnce, nullptr, kComparing,
	 "the table of the comparison (a row per capture and their\n"
	 "total) into FILE too, also of one input: to merge",
	 "With\n"
	 ".BR \\-\\-against ,\n"
	 "write the table of the comparison (see\n"
	 ".BR COMPARING )\n"
	 "to\n"
	 ".I FILE\n"
	 "too, with one input a table of one row: the table of each shard of\n"
	 "captures compared on other machines, to merge with\n"
	 ".BR \\-\\-merge\\-tables .\n"
	 "With several captures it is their one table.",
	 [](Parse &p, const std::string &file) { p.o.table = file; }},
	{"--merge-tables", nullptr, nullptr, OptionValue::kNone, kOnce, nullptr, kComparing,
	 "replay nothing: print one table of the tables named\n"
	 "(written by --table), in their order, with their total",
	 "Replay nothing: read the comparisons' tables named as operands (each\n"
	 "written by\n"
	 ".BR \\-\\-table ,\n"
	 "or a run's standard output holding its table), and print one table of all\n"
	 "their rows, in the order given, with the total of them all.\n"
	 "The exit status is the worst of the rows' statuses.",
	 [](Parse &p, const std::string &) { p.o.merge_tables = true; }},
	{"--strict", nullptr, nullptr, OptionValue::kNone, kRepeatable, nullptr, kRunning,
	 "a damaged capture line is an error, not skipped with a\n"
	 "warning (scenarios and --world are always strict)",
	 "A damaged capture line (a battery line or a uevent block that does not\n"
	 "read) is an error.\n"
	 "Without it such a line, with the record it belongs to, is skipped with a\n"
	 "warning naming its file and line, and the summary counts it.\n"
	 "Scenarios and world files are always strict.",
	 [](Parse &p, const std::string &) { p.o.strict = true; }},
	{"--fail-on", nullptr, "RULE", OptionValue::kText, kRepeatable, nullptr, kRunning,
	 "exit status 3 when the run is done and RULE held: warnings\n"
	 "(any warning), event=LABEL or event=NUMBER (a record of\n"
	 "that event uploaded), unmatched (a --map or a supply that\n"
	 "matched nothing); repeatable",
	 "Once the run is done and every output written, exit with status 3 if\n"
	 ".I RULE\n"
	 "held:\n"
	 ".B warnings\n"
	 "when the input gave any warning;\n"
	 ".BI event= LABEL\n"
	 "or\n"
	 ".BI event= NUMBER\n"
	 "(e.g.\\&\n"
	 ".B event=TbatHot\n"
	 "or\n"
	 ".BR event=16 )\n"
	 "when a record of that event was uploaded;\n"
	 ".B unmatched\n"
	 "when a\n"
	 ".B \\-\\-map\n"
	 "matched no supply of the capture, or the capture named a supply the\n"
	 "module does not watch.\n"
	 "Repeatable: any rule that holds trips.\n"
	 "Each rule that held is named on standard error,\n"
	 ".BI \"qe\\-smart\\-chg\\-sim: \\-\\-fail\\-on \" RULE \": \" WHAT ,\n"
	 "and in the JSON summary.\n"
	 "A run that failed (exit status 1, 2 or 128+N) keeps its status.\n"
	 "With several captures each is checked alone, and the run's status is the\n"
	 "worst of theirs.",
	 [](Parse &p, const std::string &text) { p.fail_on(text); }},
	{"--max-gap", nullptr, "SECONDS", OptionValue::kText, kOnce, nullptr, kRunning,
	 "a step of a capture's wall clock (logcat dates) longer\n"
	 "than this counts as this long: a phone setting its clock\n"
	 "(default: no bound; steps over an hour are warned of)",
	 "A forward step of a capture's wall clock (logcat dates and times) longer\n"
	 "than\n"
	 ".I SECONDS\n"
	 "counts as that long, with a warning naming the line: a phone that sets its\n"
	 "clock after boot then does not stretch the rate\\-limit windows and the\n"
	 "picture by weeks.\n"
	 "Without it every step counts whole, and one over an hour is warned of.\n"
	 "Kernel timestamps are never bounded.",
	 [](Parse &p, const std::string &text) { p.max_gap(text); }},
	{"--tz", nullptr, "ZONE", OptionValue::kText, kOnce, nullptr, kRunning,
	 "the time zone of a capture's local times without an\n"
	 "offset (dmesg -T, journalctl's default), e.g.\n"
	 "Europe/Berlin (default: the machine's, as those print)",
	 "The time zone, a name of the system's zone database such as\n"
	 ".B Europe/Berlin\n"
	 "or\n"
	 ".BR UTC ,\n"
	 "that a capture's local times without an offset are in\n"
	 "(dmesg \\-T, journalctl's default and its \\-o short\\-precise).\n"
	 "It matters where a change of daylight saving time falls inside the\n"
	 "capture: the hour the clocks go back replays once, in order.\n"
	 "Default: the machine's zone, as those tools print.",
	 [](Parse &p, const std::string &text) { p.tz(text); }},
	{"--jobs", nullptr, "N", OptionValue::kText, kOnce, nullptr, kRunning,
	 "with several captures, at most N at once (default: the\n"
	 "number of online CPUs; a comparison is two)",
	 "With several captures, replay at most\n"
	 ".I N\n"
	 "at once (default: the number of online CPUs); a comparison of two builds\n"
	 "is two replays.",
	 [](Parse &p, const std::string &text) { p.jobs(text); }},
	{"--progress-period", nullptr, "SECONDS", OptionValue::kText, kOnce, nullptr, kRunning,
	 "how often the progress line on a terminal's standard\n"
	 "error is redrawn while the outputs go to files (default\n"
	 "0.25; 0: at every step)",
	 "When standard error is a terminal and no output is, a progress line there\n"
	 "(lines read, device time reached, records so far) is redrawn at most every\n"
	 ".I SECONDS\n"
	 "(default 0.25; 0 redraws it at every step).",
	 [](Parse &p, const std::string &text) { p.progress_period(text); }},
	{"--help", "-h", nullptr, OptionValue::kNone, kRepeatable, nullptr, kRunning, "show this text",
	 "Show the options and exit.", [](Parse &p, const std::string &) { p.o.help = true; }},
	{"--version", nullptr, nullptr, OptionValue::kNone, kRepeatable, nullptr, kRunning,
	 "show the version, the platform fingerprint, the module\n"
	 "object and its fingerprint",
	 "Show the version, the platform interface's fingerprint the program was\n"
	 "built with, the module object it loads and that object's fingerprint\n"
	 ".RB ( none\n"
	 "when it carries none), and exit; with exit status 1 and the reason\n"
	 "when a run would refuse that object.",
	 [](Parse &p, const std::string &) { p.o.version = true; }},
};

// Ends in an empty line, since render_option_help puts none before the first heading. The synopsis
// is written by hand and does not follow the table. Its second form shows an order that matters:
// words after --udev or --healthd become captures, because Parse::operand looks at the importer
// set so far. Given "--udev a.txt b.txt", both files are captures; given "b.txt --udev a.txt",
// b.txt has already been taken as the scenario, and parse_options then refuses a scenario together
// with a capture. With no operand and no importer the scenario name stays empty, which stands for
// the demo.
constexpr const char *kUsageHead = "usage: qe-smart-chg-sim [options] [SCENARIO|-]\n"
				   "       qe-smart-chg-sim [options] --udev|--healthd CAPTURE [CAPTURE|DIR...]\n"
				   "\n"
				   "Replays a scenario or device captures on the qe_smart_chg module, and prints\n"
				   "what the module logs and which records it uploads.\n"
				   "\n";

// Starts with a newline because the renderer puts empty lines between groups but none after the
// last one. This text is also kept by hand: the sentence on options that take a file holds as long
// as every kFile row is kOnce, and the statuses must be changed here when the program's change. A
// stop by a signal adds the signal's number to 128, so SIGINT, 2, gives 130, SIGHUP, 1, gives 129
// and SIGTERM, 15, gives 143; 141 is the same sum for SIGPIPE, 13. None of this reaches
// man_options_text, which renders table rows alone.
constexpr const char *kUsageTail = "\n"
				   "Each option that takes a file may be given once; an output that is also an\n"
				   "input, or another output, is refused.  Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops\n"
				   "between steps: the module is unloaded and what ran is written and summarised.\n"
				   "\n"
				   "Exit status: 0 done, 2 bad scenario, capture or options, 1 other failure,\n"
				   "3 the builds compared differ (--against) or a --fail-on rule held,\n"
				   "128+N stopped by signal N (130 SIGINT, 129 SIGHUP, 143 SIGTERM), 141\n"
				   "standard output closed by its reader.\n";

} // namespace

// Needs no parse state: the text comes from the table and the constants above, so a new row with
// help text shows up here without further work. Rows whose help is null, such as {name} and
// {path}, are left out, while notes that have one, such as SCENARIO, are listed like options. The
// --world row gets its texts from function calls, so unless those can be evaluated at compile time
// the table is filled during program startup; a static initialiser in another source file should
// therefore not call this. The table keeps plain pointers, so the texts behind them must last as
// long as it does.
std::string usage_text()
{
	// Parse has to be spelled out because the template takes spans, and State cannot be deduced
	// from an array that must first convert to one. The conversion also supplies the lengths, so
	// neither a new row nor a new heading needs a count changed. The renderer goes through the
	// whole table once per heading, which keeps the options of a group in table order even if rows
	// of other groups stand between them. Its result is a std::string, and that makes the
	// additions work: the head joins it first and the tail follows, where two bare character
	// pointers could not be added.
	return kUsageHead + render_option_help<Parse>(kOptions, kHeadings) + kUsageTail;
}

// Walks the same table as usage_text but chooses rows by their man text, so the two lists differ
// on purpose: {name} and {path} appear only here, SCENARIO and the CAPTURE note only in --help.
// Groups and headings play no part, and entries come out purely in row order. The rows now stand
// group by group, inputs, outputs, comparing, running, so both texts run in the same sequence. A
// row added at the wrong place would still come under its heading in --help but out of sequence on
// the page. Any change to a man text changes this output, which the page must match.
std::string man_options_text()
{
	// The paragraphs are handed on as roff, so their line breaks carry meaning: a request such as
	// .I or .BR is recognised only at the start of a line, which is why each has a '\n' before it
	// and its argument ends with another. Plain text that begins a line with a dot would be read
	// as a request too. In the C++ source "\\-" yields the roff escape for a literal minus, as
	// option names need, and "\\&" after "e.g." at a line's end keeps roff from spacing it as the
	// end of a sentence. Rows with a null man text are skipped.
	return render_option_man<Parse>(kOptions);
}

namespace cli {

// The caller must set p.merging first, as parse_options does by scanning ahead for --merge-tables.
// Operands are sorted as they are met, so in "a.txt --merge-tables b.txt" the first would
// otherwise become the scenario before the option is seen; with the flag set both go to the
// tables. Words are handled from left to right and each handler checks its own value only. Rules
// between options, such as --to not lying before --from, are left to parse_options once this
// returns. A bad word throws and leaves p partly filled, so p is of use only after a normal
// return.
void parse_option_words(int argc, char **argv, Parse &p)
{
	// The operand parameter is a plain function pointer, so the lambda may capture nothing and
	// gets the state as an argument; the handlers in the table follow the same rule. The default
	// start of 1 passes over the program's name. For "--udev a.txt b.txt", the option at 1 takes
	// argv[2] as its value and moves the index on, p.capture stores a.txt, and b.txt at 3 matches
	// no row and reaches Parse::operand, which adds it to the captures. A separate value is taken
	// whatever it looks like: "--log --raw" logs to a file named --raw and leaves raw off.
	parse_option_table<Parse>(kOptions, argc, argv, p,
				  [](Parse &state, const std::string &arg) { state.operand(arg); });
}

} // namespace cli

} // namespace qe::sim
