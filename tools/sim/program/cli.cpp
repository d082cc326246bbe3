// The qe-smart-chg-sim command line: options, inputs and outputs, and one
// run of a scenario or a capture on the loaded module.
#include <sim/program/batch.h>
#include <sim/program/cli.h>
#include <sim/replay/fd_input.h>
#include <sim/import/healthd.h>
#include <sim/output/output.h>
#include <sim/program/interrupt.h>
#include <sim/output/plot_svg.h>
#include <sim/output/progress.h>
#include <sim/output/report.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/output/summary.h>
#include <sim/replay/text.h>
#include <sim/output/trace.h>
#include <sim/import/udev.h>

#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/world.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef QE_SIM_VERSION
#define QE_SIM_VERSION "0"
#endif

namespace qe::sim {

namespace {

// What a capture does not show, when no --world is given: every supply the
// module looks up by name, the charger unplugged, the board at 25.0 degC.
constexpr host::World kDefaultWorld{.primary_chg =
					    host::ChargerSupply{.online = 0, .status = POWER_SUPPLY_STATUS_DISCHARGING},
				    .usb_online = std::nullopt,
				    .bms_temp = 250,
				    .battery = std::nullopt,
				    .raw_soc = 0};

constexpr const char *kProgram = "qe-smart-chg-sim";

constexpr const char *kUsage = "usage: qe-smart-chg-sim [options] [SCENARIO|-]\n"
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
			       "  --report FILE     an HTML page to explore the run in a browser: the timeline\n"
			       "                    zooms and pans, with the summary, the warnings and every\n"
			       "                    record; with several captures also index.html beside them\n"
			       "  --trace FILE      the run in the Trace Event Format (JSON) for trace viewers\n"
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

enum class Importer { kNone, kUdev, kHealthd };

constexpr TimeNs kDefaultProgressPeriod = kSecond / 4;

struct Options {
	std::string scenario; // empty: the demo
	Importer importer = Importer::kNone;
	std::vector<std::string> captures; // as given: files, directories, -
	std::string world;
	SupplyMap map;
	bool any_map = false;
	std::string log;
	std::string records;
	std::string plot;
	std::string report;
	std::string trace;
	bool raw = false;
	bool summary = false;
	bool strict = false;
	unsigned jobs = 0; // 0: the online CPUs
	TimeNs progress_period = kDefaultProgressPeriod;
	bool help = false;
	bool version = false;

