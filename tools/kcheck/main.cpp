// SPDX-License-Identifier: GPL-2.0-only
// qe-smart-chg-kcheck: makes the test VM's plan from scenario files, and
// afterwards checks the VM's console against the host run of each scenario.
#include <kcheck/kcheck.h>
#include <sim/program/option_table.h>
#include <sim/program/outcome.h>
#include <sim/replay/text.h>

#include <qe_host/loader.h>

#include <algorithm>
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

// Filled by the option table of the chosen command. Fields that belong to the other commands stay
// empty, and parse_args takes an empty string to mean that the option was not given.
struct Args {
	std::string command;
	std::string out, console, results, label, golden;
	std::vector<std::string> scenarios;
	// Holds scenario names, not paths. A name given twice counts once, and plan() looks up each
	// run's name here.
	std::set<std::string> shipped;
	bool help = false;
};

using Option = qe::sim::OptionSpec<Args>;
using qe::sim::OptionValue;

// Shared by the three tables. It just notes the request, so parse_args can return before it asks
// for the required options.
void set_help(Args &a, const std::string &)
{
	a.help = true;
}

// Each command's options, declared once: the parser and --help are made
// from these tables.
constexpr Option kPlanOptions[] = {
	{"--out", nullptr, "PLAN", OptionValue::kFile, false, nullptr, 0, "the plan the test VM carries out", nullptr,
	 [](Args &a, const std::string &v) { a.out = v; }},
	{"--shipped", nullptr, "NAME", OptionValue::kText, true, nullptr, 0,
	 "that scenario loads the shipped module (no test hooks),\nso it may neither move the clock nor use a fault "
	 "point",
	 nullptr, [](Args &a, const std::string &v) { a.shipped.insert(v); }},
	{"--help", "-h", nullptr, OptionValue::kNone, true, nullptr, 0, nullptr, nullptr, set_help},
};
constexpr Option kCompareOptions[] = {
	{"--console", nullptr, "FILE", OptionValue::kFile, false, nullptr, 0, "the VM's console", nullptr,
	 [](Args &a, const std::string &v) { a.console = v; }},
	{"--results", nullptr, "DIR", OptionValue::kFile, false, nullptr, 0,
	 "where NAME.log, NAME.records, NAME.host.log and\nNAME.host.records are written", nullptr,
	 [](Args &a, const std::string &v) { a.results = v; }},
	{"--label", nullptr, "LABEL", OptionValue::kText, false, nullptr, 0,
	 "the configuration named in PASS and FAIL lines", nullptr, [](Args &a, const std::string &v) { a.label = v; }},
	{"--golden", nullptr, "DIR", OptionValue::kFile, false, nullptr, 0,
	 "a scenario with DIR/NAME.log and DIR/NAME.records is\ncompared with them too", nullptr,
	 [](Args &a, const std::string &v) { a.golden = v; }},
	{"--help", "-h", nullptr, OptionValue::kNone, true, nullptr, 0, nullptr, nullptr, set_help},
};
constexpr Option kStressOptions[] = {
	{"--console", nullptr, "FILE", OptionValue::kFile, false, nullptr, 0, "the VM's console", nullptr,
	 [](Args &a, const std::string &v) { a.console = v; }},
	{"--label", nullptr, "LABEL", OptionValue::kText, false, nullptr, 0,
	 "the configuration named in the PASS or FAIL line", nullptr,
	 [](Args &a, const std::string &v) { a.label = v; }},
	{"--help", "-h", nullptr, OptionValue::kNone, true, nullptr, 0, nullptr, nullptr, set_help},
};
constexpr const char *kPlanHeading[] = {"plan options:\n"};
constexpr const char *kStressHeading[] = {"stress options:\n"};
constexpr const char *kCompareHeading[] = {"compare options:\n"};

