// The qe-smart-chg-sim command line: options, inputs and outputs, and one
// run of a scenario or a capture on the loaded module.
#include <qe_sim/cli.h>
#include <qe_sim/healthd.h>
#include <qe_sim/runner.h>
#include <qe_sim/scenario.h>
#include <qe_sim/summary.h>
#include <qe_sim/text.h>
#include <qe_sim/udev.h>

#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/world.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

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
			       "\n"
			       "Replays a scenario (a file, or - for standard input; the built-in demo\n"
			       "without one) or a device capture on the qe_smart_chg module, and prints\n"
			       "what the module logs and which records it uploads.\n"
			       "\n"
			       "  --udev FILE       replay a udevadm monitor capture or uevent dump\n"
			       "  --healthd FILE    replay the health daemon's battery lines of a\n"
			       "                    kernel log, last_kmsg or logcat\n"
			       "  --world FILE      set, remove, bm, charger and kaev lines run before a\n"
			       "                    capture (default: primary_chg offline, bms at 25.0 C)\n"
			       "  --map OLD=NEW     rename a supply of the capture (repeatable)\n"
			       "  --log FILE        write the kernel log there instead of standard output\n"
			       "  --raw             start each log line with its level, as dmesg -r\n"
			       "  --records FILE    write the uploaded records there (JSON Lines) instead\n"
			       "                    of standard error\n"
			       "  --summary         print a per-event table on standard error at the end\n"
			       "                    (the default without --log and --records)\n"
			       "  --help            show this text\n"
			       "  --version         show the version\n"
			       "\n"
			       "Exit status: 0 done, 2 bad scenario, capture or options, 1 other failure.\n";

struct Options {
	std::string scenario; // empty: the demo
	std::string udev;
	std::string healthd;
	std::string world;
	SupplyMap map;
	bool any_map = false;
	std::string log;
	std::string records;
	bool raw = false;
	bool summary = false;
	bool help = false;
	bool version = false;
};

struct UsageError {
	std::string what;
};

Options parse_options(int argc, char **argv)
{
	Options o;
	bool have_scenario = false;
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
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
		auto no_value = [&]() {
			if (inline_value)
				throw UsageError{arg + " takes no value"};
		};
		if (arg == "--udev") {
			o.udev = take_value();
		} else if (arg == "--healthd") {
			o.healthd = take_value();
		} else if (arg == "--world") {
			o.world = take_value();
		} else if (arg == "--map") {
			const std::string rename = take_value();
			if (!o.map.add(rename))
				throw UsageError{"bad --map " + quote(rename) + ": want OLD=NEW"};
			o.any_map = true;
		} else if (arg == "--log") {
			o.log = take_value();
		} else if (arg == "--records") {
			o.records = take_value();
		} else if (arg == "--raw") {
			no_value();
			o.raw = true;
		} else if (arg == "--summary") {
			no_value();
			o.summary = true;
		} else if (arg == "--help" || arg == "-h") {
			o.help = true;
		} else if (arg == "--version") {
			o.version = true;
		} else if (arg == "--") {
			if (i + 1 < argc) {
				if (have_scenario || i + 2 < argc)
					throw UsageError{"more than one scenario given"};
				o.scenario = argv[++i];
				have_scenario = true;
			}
		} else if (arg.size() > 1 && arg[0] == '-') {
			throw UsageError{"unknown option " + quote(arg)};
		} else {
			if (have_scenario)
				throw UsageError{"more than one scenario given"};
			o.scenario = arg;
			have_scenario = true;
		}
	}
	if (o.help || o.version)
		return o;
	if (!o.udev.empty() && !o.healthd.empty())
		throw UsageError{"--udev and --healthd cannot be used together"};
	const bool capture = !o.udev.empty() || !o.healthd.empty();
	if (capture && have_scenario)
		throw UsageError{"a scenario and a capture cannot be replayed together"};
	if (!capture && !o.world.empty())
		throw UsageError{"--world needs --udev or --healthd"};
	if (!capture && o.any_map)
		throw UsageError{"--map needs --udev or --healthd"};
	return o;
}

// An input file, or standard input for "-".  A capture read twice is first
// copied to an unlinked temporary file when it comes from standard input.
class Input {
public:
	// Yields an empty string, or why the file cannot be read.
	std::string open(const std::string &path, bool seekable)
	{
		if (path != "-") {
			std::error_code ec;
			if (std::filesystem::is_directory(path, ec))
				return std::strerror(EISDIR);
			file_.open(path, std::ios::binary);
			if (!file_)
				return std::strerror(errno);
			stream_ = &file_;
			return {};
		}
		if (!seekable) {
			stream_ = &std::cin;
			return {};
		}
		const char *dir = std::getenv("TMPDIR");
		std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/qe-smart-chg-sim.XXXXXX";
		const int fd = mkstemp(tmpl.data());
		if (fd < 0)
			return std::string("cannot create a temporary file: ") + std::strerror(errno);
		{
			std::ofstream copy(tmpl, std::ios::binary);
			copy << std::cin.rdbuf();
			copy.close();
			file_.open(tmpl, std::ios::binary);
		}
		::close(fd);
		::unlink(tmpl.c_str());
		if (!file_)
			return "cannot read standard input";
		stream_ = &file_;
		return {};
	}
	std::istream &stream() { return *stream_; }

private:
	std::ifstream file_;
	std::istream *stream_ = nullptr;
};

std::string display_name(const std::string &path)
{
	return path == "-" ? "<stdin>" : path;
}

