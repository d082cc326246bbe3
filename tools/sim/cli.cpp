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
			       "                    of standard error; - is standard output (with --log FILE)\n"
			       "  --summary         print a per-event table on standard error at the end\n"
			       "                    (the default without --log and --records)\n"
			       "  --help            show this text\n"
			       "  --version         show the version\n"
			       "\n"
			       "Each option that takes a file may be given once; an output that is also an\n"
			       "input, or the other output, is refused.\n"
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
		if (arg == "--udev") {
			take_once(o.udev);
		} else if (arg == "--healthd") {
			take_once(o.healthd);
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
	if (have_scenario && o.scenario.empty())
		throw UsageError{"an empty scenario file name (the demo runs when none is given)"};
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
	// "-" as an output is standard output, where the log goes by default.
	if (o.records == "-" && (o.log.empty() || o.log == "-"))
		throw UsageError{"--records - needs --log FILE: the log goes to standard output"};
	if (o.world == "-" && (o.udev == "-" || o.healthd == "-"))
		throw UsageError{"standard input ('-') can be read once only: for the capture or for --world"};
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

// A file's identity, to tell when two names are one file.
struct FileId {
	dev_t dev;
	ino_t ino;

	bool operator==(const FileId &) const = default;
};

// The identity of a regular file, by name or descriptor; nullopt for
// anything else (a device, a pipe, no such file), which is never clobbered.
std::optional<FileId> regular_file_id(const std::string &path, int fd = -1)
{
	struct stat st;
	if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
		return std::nullopt;
	return FileId{st.st_dev, st.st_ino};
}

// The log or the records: a file, or standard output or error.  Whole lines
// are buffered and written with write(2).  Once a write fails nothing more
// is written; if part of a line reached a regular file, the file is cut
// back to its last complete line, so what stands is complete lines.
class Output {
public:
	// Yields an empty string, or why the file cannot be written.
	std::string open(const std::string &path, int fallback_fd, const char *what, const char *fallback_name)
	{
		struct stat st;

		what_ = what;
		if (path.empty()) {
			fd_ = fallback_fd;
			name_ = fallback_name;
		} else if (path == "-") {
			fd_ = STDOUT_FILENO;
			name_ = "standard output";
		} else {
			fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
			if (fd_ < 0)
				return std::strerror(errno);
			owned_ = true;
			name_ = path;
		}
		// A person watching a terminal sees each line as it comes.
		immediate_ = isatty(fd_) == 1;
		// A pipe or socket may be shared with the other output (2>&1): only
		// a write of at most PIPE_BUF bytes is never interleaved there.
		whole_lines_ = fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
		return {};
	}
	~Output()
	{
		if (owned_)
			::close(fd_);
	}
	Output() = default;
	Output(const Output &) = delete;
	Output &operator=(const Output &) = delete;

	int fd() const { return fd_; }
	void write(const std::string &line)
	{
		if (error_)
			return;
		buffer_ += line;
		buffer_ += '\n';
		if (immediate_ || buffer_.size() >= kBufferBytes)
			flush();
	}
	// Writes what is buffered; false once a write failed.
	bool flush()
	{
		std::size_t done = 0;
		while (!error_ && done < buffer_.size()) {
			const ssize_t n = ::write(fd_, buffer_.data() + done, chunk(done));
			if (n > 0)
				done += static_cast<std::size_t>(n);
			else if (n == 0)
				error_ = EIO;
			else if (errno != EINTR)
				error_ = errno;
		}
		if (error_)
			cut_partial_line(std::string_view(buffer_).substr(0, done));
		buffer_.clear();
		return !error_;
	}
	bool failed() const { return error_ != 0; }
	// "writing the log to FILE failed: reason"
	std::string failure() const
	{
		return std::string("writing the ") + what_ + " to " + name_ + " failed: " + std::strerror(error_);
	}
	bool close()
	{
		flush();
		if (owned_) {
			owned_ = false;
			if (::close(fd_) != 0 && !error_)
				error_ = errno;
		}
		return !error_;
	}

private:
	static constexpr std::size_t kBufferBytes = 64 * 1024;

	// How much of the buffer from `from` one write() takes: all of it, or on
	// a shared pipe whole lines of at most PIPE_BUF bytes together (a longer
	// line alone), so no write can land inside another's line.
	std::size_t chunk(std::size_t from) const
	{
		const std::size_t left = buffer_.size() - from;
		if (!whole_lines_ || left <= PIPE_BUF)
			return left;
		const std::size_t end = buffer_.rfind('\n', from + PIPE_BUF - 1);
		if (end != std::string::npos && end >= from)
			return end + 1 - from;
		const std::size_t line_end = buffer_.find('\n', from);
		return line_end == std::string::npos ? left : line_end + 1 - from;
	}

	// The failed write put `written` of the buffer into the file: the bytes
	// after its last line end are a partial line, cut off again.
	void cut_partial_line(std::string_view written)
	{
		const std::size_t last_end = written.rfind('\n');
		const std::size_t partial = last_end == std::string_view::npos ? written.size()
									       : written.size() - last_end - 1;
		if (partial == 0 || !regular_file_id("", fd_))
			return;
		// Where this fails too, the partial line stays: the error is told
		// either way.
		const off_t end = lseek(fd_, 0, SEEK_CUR);
		if (end >= static_cast<off_t>(partial)) {
			const int cut = ftruncate(fd_, end - static_cast<off_t>(partial));
			(void)cut;
		}
	}

	int fd_ = -1;
	bool owned_ = false;
	bool immediate_ = false;
	bool whole_lines_ = false;
	const char *what_ = "";
	std::string name_;
	std::string buffer_;
	int error_ = 0;
};

// An output failed: the run stops at once.
struct OutputFailed {};

void report(const std::string &what)
{
	std::fprintf(stderr, "%s\n", what.c_str());
}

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

int run(const Options &o)
{
	// Inputs first: an unreadable one stops the run before anything happens.
	Input main_input, world_input;
	std::unique_ptr<std::istringstream> text_input;
	std::unique_ptr<StepSource> source;
	std::unique_ptr<StepSource> world; // a --world file; none for the default world
	const bool capture = !o.udev.empty() || !o.healthd.empty();
	std::vector<std::pair<FileId, std::string>> taken; // regular files in use, and which

	const auto note = [&taken](const std::string &path, int fd, std::string what) {
		if (const auto id = regular_file_id(path, fd))
			taken.emplace_back(*id, std::move(what));
	};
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
		note(main_path, main_path == "-" ? STDIN_FILENO : -1, capture ? "the capture" : "the scenario");
	}
	if (capture && !o.world.empty()) {
		const std::string why = world_input.open(o.world, false);
		if (!why.empty()) {
			report(display_name(o.world) + ": cannot read: " + why);
			return 2;
		}
		note(o.world, o.world == "-" ? STDIN_FILENO : -1, "the --world file");
		world = std::make_unique<ScenarioSource>(world_input.stream(), display_name(o.world),
							 ScenarioParser::Mode::kWorld);
	}

	// Outputs: each checked against what is in use before it is truncated.
	Output log_out, records_out;
	if (o.log.empty())
		note("", STDOUT_FILENO, "standard output, where the log goes");
	if (o.records.empty())
		note("", STDERR_FILENO, "standard error, where the records go");
	if (std::string why = clobbers(o.log, "--log", taken); !why.empty()) {
		report(std::string(kProgram) + ": " + why + " (see --help)");
		return 2;
	}
	if (std::string why = log_out.open(o.log, STDOUT_FILENO, "log", "standard output"); !why.empty()) {
		report(o.log + ": cannot write: " + why);
		return 1;
	}
	if (!o.log.empty())
		note("", log_out.fd(), "--log");
	if (std::string why = clobbers(o.records, "--records", taken); !why.empty()) {
		report(std::string(kProgram) + ": " + why + " (see --help)");
		return 2;
	}
	if (std::string why = records_out.open(o.records, STDERR_FILENO, "records", "standard error"); !why.empty()) {
		report(o.records + ": cannot write: " + why);
		return 1;
	}
	// Messages go to standard error: what the outputs hold goes out first.
	const auto say = [&](const std::string &what) {
		log_out.flush();
		records_out.flush();
		report(what);
	};

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	Summary summary;
	Diagnostics diag(Strictness::kStrict, say);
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
		// One step; an output that failed stops the run there.
		const auto execute = [&](const Step &step, const std::string &file) {
			runner.execute(step, file);
			if (log_out.failed() || records_out.failed())
				throw OutputFailed{};
		};
		try {
			if (capture) {
				if (!o.udev.empty())
					source = std::make_unique<UdevSource>(*main_stream, display_name(main_path),
									      o.map, diag);
				else
					source = std::make_unique<HealthdSource>(*main_stream, display_name(main_path),
										 o.map, diag);
				Step step;
				if (!world)
					host::world_set_up(kDefaultWorld);
				else
					while (world->next(step))
						execute(step, world->name());
				// The module is loaded at the capture's first time.
				const bool any = source->next(step);
				Step load;
				load.kind = StepKind::kLoad;
				load.time_ns = any ? step.time_ns : kDefaultFirstTime;
				load.line = any ? step.line : 0;
				execute(load, source->name());
				if (any) {
					do
						execute(step, source->name());
					while (source->next(step));
				}
			} else {
				source = std::make_unique<ScenarioSource>(
					*main_stream, main_path.empty() ? "<demo>" : display_name(main_path));
				Step step;
				while (source->next(step))
					execute(step, source->name());
			}
		} catch (const OutputFailed &) {
			status = 1; // said below
		} catch (const InputError &e) {
			say(e.what());
			status = 2;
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

	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean()) {
		say(std::string(kProgram) +
		    ": the module misused the platform or left resources behind: " + leaks.describe());
		status = 1;
	}
	log_out.close();
	records_out.close();
	// Log and records both on the terminal: a person is reading, so the
	// summary closes the output as if asked for.
	if (o.summary || (o.log.empty() && o.records.empty())) {
		const std::string table = summary.render();
		std::fwrite(table.data(), 1, table.size(), stderr);
	}
	for (const Output *out : {&log_out, &records_out})
		if (out->failed()) {
			report(std::string(kProgram) + ": " + out->failure());
			status = 1;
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