	bool capture() const { return importer != Importer::kNone; }
	const char *importer_option() const { return importer == Importer::kUdev ? "--udev" : "--healthd"; }
};

struct UsageError {
	std::string what;
};

Options parse_options(int argc, char **argv)
{
	Options o;
	bool have_scenario = false;
	bool have_jobs = false, have_period = false;
	bool only_operands = false; // after "--"
	const auto operand = [&](const std::string &arg) {
		if (o.capture()) {
			if (arg.empty())
				throw UsageError{"an empty capture file name"};
			o.captures.push_back(arg);
			return;
		}
		if (have_scenario)
			throw UsageError{"more than one scenario given"};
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
				throw UsageError{arg + " needs a value"};
			return argv[++i];
		};
		// A file name: an empty one would silently mean "none given".
		auto take_file = [&]() -> std::string {
			std::string file = take_value();
			if (file.empty())
				throw UsageError{arg + " needs a file name, not an empty one"};
			return file;
		};
		// A single-valued option: given twice is an error, not the last one wins.
		auto take_once = [&](std::string &slot) {
			if (!slot.empty())
				throw UsageError{arg + " given twice"};
			slot = take_file();
		};
		auto no_value = [&]() {
			if (inline_value)
				throw UsageError{arg + " takes no value"};
		};
		if (arg == "--udev" || arg == "--healthd") {
			const Importer importer = arg == "--udev" ? Importer::kUdev : Importer::kHealthd;
			if (o.capture() && o.importer != importer)
				throw UsageError{"--udev and --healthd cannot be used together"};
			if (o.capture())
				throw UsageError{arg + " given twice"};
			const std::string file = take_file();
			o.importer = importer;
			o.captures.push_back(file);
		} else if (arg == "--world") {
			take_once(o.world);
		} else if (arg == "--map") {
			const std::string rename = take_value();
			if (has_control_char(rename))
				throw UsageError{"bad --map " + quote(rename) +
						 ": a supply name holds a control character"};
			if (!o.map.add(rename))
				throw UsageError{"bad --map " + quote(rename) + ": want OLD=NEW"};
			o.any_map = true;
		} else if (arg == "--log") {
			take_once(o.log);
		} else if (arg == "--records") {
			take_once(o.records);
		} else if (arg == "--plot") {
			take_once(o.plot);
		} else if (arg == "--report") {
			take_once(o.report);
		} else if (arg == "--trace") {
			take_once(o.trace);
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
				throw UsageError{"--jobs given twice"};
			const std::string text = take_value();
			std::string_view rest = text;
			const auto n = take_unsigned(&rest, 4096);
			if (!n || !rest.empty() || *n == 0)
				throw UsageError{"bad --jobs " + quote(text) + ": want a whole number from 1 to 4096"};
			o.jobs = static_cast<unsigned>(*n);
			have_jobs = true;
		} else if (arg == "--progress-period") {
			if (have_period)
				throw UsageError{"--progress-period given twice"};
			const std::string text = take_value();
			const auto period = parse_duration(text, nullptr);
			if (!period)
				throw UsageError{"bad --progress-period " + quote(text) +
						 ": want seconds, e.g. 0.25 or 250ms (0: at every step)"};
			o.progress_period = *period;
			have_period = true;
		} else if (arg == "--help" || arg == "-h") {
			o.help = true;
		} else if (arg == "--version") {
			o.version = true;
		} else if (arg == "--") {
			only_operands = true;
		} else if (arg.size() > 1 && arg[0] == '-') {
			throw UsageError{"unknown option " + quote(arg)};
		} else {
			operand(arg);
		}
	}
	if (have_scenario && o.scenario.empty())
		throw UsageError{"an empty scenario file name (the demo runs when none is given)"};
	if (o.help || o.version)
		return o;
	if (o.capture() && have_scenario)
		throw UsageError{"a scenario and a capture cannot be replayed together"};
	if (!o.capture() && !o.world.empty())
		throw UsageError{"--world needs --udev or --healthd"};
	if (!o.capture() && o.any_map)
		throw UsageError{"--map needs --udev or --healthd"};
	const bool stdin_capture = std::find(o.captures.begin(), o.captures.end(), "-") != o.captures.end();
	if (stdin_capture && o.captures.size() > 1)
		throw UsageError{"standard input ('-') cannot be one of several captures"};
	// "-" as an output is standard output, where the log goes by default.
	const char *on_stdout = nullptr;
	for (const auto &[option, path] : {std::pair{"--records", &o.records}, std::pair{"--plot", &o.plot},
					   std::pair{"--report", &o.report}, std::pair{"--trace", &o.trace}}) {
		if (*path != "-")
			continue;
		if (o.log.empty() || o.log == "-")
			throw UsageError{std::string(option) + " - needs --log FILE: the log goes to standard output"};
		if (on_stdout)
			throw UsageError{std::string(on_stdout) + " - and " + option +
					 " - cannot both be standard output"};
		on_stdout = option;
	}
	if (o.world == "-" && stdin_capture)
		throw UsageError{"standard input ('-') can be read once only: for the capture or for --world"};
	return o;
}

std::string display_name(const std::string &path)
{
	return path == "-" ? "<stdin>" : path;
}

// An output failed: the run stops at once.
struct OutputFailed {};

// A message on standard error: one write of the whole line, so no other
// process writing there (a child of a run of many captures) splits it.
void report(const std::string &what)
{
	write_all(STDERR_FILENO, what + "\n");
}

// The run stopped at an interrupt.
struct Interrupted {};

// Refuses an output file that is also an input or another output: opening
// it would destroy the input, or two outputs would overwrite each other.
// Yields the usage error, or an empty string.
std::string clobbers(const std::string &path, const char *option,
		     const std::vector<std::pair<FileId, std::string>> &taken)
{
	const auto id = regular_file_id(path);
	if (!id)
		return {};
	for (const auto &[other, what] : taken)
		if (other == *id)
			return std::string(option) + " " + quote(path) + " is the same file as " + what;
	return {};
}

const char *signal_name()
{
	return interrupt_signal() == SIGTERM ? "SIGTERM" : "SIGINT";
}

// How one run is set up beyond its options.
struct RunSetup {
	// One of several captures: an output not given is not written, and
	// neither the summary nor the progress line is shown.
	bool batch_child = false;
	// The --world file's text, read once by the parent of several runs.
	const std::string *world_text = nullptr;
	// Filled with what the run did, at its end.
	RunReport *report = nullptr;
};

// One run: a scenario, the demo, or one capture (o.captures holds at most
// one), with its outputs already named.  Yields the exit status.
int run(const Options &o, const RunSetup &setup)
{
	// Inputs first: an unreadable one stops the run before anything happens.
	FdInput main_input, world_input;
	std::unique_ptr<std::istringstream> text_input, world_text;
	std::unique_ptr<StepSource> source;
	std::unique_ptr<StepSource> world; // a --world file; none for the default world
	const bool capture = o.capture();
	std::vector<std::pair<FileId, std::string>> taken; // regular files in use, and which

	const auto note = [&taken](const std::string &path, int fd, std::string what) {
		if (const auto id = regular_file_id(path, fd))
			taken.emplace_back(*id, std::move(what));
	};
	const std::string main_path = capture ? o.captures.front() : o.scenario;
	std::istream *main_stream = nullptr;
	if (main_path.empty()) {
		text_input = std::make_unique<std::istringstream>(kDemoScenario);
		main_stream = text_input.get();
	} else {
		const std::string why = main_input.open(main_path);
		if (!why.empty()) {
			report(display_name(main_path) + ": cannot read: " + why);
			return 2;
		}
		main_stream = &main_input.stream();
		note(main_path, main_input.fd(), capture ? "the capture" : "the scenario");
	}
	if (capture && !o.world.empty()) {
		std::istream *in = nullptr;
		if (setup.world_text) {
			world_text = std::make_unique<std::istringstream>(*setup.world_text);
			in = world_text.get();
		} else {
			const std::string why = world_input.open(o.world);
			if (!why.empty()) {
				report(display_name(o.world) + ": cannot read: " + why);
				return 2;
			}
			note(o.world, world_input.fd(), "the --world file");
			in = &world_input.stream();
		}
		world = std::make_unique<ScenarioSource>(*in, display_name(o.world), ScenarioParser::Mode::kWorld);
	}

	// Outputs: each checked against what is in use before it is truncated.
	Output log_out, records_out, plot_out, report_out, trace_out;
	const bool defaults = !setup.batch_child;
	if (o.log.empty() && defaults)
		note("", STDOUT_FILENO, "standard output, where the log goes");
	if (o.records.empty() && defaults)
		note("", STDERR_FILENO, "standard error, where the records go");
	const auto open_output = [&](Output &out, const std::string &path, const char *option, int fallback_fd,
				     const char *what, const char *fallback_name) -> int {
		if (std::string why = clobbers(path, option, taken); !why.empty()) {
			report(std::string(kProgram) + ": " + why + " (see --help)");
			return 2;
		}
		if (std::string why = out.open(path, defaults ? fallback_fd : -1, what, fallback_name); !why.empty()) {
			report(path + ": cannot write: " + why);
			return 1;
		}
		if (!path.empty())
			note("", out.fd(), option);
		return 0;
	};
	// Every output named is checked against the inputs and the others
	// before any is opened, so a refused run leaves every file as it was.
	{
		std::vector<std::pair<FileId, std::string>> would = taken;
		std::vector<std::pair<std::string, const char *>> names; // normal path, option
		for (const auto &[path, option] :
		     {std::pair{&o.log, "--log"}, std::pair{&o.records, "--records"}, std::pair{&o.plot, "--plot"},
		      std::pair{&o.report, "--report"}, std::pair{&o.trace, "--trace"}}) {
			if (path->empty() || *path == "-")
				continue;
			std::string why = clobbers(*path, option, would);
			// Two outputs of one name that is no file yet would be one
			// file; a device or a pipe may take both.
			std::error_code ec;
			const bool exists = std::filesystem::exists(*path, ec);
			const std::string normal = std::filesystem::path(*path).lexically_normal().string();
			for (const auto &[other, other_option] : names)
				if (why.empty() && !exists && other == normal)
					why = std::string(option) + " " + quote(*path) + " is the same file as " +
					      other_option;
			if (!why.empty()) {
				report(std::string(kProgram) + ": " + why + " (see --help)");
				return 2;
			}
			if (const auto id = regular_file_id(*path))
				would.emplace_back(*id, option);
			names.emplace_back(normal, option);
		}
	}
	if (int status = open_output(log_out, o.log, "--log", STDOUT_FILENO, "log", "standard output"))
		return status;
	if (int status = open_output(records_out, o.records, "--records", STDERR_FILENO, "records", "standard error"))
		return status;
	if (!o.plot.empty())
		if (int status = open_output(plot_out, o.plot, "--plot", -1, "plot", ""))
			return status;
	if (!o.report.empty())
		if (int status = open_output(report_out, o.report, "--report", -1, "report", ""))
			return status;
	if (!o.trace.empty())
		if (int status = open_output(trace_out, o.trace, "--trace", -1, "trace", ""))
			return status;

	Progress progress(STDERR_FILENO,
			  !setup.batch_child && isatty(STDERR_FILENO) == 1 && !log_out.on_terminal() &&
				  !records_out.on_terminal(),
			  o.progress_period);
	// Messages go to standard error: what the outputs hold goes out first,
	// and the progress line makes room.
	const auto say = [&](const std::string &what) {
		progress.clear();
		log_out.flush();
		records_out.flush();
		report(what);
	};
	// Before the input waits for more, its readers get what it gave so far.
	const auto flush_outputs = [&] {
		log_out.flush();
		records_out.flush();
	};
	main_input.set_before_wait(flush_outputs);
	world_input.set_before_wait(flush_outputs);

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	Summary summary;
	const std::string title = main_path.empty() ? "<demo>" : display_name(main_path);
	std::unique_ptr<PlotRecorder> plot;
	if (!o.plot.empty())
		plot = std::make_unique<PlotRecorder>();
	std::unique_ptr<ReportWriter> report_writer;
	if (!o.report.empty())
		report_writer = std::make_unique<ReportWriter>(report_out, title, title,
							       o.world.empty() ? "" : display_name(o.world));
	std::unique_ptr<TraceWriter> trace;
	if (!o.trace.empty())
		trace = std::make_unique<TraceWriter>(trace_out, title);
	Diagnostics diag(o.strict ? Strictness::kStrict : Strictness::kLenient, [&](const std::string &what) {
		say(what);
		if (report_writer)
			report_writer->on_warning(what);
	});
	const bool raw = o.raw;
	const int sink = host::add_log_sink([&](const host::LogRecord &record) {
		log_out.write_with([&](std::string &buffer) { host::append_log_line(buffer, record, raw); });
		summary.on_log(record.text);
		if (plot)
			plot->on_log(record.time_ns, record.text);
		if (report_writer)
			report_writer->on_log(record.time_ns, record.text);
		if (trace)
			trace->on_log(record.time_ns, record.text);
	});
	const int subscriber = host::tevent_subscribe([&](const host::TeventRecord &record) {
		records_out.write(host::tevent_to_json(record));
		summary.on_record(record);
		if (plot)
			plot->on_record(record);
		if (report_writer)
			report_writer->on_record(record);
		if (trace)
			trace->on_record(record);
	});

	int status = 0;
	{
		Runner runner(host::default_module_path());
		// One step; an output that failed or an interrupt stops the run
		// there.  The world's steps set up, they cover no device time.
		const auto execute = [&](const Step &step, const std::string &file, bool timed) {
			if (interrupted())
				throw Interrupted{};
			runner.execute(step, file);
			if (timed)
				summary.on_step(step);
			if (plot) {
				if (timed)
					plot->on_step(step);
				else
					plot->on_setup_step(step);
			}
			if (report_writer) {
				if (timed)
					report_writer->on_step(step);
				else
					report_writer->on_setup_step(step);
			}
			if (trace) {
				if (timed)
					trace->on_step(step);
				else
					trace->on_setup_step(step);
			}
			if (log_out.failed() || records_out.failed() || report_out.failed() || trace_out.failed())
				throw OutputFailed{};
			if (progress.due())
				progress.draw(source ? source->counts().lines_read : 0, summary.last_ns(),
					      summary.records());
		};
		try {
			if (capture) {
				Step step;
				if (!world)
					host::world_set_up(kDefaultWorld);
				else
					while (world->next(step))
						execute(step, world->name(), false);
				if (o.importer == Importer::kUdev)
					source = std::make_unique<UdevSource>(*main_stream, display_name(main_path),
									      o.map, diag);
				else
					source = std::make_unique<HealthdSource>(*main_stream, display_name(main_path),
										 o.map, diag);
				// The module is loaded at the capture's first time.
				const bool any = source->next(step);
				if (interrupted())
					throw Interrupted{};
				Step load;
				load.kind = StepKind::kLoad;
				load.time_ns = any ? step.time_ns : kDefaultFirstTime;
				load.line = any ? step.line : 0;
				execute(load, source->name(), true);
				if (any) {
					do
						execute(step, source->name(), true);
					while (source->next(step));
				}
			} else {
				source = std::make_unique<ScenarioSource>(
					*main_stream, main_path.empty() ? "<demo>" : display_name(main_path));
				Step step;
				while (source->next(step))
					execute(step, source->name(), true);
			}
		} catch (const OutputFailed &) {
			status = 1; // said below
		} catch (const Interrupted &) {
			// said below
		} catch (const InputError &e) {
			// A line cut short by the interrupt is no bad line.
			if (!interrupted()) {
				say(e.what());
				status = 2;
			}
		} catch (const std::exception &e) {
			say(std::string(kProgram) + ": " + e.what());
			status = 1;
		}
		try {
			runner.finish();
		} catch (const std::exception &e) {
			say(std::string(kProgram) + ": unloading the module: " + e.what());
			status = 1;
		}
	}
	if (interrupted()) {
		// One of several captures: the parent says it once.
		if (!setup.batch_child)
			say(std::string(kProgram) + ": interrupted by " + signal_name() + ": the module was unloaded");
		status = worse_status(status, 130);
	}

	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean()) {
		say(std::string(kProgram) +
		    ": the module misused the platform or left resources behind: " + leaks.describe());
		status = 1;
	}
	if (source)
		summary.set_counts(source->counts());
	progress.clear();
	log_out.close();
	records_out.close();
	if (plot) {
		plot_out.write_text(render_plot_svg(plot->record(), title));
		plot_out.close();
	}
	if (trace) {
		trace->finish();
		trace_out.close();
	}
	if (report_writer) {
		report_writer->finish(summary, status);
		report_out.close();
	}
	// Log and records both on the terminal: a person is reading, so the
	// summary closes the output as if asked for.
	if (!setup.batch_child && (o.summary || (o.log.empty() && o.records.empty()))) {
		const std::string table = summary.render();
		std::fwrite(table.data(), 1, table.size(), stderr);
	}
	for (const Output *out : {&log_out, &records_out, &plot_out, &report_out, &trace_out})
		if (out->failed()) {
			report(std::string(kProgram) + ": " + out->failure());
			status = 1;
		}
	if (setup.report) {
		setup.report->status = status;
		setup.report->counts = summary.counts();
		setup.report->any_step = summary.any_step();
		setup.report->first_ns = summary.first_ns();
		setup.report->last_ns = summary.last_ns();
		setup.report->totals = summary.totals();
	}
	return status;
}

