// qe-smart-chg-kcheck: makes the test VM's plan from scenario files, and
// afterwards checks the VM's console against the host run of each scenario.
#include <qe_sim/kcheck.h>
#include <sim/replay/text.h>

#include <qe_host/loader.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace {

using namespace qe::sim::kcheck;
using qe::sim::quote;
namespace fs = std::filesystem;

constexpr const char *kProgram = "qe-smart-chg-kcheck";

constexpr const char *kUsage =
	"usage: qe-smart-chg-kcheck plan --out PLAN SCENARIO...\n"
	"       qe-smart-chg-kcheck compare --console FILE --results DIR --label LABEL SCENARIO...\n"
	"\n"
	"plan     runs each scenario on the host and writes the plan the test VM\n"
	"         carries out for it (a scenario stopping at a bad line is planned\n"
	"         up to that line)\n"
	"compare  runs each scenario on the host again and compares, step by step,\n"
	"         the log lines and records the VM printed on FILE with the host's;\n"
	"         writes NAME.log, NAME.records, NAME.host.log and NAME.host.records\n"
	"         to DIR and prints PASS LABEL NAME or FAIL LABEL NAME: why\n"
	"\n"
	"Exit status: plan: 0 written, 2 bad arguments or a scenario that cannot be\n"
	"read, 1 other failure; compare: 0 all passed, 1 any failed, 2 bad arguments\n"
	"or files that cannot be read or written.\n";

// Thrown by parse_args and caught in main's inner try, which adds the program name and the pointer
// to --help and exits with 2. It does not derive from std::exception, so the outer handler there
// would not take it.
struct UsageError {
	std::string what;
};

// The plan command fills `out`, compare fills `console`, `results` and `label`. Unless `help` is
// set, parse_args returns only with the command's own options and at least one scenario present,
// so plan() and compare_all() do not check again.
struct Args {
	std::string command;
	std::string out, console, results, label;
	std::vector<std::string> scenarios;
	bool help = false;
};

// The command must come first, because it decides which options are known. A --help met on the way
// returns at once, before the checks for what is missing, so the caller must look at `help` before
// anything else.
Args parse_args(int argc, char **argv)
{
	Args a;
	int i = 1;
	if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
		a.help = true;
		return a;
	}
	if (i >= argc)
		throw UsageError{"no command given: want plan or compare"};
	a.command = argv[i++];
	if (a.command != "plan" && a.command != "compare")
		throw UsageError{"unknown command " + quote(a.command) + ": want plan or compare"};
	bool options_done = false;
	for (; i < argc; ++i) {
		std::string arg = argv[i];
		// A lone "-" is a scenario path like any other; after "--" so is every argument, which
		// lets a path begin with a dash.
		if (options_done || arg == "-" || !arg.starts_with("-")) {
			a.scenarios.push_back(arg);
			continue;
		}
		if (arg == "--") {
			options_done = true;
			continue;
		}
		if (arg == "--help" || arg == "-h") {
			a.help = true;
			return a;
		}
		std::string value;
		bool inline_value = false;
		// Only the first '=' splits, so "--out=a=b" gives the value "a=b". "--out=" counts as an
		// inline value too: the next argument is not taken for it, and the check for an empty
		// value refuses it.
		if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
			value = arg.substr(eq + 1);
			arg.resize(eq);
			inline_value = true;
		}
		// An option of the other command finds no slot and is refused as unknown. An option given
		// twice keeps its last value.
		std::string *slot = nullptr;
		if (arg == "--out" && a.command == "plan")
			slot = &a.out;
		else if (arg == "--console" && a.command == "compare")
			slot = &a.console;
		else if (arg == "--results" && a.command == "compare")
			slot = &a.results;
		else if (arg == "--label" && a.command == "compare")
			slot = &a.label;
		else
			throw UsageError{"unknown option " + quote(arg) + " for " + a.command};
		if (!inline_value) {
			if (i + 1 >= argc)
				throw UsageError{arg + " needs a value"};
			value = argv[++i];
		}
		if (value.empty())
			throw UsageError{arg + " needs a value"};
		*slot = value;
	}
	if (a.command == "plan" && a.out.empty())
		throw UsageError{"plan needs --out PLAN"};
	if (a.command == "compare" && (a.console.empty() || a.results.empty() || a.label.empty()))
		throw UsageError{"compare needs --console FILE, --results DIR and --label LABEL"};
	// The label is printed within each PASS or FAIL line; a line end in it would split that
	// verdict in two.
	if (a.label.find_first_of("\n\r") != std::string::npos)
		throw UsageError{"the label must be one line"};
	if (a.scenarios.empty())
		throw UsageError{a.command + " needs at least one scenario"};
	return a;
}

void report(const std::string &what)
{
	std::fprintf(stderr, "%s\n", what.c_str());
}

// Opens a file for reading; empty, or why it cannot be read.
std::string open_input(const std::string &path, std::ifstream &in)
{
	std::error_code ec;
	// Opening a directory for reading can succeed on Linux and fail only at the first read, so it
	// is refused here. An error of this test itself is passed over: the open below meets it and
	// reports it.
	if (fs::is_directory(path, ec))
		return std::strerror(EISDIR);
	in.open(path, std::ios::binary);
	if (!in)
		return std::strerror(errno);
	return {};
}