// The synopsis and the command descriptions are written by hand, while the option lists come from
// the tables. A new option therefore needs its table entry and a change to the synopsis here.
std::string usage()
{
	return "usage: qe-smart-chg-kcheck plan --out PLAN [--shipped NAME]... SCENARIO...\n"
	       "       qe-smart-chg-kcheck compare --console FILE --results DIR --label LABEL\n"
	       "                                   [--golden DIR] SCENARIO...\n"
	       "       qe-smart-chg-kcheck stress --console FILE --label LABEL\n"
	       "\n"
	       "plan     runs each scenario on the host and writes the plan the test VM\n"
	       "         carries out for it (a scenario stopping at a bad line is planned\n"
	       "         up to that line)\n"
	       "compare  runs each scenario on the host again and compares, step by step,\n"
	       "         the log lines and records the VM printed on FILE with the host's,\n"
	       "         and prints PASS LABEL NAME or FAIL LABEL NAME: why\n"
	       "stress   holds the VM's concurrent run (its threads' calls, the log lines\n"
	       "         they caused, the records) to the host stress test's rules, and\n"
	       "         prints PASS LABEL stress: counts or FAIL LABEL stress: why\n"
	       "\n" +
	       qe::sim::render_option_help<Args>(kPlanOptions, kPlanHeading) + "\n" +
	       qe::sim::render_option_help<Args>(kCompareOptions, kCompareHeading) + "\n" +
	       qe::sim::render_option_help<Args>(kStressOptions, kStressHeading) +
	       "\n"
	       "Exit status: plan: 0 written, 2 bad arguments or a scenario that cannot be\n"
	       "read, 1 other failure; compare and stress: 0 all passed, 1 any failed, 2 bad\n"
	       "arguments or files that cannot be read or written.\n";
}

// Works in two stages: the chosen command's table fills Args, then the checks below refuse
// combinations a table does not express. A returned Args without help set has what its command
// needs, so the command functions do not check again.
Args parse_args(int argc, char **argv)
{
	const auto usage_error = [](const std::string &what) { return qe::sim::usage_error(what, kProgram); };
	Args a;
	// Handles help given in place of a command. Help after a command goes through that command's
	// own table.
	if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
		a.help = true;
		return a;
	}
	if (argc < 2)
		throw usage_error("no command given: want plan, compare or stress");
	a.command = argv[1];
	// Collects operands for stress as well, although it takes none, so that the check below can
	// refuse them with a message of its own.
	const auto operand = [](Args &args, const std::string &arg) { args.scenarios.push_back(arg); };
	if (a.command == "plan")
		qe::sim::parse_option_table<Args>(kPlanOptions, argc, argv, a, operand, 2, kProgram);
	else if (a.command == "compare")
		qe::sim::parse_option_table<Args>(kCompareOptions, argc, argv, a, operand, 2, kProgram);
	else if (a.command == "stress")
		qe::sim::parse_option_table<Args>(kStressOptions, argc, argv, a, operand, 2, kProgram);
	else
		throw usage_error("unknown command " + quote(a.command) + ": want plan, compare or stress");
	// Must come before the required-option checks, or "plan --help" would fail for want of --out.
	if (a.help)
		return a;
	if (a.command == "plan" && a.out.empty())
		throw usage_error("plan needs --out PLAN");
	if (a.command == "compare" && (a.console.empty() || a.results.empty() || a.label.empty()))
		throw usage_error("compare needs --console FILE, --results DIR and --label LABEL");
	// The label is printed inside the PASS and FAIL lines, where a line break would split one
	// verdict into two lines. For plan the label is empty and passes.
	if (a.label.find_first_of("\n\r") != std::string::npos)
		throw usage_error("the label must be one line");
	// Returns from inside this branch because the check after it demands a scenario, which stress
	// must not have.
	if (a.command == "stress") {
		if (a.console.empty() || a.label.empty())
			throw usage_error("stress needs --console FILE and --label LABEL");
		if (!a.scenarios.empty())
			throw usage_error("stress takes no scenario");
		return a;
	}
	if (a.scenarios.empty())
		throw usage_error(a.command + " needs at least one scenario");
	return a;
}

void report(const std::string &what)
{
	qe::sim::tell(what);
}

// Opens a file for reading; empty, or why it cannot be read.
std::string open_input(const std::string &path, std::ifstream &in)
{
	// A directory can be opened as a stream on some systems and then fails at the first read, so
	// it is refused here with a clear reason. When the path cannot be examined, the error code
	// form gives false instead of throwing, and the open below reports why.
	std::error_code ec;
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
	// Closing before the test pushes out the buffered text, so a full disk shows up here. Left to
	// the destructor, that failure would go unnoticed.
	out.close();
	if (!out)
		return "write error";
	return {};
}