class Output {
public:
	// Yields an empty string, or why the file cannot be written.
	std::string open(const std::string &path, FILE *fallback)
	{
		if (path.empty()) {
			file_ = fallback;
			return {};
		}
		file_ = std::fopen(path.c_str(), "w");
		if (!file_)
			return std::strerror(errno);
		owned_ = true;
		return {};
	}
	~Output()
	{
		if (owned_)
			std::fclose(file_);
	}
	void write(const std::string &line)
	{
		std::fwrite(line.data(), 1, line.size(), file_);
		std::fputc('\n', file_);
	}
	bool close()
	{
		bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
		if (owned_) {
			ok = std::fclose(file_) == 0 && ok;
			owned_ = false;
		}
		return ok;
	}

private:
	FILE *file_ = nullptr;
	bool owned_ = false;
};

void report(const std::string &what)
{
	std::fprintf(stderr, "%s\n", what.c_str());
}

int run(const Options &o)
{
	// Inputs first: an unreadable one stops the run before anything happens.
	Input main_input, world_input;
	std::unique_ptr<std::istringstream> text_input;
	std::unique_ptr<StepSource> source;
	std::unique_ptr<StepSource> world; // a --world file; none for the default world
	const bool capture = !o.udev.empty() || !o.healthd.empty();

	const std::string main_path = !o.udev.empty() ? o.udev : !o.healthd.empty() ? o.healthd : o.scenario;
	std::istream *main_stream = nullptr;
	if (main_path.empty()) {
		text_input = std::make_unique<std::istringstream>(kDemoScenario);
		main_stream = text_input.get();
	} else {
		const std::string why = main_input.open(main_path, !o.udev.empty());
		if (!why.empty()) {
			report(display_name(main_path) + ": cannot read: " + why);
			return 2;
		}
		main_stream = &main_input.stream();
	}
	if (capture && !o.world.empty()) {
		const std::string why = world_input.open(o.world, false);
		if (!why.empty()) {
			report(display_name(o.world) + ": cannot read: " + why);
			return 2;
		}
		world = std::make_unique<ScenarioSource>(world_input.stream(), display_name(o.world),
							 ScenarioParser::Mode::kWorld);
	}

	Output log_out, records_out;
	if (std::string why = log_out.open(o.log, stdout); !why.empty()) {
		report(o.log + ": cannot write: " + why);
		return 1;
	}
	if (std::string why = records_out.open(o.records, stderr); !why.empty()) {
		report(o.records + ": cannot write: " + why);
		return 1;
	}

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	Summary summary;
	const bool raw = o.raw;
	const int sink = host::add_log_sink([&](const host::LogRecord &record) {
		log_out.write(host::format_log_line(record, raw));
		summary.on_log(record.text);
	});
	const int subscriber = host::tevent_subscribe([&](const host::TeventRecord &record) {
		records_out.write(host::tevent_to_json(record));
		summary.on_record(record);
	});

	int status = 0;
	{
		Runner runner(host::default_module_path());
		try {
			if (capture) {
				if (!o.udev.empty())
					source = std::make_unique<UdevSource>(*main_stream, display_name(main_path),
									      o.map);
				else
					source = std::make_unique<HealthdSource>(*main_stream, display_name(main_path),
										 o.map);
				Step step;
				if (!world)
					host::world_set_up(kDefaultWorld);
				else
					while (world->next(step))
						runner.execute(step, world->name());
				// The module is loaded at the capture's first time.
				const bool any = source->next(step);
				Step load;
				load.kind = StepKind::kLoad;
				load.time_ns = any ? step.time_ns : kDefaultFirstTime;
				load.line = any ? step.line : 0;
				runner.execute(load, source->name());
				if (any) {
					do
						runner.execute(step, source->name());
					while (source->next(step));
				}
			} else {
				source = std::make_unique<ScenarioSource>(
					*main_stream, main_path.empty() ? "<demo>" : display_name(main_path));
				Step step;
				while (source->next(step))
					runner.execute(step, source->name());
			}
		} catch (const InputError &e) {
			report(e.what());
			status = 2;
		} catch (const std::exception &e) {
			report(std::string(kProgram) + ": " + e.what());
			status = 1;
		}
		try {
			runner.finish();
		} catch (const std::exception &e) {
			report(std::string(kProgram) + ": unloading the module: " + e.what());
			status = 1;
		}
	}

	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean()) {
		report(std::string(kProgram) +
		       ": the module misused the platform or left resources behind: " + leaks.describe());
		status = 1;
	}
	const bool log_ok = log_out.close();
	const bool records_ok = records_out.close();
	// Log and records both on the terminal: a person is reading, so the
	// summary closes the output as if asked for.
	if (o.summary || (o.log.empty() && o.records.empty())) {
		const std::string table = summary.render();
		std::fwrite(table.data(), 1, table.size(), stderr);
	}
	if (!log_ok || !records_ok) {
		report(std::string(kProgram) + ": writing the " + (log_ok ? "records" : "log") + " failed");
		status = 1;
	}
	return status;
}

} // namespace

int run_cli(int argc, char **argv)
{
	try {
		Options o;
		try {
			o = parse_options(argc, argv);
		} catch (const UsageError &e) {
			report(std::string(kProgram) + ": " + e.what + " (see --help)");
			return 2;
		}
		if (o.help) {
			std::fputs(kUsage, stdout);
			return 0;
		}
		if (o.version) {
			std::printf("%s %s\n", kProgram, QE_SIM_VERSION);
			return 0;
		}
		return run(o);
	} catch (const std::exception &e) {
		report(std::string(kProgram) + ": " + e.what());
		return 1;
	} catch (...) {
		report(std::string(kProgram) + ": unexpected failure");
		return 1;
	}
}

} // namespace qe::sim