// The name {name} stands for in a single run's outputs.
std::string single_run_name(const Options &o)
{
	if (o.capture())
		return o.captures.front() == "-" ? "stdin" : capture_name(o.captures.front());
	if (o.scenario.empty())
		return "demo";
	return o.scenario == "-" ? "stdin" : capture_name(o.scenario);
}

// Several captures: the outputs named and checked, the world read once, the
// runs in child processes, and their table on standard output.
int run_many(const Options &o)
{
	std::vector<std::string> captures;
	if (std::string why = expand_captures(o.captures, &captures); !why.empty()) {
		report(why);
		return 2;
	}
	struct Named {
		const char *option;
		const std::string *pattern;
	};
	const Named outputs[] = {{"--log", &o.log},
				 {"--records", &o.records},
				 {"--plot", &o.plot},
				 {"--report", &o.report},
				 {"--trace", &o.trace}};
	for (const Named &out : outputs)
		if (!out.pattern->empty() && out.pattern->find("{name}") == std::string::npos) {
			report(std::string(kProgram) + ": " + out.option + " " + quote(*out.pattern) +
			       " needs {name} with several captures, one file each (see --help)");
			return 2;
		}
	// Every input, and every output each run would write: no two alike, and
	// none of them an input.
	std::vector<std::pair<FileId, std::string>> inputs;
	for (const std::string &c : captures)
		if (const auto id = regular_file_id(c))
			inputs.emplace_back(*id, "the capture " + quote(c));
	if (!o.world.empty())
		if (const auto id = regular_file_id(o.world == "-" ? "" : o.world, o.world == "-" ? STDIN_FILENO : -1))
			inputs.emplace_back(*id, "the --world file");
	std::vector<std::pair<std::string, std::string>> written; // normal path, and whose
	for (const std::string &c : captures)
		for (const Named &out : outputs) {
			if (out.pattern->empty())
				continue;
			const std::string path = expand_name(*out.pattern, capture_name(c));
			const std::string whose = std::string(out.option) + " of " + quote(c);
			if (std::string why = clobbers(path, out.option, inputs); !why.empty()) {
				report(std::string(kProgram) + ": " + why + " (see --help)");
				return 2;
			}
			const std::string normal = std::filesystem::path(path).lexically_normal().string();
			for (const auto &[other, other_whose] : written)
				if (other == normal) {
					report(std::string(kProgram) + ": " + whose + " and " + other_whose +
					       " are one file, " + quote(path) + " (see --help)");
					return 2;
				}
			written.emplace_back(normal, whose);
		}

	// The reports' index: in the directory of the reports, or the deepest
	// one that holds them all when {name} names a directory; no report may
	// be it, nor any other output or input.
	std::string index_path;
	std::string index_dir;
	std::vector<std::string> report_links;
	if (!o.report.empty()) {
		const std::string before_name = o.report.substr(0, o.report.find("{name}"));
		const std::size_t slash = before_name.rfind('/');
		index_dir = slash == std::string::npos ? "" : before_name.substr(0, slash + 1);
		index_path = index_dir + "index.html";
		const std::string normal = std::filesystem::path(index_path).lexically_normal().string();
		for (const auto &[other, other_whose] : written)
			if (other == normal) {
				report(std::string(kProgram) + ": " + other_whose + " would be " + quote(index_path) +
				       ", the index of the reports (see --help)");
				return 2;
			}
		if (std::string why = clobbers(index_path, "the index of --report", inputs); !why.empty()) {
			report(std::string(kProgram) + ": " + why + " (see --help)");
			return 2;
		}
		for (const std::string &c : captures)
			report_links.push_back(expand_name(o.report, capture_name(c)).substr(index_dir.size()));
	}

	// The world, read and checked once: a bad line is told once, and every
	// run gets the same text.
	std::string world_text;
	if (!o.world.empty()) {
		FdInput in;
		if (std::string why = in.open(o.world); !why.empty()) {
			report(display_name(o.world) + ": cannot read: " + why);
			return 2;
		}
		std::ostringstream text;
		try {
			InputLines lines(in.stream(), display_name(o.world));
			while (lines.pull())
				text << lines.line() << '\n';
			std::istringstream check(text.str());
			ScenarioSource source(check, display_name(o.world), ScenarioParser::Mode::kWorld);
			Step step;
			while (source.next(step)) {
			}
		} catch (const InputError &e) {
			if (interrupted())
				return 130; // while it waited for the world: nothing ran
			report(e.what());
			return 2;
		}
		world_text = text.str();
	}

	unsigned jobs = o.jobs;
	if (jobs == 0) {
		const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
		jobs = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
	}
	const std::vector<BatchRow> rows = run_batch(captures, jobs, [&](std::size_t i) {
		Options one = o;
		one.captures = {captures[i]};
		const std::string name = capture_name(captures[i]);
		for (std::string *path : {&one.log, &one.records, &one.plot, &one.report, &one.trace})
			if (!path->empty())
				*path = expand_name(*path, name);
		RunReport r;
		r.status = run(one, RunSetup{.batch_child = true,
					     .world_text = o.world.empty() ? nullptr : &world_text,
					     .report = &r});
		return r;
	});
	int status = batch_status(rows, interrupted());
	if (interrupted())
		report(std::string(kProgram) + ": interrupted by " + signal_name());
	if (!index_path.empty()) {
		// A report that was not written is not linked.
		for (std::size_t i = 0; i < rows.size() && i < report_links.size(); ++i)
			if (!rows[i].ran)
				report_links[i].clear();
		if (std::string why = write_report_index(index_path, rows, report_links, status); !why.empty()) {
			report(std::string(kProgram) + ": " + why);
			status = worse_status(status, 1);
		}
	}
	const std::string table = render_batch_table(rows, status);
	if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() || std::fflush(stdout) != 0) {
		report(std::string(kProgram) +
		       ": writing the table to standard output failed: " + std::strerror(errno));
		return 1;
	}
	return status;
}

} // namespace