// Every scenario run on the host, in the order given.  Exit status 2 (with
// the message printed) when one cannot be read or two share a name.
int run_scenarios(const std::vector<std::string> &paths, bool note_stops, std::vector<HostRun> &runs)
{
	// Every input is opened and every name checked before the first host run, so a wrong path at
	// the end of the list is reported without running the scenarios before it.
	std::vector<std::unique_ptr<std::ifstream>> inputs;
	std::set<std::string> names;
	for (const std::string &path : paths) {
		auto in = std::make_unique<std::ifstream>();
		if (std::string why = open_input(path, *in); !why.empty()) {
			report(path + ": cannot read: " + why);
			return 2;
		}
		// The name becomes part of plan lines, verdict lines and result file names, so an empty
		// one or one with a line break or tab is refused.
		const std::string name = scenario_name(path);
		if (name.empty() || name.find_first_of("\n\r\t") != std::string::npos) {
			report(path + ": not a usable scenario name");
			return 2;
		}
		// The name is the key to the console's sections and to the result files, so two scenarios
		// may not share it. For example, a/x.scn and b/x.scn are both "x" and the second is
		// refused.
		if (!names.insert(name).second) {
			report(path + ": a second scenario named " + quote(name));
			return 2;
		}
		inputs.push_back(std::move(in));
	}
	const std::string module = qe::host::default_module_path();
	// Appends one run for each path, in the same order. compare_all() relies on this to get from a
	// run back to its path.
	for (std::size_t i = 0; i < paths.size(); ++i) {
		try {
			runs.push_back(run_host(*inputs[i], paths[i], scenario_name(paths[i]), module));
		} catch (const ReadError &e) {
			report(e.what());
			return 2;
		}
		// A scenario that stops at a bad line is not an error here: its steps up to that line are
		// kept. The caller chooses whether to mention it, and plan() does while compare_all() does
		// not.
		if (note_stops && !runs.back().stopped.empty())
			report(runs.back().stopped + " (planned up to there)");
	}
	return 0;
}

// Gathers the whole plan in memory and writes it last, so a scenario that fails on the way leaves
// an earlier plan file as it was.
int plan(const Args &a)
{
	std::vector<HostRun> runs;
	if (const int status = run_scenarios(a.scenarios, true, runs); status != 0)
		return status;
	std::string text;
	for (const HostRun &run : runs) {
		// A run that is not sound cannot serve as the reference for the kernel, so no plan is made
		// from it. This is status 1, unlike the 2 for a scenario that cannot be read.
		if (!run.failure.empty()) {
			report(std::string(kProgram) + ": " + run.name + ": host run: " + run.failure);
			return 1;
		}
		if (!a.shipped.contains(run.name)) {
			text += plan_text(run);
			continue;
		}
		// This test has to come first, because shipped_plan_text() may be called just for runs
		// that pass it.
		if (std::string why = shipped_unfit(run); !why.empty()) {
			report(std::string(kProgram) + ": " + why);
			return 1;
		}
		text += shipped_plan_text(run);
	}
	// Catches a mistyped name. With "--shipped hot" and a scenario hot_battery, the loop above
	// would have planned hot_battery for the ordinary module without a word.
	for (const std::string &name : a.shipped)
		if (std::none_of(runs.begin(), runs.end(), [&](const HostRun &r) { return r.name == name; })) {
			report(std::string(kProgram) + ": --shipped " + quote(name) + ": no such scenario");
			return 2;
		}
	if (std::string why = write_file(a.out, text); !why.empty()) {
		report(a.out + ": cannot write: " + why);
		return 1;
	}
	return 0;
}

// The golden comparison of one scenario, when the golden directory has its
// files: empty, or the difference prefixed "golden: ".  `why` is set when a
// file cannot be read.
std::string against_golden(const fs::path &dir, const std::string &path, const HostRun &run,
			   const ConsoleScenario *kernel, std::string &why)
{
	// Golden files are optional for a scenario. Unless both exist the result is empty, which the
	// caller counts as no difference.
	const fs::path log_file = dir / (run.name + ".log"), records_file = dir / (run.name + ".records");
	std::error_code ec;
	if (!fs::is_regular_file(log_file, ec) || !fs::is_regular_file(records_file, ec))
		return {};
	// Index 0 is the log and index 1 the records, the order in which compare_golden() takes them
	// below.
	std::string texts[2];
	const fs::path *files[2] = {&log_file, &records_file};
	for (int i = 0; i < 2; ++i) {
		std::ifstream in;
		if (std::string e = open_input(*files[i], in); !e.empty()) {
			why = files[i]->string() + ": cannot read: " + e;
			return {};
		}
		std::ostringstream text;
		text << in.rdbuf();
		texts[i] = text.str();
	}
	// The scenario is opened again because the stream used for the first host run has been read
	// and is gone.
	std::ifstream in;
	if (std::string e = open_input(path, in); !e.empty()) {
		why = path + ": cannot read: " + e;
		return {};
	}
	// The run passed in was made in kernel form, and this one follows the file as written.
	// compare_golden() needs both to tell what the kernel form itself changes.
	const HostRun as_written = run_host(in, path, run.name, qe::host::default_module_path(), true);
	const std::string d = compare_golden(run, as_written, kernel, texts[0], texts[1]);
	return d.empty() ? d : "golden: " + d;
}