// Writes a whole file; empty, or why it could not be written.
std::string write_file(const fs::path &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	if (!out)
		return std::strerror(errno);
	out << text;
	// The text may still be in the stream's buffer, so a full disk can show only at the close; the
	// state is tested after it.
	out.close();
	if (!out)
		return "write error";
	return {};
}

// Every scenario run on the host, in the order given.  Exit status 2 (with
// the message printed) when one cannot be read or two share a name.
int run_scenarios(const std::vector<std::string> &paths, bool note_stops, std::vector<HostRun> &runs)
{
	// Every scenario is opened and its name checked before the first one runs, so a bad path late
	// in the list costs no host runs. The streams stay open and match `paths` by index.
	std::vector<std::unique_ptr<std::ifstream>> inputs;
	std::set<std::string> names;
	for (const std::string &path : paths) {
		auto in = std::make_unique<std::ifstream>();
		if (std::string why = open_input(path, *in); !why.empty()) {
			report(path + ": cannot read: " + why);
			return 2;
		}
		const std::string name = scenario_name(path);
		if (name.empty() || name.find_first_of("\n\r\t") != std::string::npos) {
			report(path + ": not a usable scenario name");
			return 2;
		}
		// The name is the key into the parsed console and the stem of the result files, so two
		// scenarios sharing one would overwrite each other's results.
		if (!names.insert(name).second) {
			report(path + ": a second scenario named " + quote(name));
			return 2;
		}
		inputs.push_back(std::move(in));
	}
	const std::string module = qe::host::default_module_path();
	for (std::size_t i = 0; i < paths.size(); ++i) {
		try {
			// Only a ReadError becomes status 2 here; another exception goes up to main, which
			// returns 1.
			runs.push_back(run_host(*inputs[i], paths[i], scenario_name(paths[i]), module));
		} catch (const ReadError &e) {
			report(e.what());
			return 2;
		}
		if (note_stops && !runs.back().stopped.empty())
			report(runs.back().stopped + " (planned up to there)");
	}
	return 0;
}

// The plan is gathered in memory and written once at the end, so a failed host run leaves an
// existing plan file as it was.
int plan(const Args &a)
{
	std::vector<HostRun> runs;
	if (const int status = run_scenarios(a.scenarios, true, runs); status != 0)
		return status;
	std::string text;
	for (const HostRun &run : runs) {
		if (!run.failure.empty()) {
			report(std::string(kProgram) + ": " + run.name + ": host run: " + run.failure);
			return 1;
		}
		text += plan_text(run);
	}
	if (std::string why = write_file(a.out, text); !why.empty()) {
		report(a.out + ": cannot write: " + why);
		return 1;
	}
	return 0;
}

// The console is read and the results directory made before the host runs, so a bad argument ends
// the command early. A differing scenario gives status 1 and the loop goes on; a file that cannot
// be written ends it with 2.
int compare_all(const Args &a)
{
	std::ifstream console_in;
	if (std::string why = open_input(a.console, console_in); !why.empty()) {
		report(a.console + ": cannot read: " + why);
		return 2;
	}
	const auto console = parse_console(console_in);
	// Parsing stops at the end of the file or at a read error; bad() tells the two apart, so a
	// console read in part is not compared as if it were whole.
	if (console_in.bad()) {
		report(a.console + ": read error");
		return 2;
	}
	std::error_code ec;
	fs::create_directories(a.results, ec);
	if (ec || !fs::is_directory(a.results, ec)) {
		report(a.results + ": cannot create the results directory" + (ec ? ": " + ec.message() : ""));
		return 2;
	}
	std::vector<HostRun> runs;
	if (const int status = run_scenarios(a.scenarios, false, runs); status != 0)
		return status;

	int status = 0;
	for (const HostRun &run : runs) {
		const auto it = console.find(run.name);
		// Null when the console holds nothing under this name. The files are then made from the
		// empty `none`, but compare() gets the null itself, so absence stays distinct from an
		// empty scenario.
		const ConsoleScenario *kernel = it == console.end() ? nullptr : &it->second;
		const ConsoleScenario none;
		const fs::path dir = a.results;
		const std::pair<std::string, std::string> files[] = {
			{run.name + ".records", console_records_text(kernel ? *kernel : none)},
			{run.name + ".log", console_log_text(run, kernel ? *kernel : none)},
			{run.name + ".host.records", host_records_text(run)},
			{run.name + ".host.log", host_log_text(run)},
		};
		// Written before the comparison, so the files are there for a failed scenario as well.
		for (const auto &[file, text] : files) {
			if (std::string why = write_file(dir / file, text); !why.empty()) {
				report((dir / file).string() + ": cannot write: " + why);
				return 2;
			}
		}
		const std::string difference = compare(run, kernel);
		if (difference.empty()) {
			std::printf("PASS %s %s\n", a.label.c_str(), run.name.c_str());
		} else {
			std::printf("FAIL %s %s: %s\n", a.label.c_str(), run.name.c_str(), difference.c_str());
			status = 1;
		}
		// Each verdict goes out as soon as it is known, even when stdout is a pipe or a file.
		std::fflush(stdout);
	}
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	try {
		Args a;
		try {
			a = parse_args(argc, argv);
		} catch (const UsageError &e) {
			report(std::string(kProgram) + ": " + e.what + " (see --help)");
			return 2;
		}
		if (a.help) {
			std::fputs(kUsage, stdout);
			return 0;
		}
		return a.command == "plan" ? plan(a) : compare_all(a);
	} catch (const std::exception &e) {
		report(std::string(kProgram) + ": " + e.what());
		return 1;
	}
}