int run_cli(int argc, char **argv)
{
	// A closed pipe or a file past its size limit is a failed write, told
	// and ended with exit status 1, not a signal that kills the run silently.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	// Ctrl-C stops the run between steps, cleanly.
	install_interrupt_handlers();
	try {
		Options o;
		try {
			o = parse_options(argc, argv);
		} catch (const UsageError &e) {
			report(std::string(kProgram) + ": " + e.what + " (see --help)");
			return 2;
		}
		if (o.help || o.version) {
			if (o.help)
				std::fputs(kUsage, stdout);
			else
				std::printf("%s %s\n", kProgram, QE_SIM_VERSION);
			if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
				report(std::string(kProgram) +
				       ": writing to standard output failed: " + std::strerror(errno));
				return 1;
			}
			return 0;
		}
		std::error_code ec;
		if (o.captures.size() > 1 ||
		    (o.captures.size() == 1 && std::filesystem::is_directory(o.captures[0], ec)))
			return run_many(o);
		const std::string name = single_run_name(o);
		for (std::string *path : {&o.log, &o.records, &o.plot, &o.report, &o.trace})
			*path = expand_name(*path, name);
		return run(o, RunSetup{});
	} catch (const std::exception &e) {
		report(std::string(kProgram) + ": " + e.what());
		return 1;
	} catch (...) {
		report(std::string(kProgram) + ": unexpected failure");
		return 1;
	}
}

} // namespace qe::sim