int compare_all(const Args &a)
{
	std::ifstream console_in;
	if (std::string why = open_input(a.console, console_in); !why.empty()) {
		report(a.console + ": cannot read: " + why);
		return 2;
	}
	const auto console = parse_console(console_in);
	// Checked after parsing because reaching the end of the file also stops a reading loop; bad()
	// singles out a real read error.
	if (console_in.bad()) {
		report(a.console + ": read error");
		return 2;
	}
	std::error_code ec;
	// An existing directory is fine here. The test that follows also refuses a path that is there
	// but is not a directory.
	fs::create_directories(a.results, ec);
	if (ec || !fs::is_directory(a.results, ec)) {
		report(a.results + ": cannot create the results directory" + (ec ? ": " + ec.message() : ""));
		return 2;
	}
	std::vector<HostRun> runs;
	if (const int status = run_scenarios(a.scenarios, false, runs); status != 0)
		return status;

	// Once set to 1 it stays so, while the loop goes on to give the remaining scenarios their
	// verdicts.
	int status = 0;
	for (const HostRun &run : runs) {
		const auto it = console.find(run.name);
		// A null pointer means that the console has no section of this name, which compare() takes
		// as such. The text functions need an object, so they get the empty one below instead.
		const ConsoleScenario *kernel = it == console.end() ? nullptr : &it->second;
		const ConsoleScenario none;
		const fs::path dir = a.results;
		// Written before the comparison, so a failing scenario leaves both sides' texts to look
		// at. The kernel's log also needs the host run, which supplies the step times.
		const std::pair<std::string, std::string> files[] = {
			{run.name + ".records", console_records_text(kernel ? *kernel : none)},
			{run.name + ".log", console_log_text(run, kernel ? *kernel : none)},
			{run.name + ".host.records", host_records_text(run)},
			{run.name + ".host.log", host_log_text(run)},
		};
		for (const auto &[file, text] : files) {
			if (std::string why = write_file(dir / file, text); !why.empty()) {
				report((dir / file).string() + ": cannot write: " + why);
				return 2;
			}
		}
		std::string difference = compare(run, kernel);
		// The golden files are consulted just when kernel and host agree, so a FAIL line gives one
		// reason.
		if (difference.empty() && !a.golden.empty()) {
			std::string golden_why;
			// The loop variable is a reference into runs, so the subtraction gives its index, and
			// the path at that index is the one it was made from. For the third run this is
			// scenarios[2]. A loop over copies would break it.
			difference = against_golden(a.golden, a.scenarios[&run - runs.data()], run, kernel, golden_why);
			// A golden file that cannot be read is not a difference: the command ends with status
			// 2 and this scenario gets no verdict line.
			if (!golden_why.empty()) {
				report(golden_why);
				return 2;
			}
		}
		if (difference.empty()) {
			std::printf("PASS %s %s\n", a.label.c_str(), run.name.c_str());
		} else {
			std::printf("FAIL %s %s: %s\n", a.label.c_str(), run.name.c_str(), difference.c_str());
			status = 1;
		}
		// Sends the verdict out before the next scenario starts, even when standard output is a
		// file or a pipe.
		std::fflush(stdout);
	}
	return status;
}

// Runs no scenario on the host. The verdict comes from the console text alone, and the checker's
// counts are printed just on a pass.
int stress(const Args &a)
{
	std::ifstream in;
	if (const std::string why = open_input(a.console, in); !why.empty()) {
		report(a.console + ": cannot read: " + why);
		return 2;
	}
	const StressConsole console = parse_stress(in);
	std::string summary;
	const std::string why = stress_verdict(console, &summary);
	if (why.empty())
		std::printf("PASS %s stress: %s\n", a.label.c_str(), summary.c_str());
	else
		std::printf("FAIL %s stress: %s\n", a.label.c_str(), why.c_str());
	std::fflush(stdout);
	return why.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	try {
		const Args a = parse_args(argc, argv);
		if (a.help) {
			std::fputs(usage().c_str(), stdout);
			return 0;
		}
		if (a.command == "stress")
			return stress(a);
		// parse_args lets three command names through, and stress has been dealt with, so anything
		// but plan is compare here.
		return a.command == "plan" ? plan(a) : compare_all(a);
	} catch (const qe::sim::Failure &e) {
		// A Failure carries its own exit status. The general handler below gives 1 for other
		// exceptions.
		report(e.what());
		return e.status();
	} catch (const std::exception &e) {
		report(std::string(kProgram) + ": " + e.what());
		return 1;
	}
}
