// SPDX-License-Identifier: GPL-2.0-only
// The qe-smart-chg-sim command line (see options.h): the checks of the
// options read (options_table.cpp) taken together.
#include <sim/program/options.h>
#include <sim/program/options_parse.h>
#include <sim/program/outputs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qe::sim {

namespace {

// A comparison (--against) and the options only it takes.
void check_comparison(const Options &o)
{
	if (!o.against.empty() && (!o.summary_json.empty() || o.fail_on.any() || !o.events.empty()))
		throw usage_error(std::string(!o.summary_json.empty() ? "--summary-json"
					      : o.fail_on.any()	      ? "--fail-on"
								      : "--events") +
				  " and --against cannot be used together: a comparison tells its differences with "
				  "--diff-json and exit status 3");
	if (o.against.empty()) {
		for (const auto &[option, file] : {std::pair{"--diff-json", &o.diff_json},
						   std::pair{"--expect", &o.expect}, std::pair{"--table", &o.table}})
			if (!file->empty())
				throw usage_error(std::string(option) + " needs --against");
		return;
	}
	if (access(o.against.c_str(), R_OK) != 0)
		throw usage_error("--against " + quote(o.against) + ": cannot read it: " + std::strerror(errno));
	// A comparison's page is the base run's with the comparison in it; the
	// other outputs are a single run's.
	for (const auto &[option, file] : named_outputs(o))
		if (!file->empty() && std::string_view(option) != "--report")
			throw usage_error(std::string(option) + " and --against cannot be used together: a comparison "
								"writes its report, --report, --diff-json and --table");
	// Each build reads the input (the --world file is read once, for
	// both): it must be a file to read twice.
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	struct stat st;
	if (input == "-")
		throw usage_error("--against replays the input on each build: standard input ('-') cannot be read "
				  "twice; save it to a file");
	if (!input.empty() && !o.several_captures() && ::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		throw usage_error("--against replays the input on each build: " + quote(input) +
				  " is no regular file, to be read twice; save it to a file");
}

} // namespace

// A single directory counts as several captures whatever it holds, since its contents are not
// looked at here. No capture at all gives false.
bool Options::several_captures() const
{
	// With an error code is_directory() does not throw: a path that is missing or cannot be
	// examined counts as one ordinary capture, and the failure is left to whoever opens it.
	std::error_code ec;
	return captures.size() > 1 || (captures.size() == 1 && std::filesystem::is_directory(captures[0], ec));
}

Options parse_options(int argc, char **argv)
{
	cli::Parse p;
	// Its operands are tables, wherever they stand.
	for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
		p.merging = p.merging || std::string_view(argv[i]) == "--merge-tables";
	cli::parse_option_words(argc, argv, p);
	const bool have_scenario = p.have_scenario;
	Options &o = p.o;
	if (o.merge_tables) {
		const auto outputs = named_outputs(o);
		if (o.help || o.version || o.capture() || !o.world.empty() || !o.against.empty() || o.any_map ||
		    !o.expect.empty() || !o.diff_json.empty() || !o.table.empty() || o.max_gap || !o.tz.empty() ||
		    std::any_of(outputs.begin(), outputs.end(),
				[](const auto &output) { return !output.second->empty(); }))
			throw usage_error("--merge-tables takes the tables to merge, and no other option");
		if (o.tables.empty())
			throw usage_error("--merge-tables needs the tables to merge");
		return o;
	}
	if (have_scenario && o.scenario.empty())
		throw usage_error("an empty scenario file name (the demo runs when none is given)");
	if (o.help || o.version) {
		if (have_scenario || !o.captures.empty())
			throw usage_error(std::string(o.help ? "--help" : "--version") + " takes no operand, got " +
					  quote(have_scenario ? o.scenario : o.captures.back()));
		return o;
	}
	if (o.from && o.to && *o.to < *o.from)
		throw usage_error("--to " + format_seconds(*o.to) + " comes before --from " + format_seconds(*o.from));
	if (o.max_gap && !o.capture())
		throw usage_error("--max-gap needs --udev or --healthd");
	if (!o.tz.empty() && !o.capture())
		throw usage_error("--tz needs --udev or --healthd");
	// Local times are read through the C library's zone, which TZ names
	// (and which the runs of several captures inherit).
	if (!o.tz.empty()) {
		setenv("TZ", o.tz.c_str(), 1);
		tzset();
	}
	if (o.capture() && have_scenario)
		throw usage_error("a scenario and a capture cannot be replayed together");
	if (!o.capture() && !o.world.empty())
		throw usage_error("--world needs --udev or --healthd");
	if (!o.capture() && o.any_map)
		throw usage_error("--map needs --udev or --healthd");
	const bool stdin_capture = std::find(o.captures.begin(), o.captures.end(), "-") != o.captures.end();
	if (stdin_capture && o.captures.size() > 1)
		throw usage_error("standard input ('-') cannot be one of several captures");
	// "-" as an output is standard output, where the log goes by default;
	// with several captures every output needs {name}, which the run of
	// many tells.
	const char *on_stdout = nullptr;
	for (const auto &[option, path] :
	     {std::pair{"--records", &o.records}, std::pair{"--plot", &o.plot}, std::pair{"--report", &o.report},
	      std::pair{"--trace", &o.trace}, std::pair{"--emit-scenario", &o.emit_scenario}}) {
		if (*path != "-" || o.several_captures())
			continue;
		if (o.log.empty() || o.log == "-")
			throw usage_error(std::string(option) + " - needs --log FILE: the log goes to standard output");
		if (on_stdout)
			throw usage_error(std::string(on_stdout) + " - and " + option +
					  " - cannot both be standard output");
		on_stdout = option;
	}
	// One summary for the whole run, several captures' too: no {name}.
	for (const char *placeholder : {"{name}", "{path}"})
		if (o.summary_json.find(placeholder) != std::string::npos)
			throw usage_error("--summary-json " + quote(o.summary_json) + " holds " + placeholder +
					  ": it is one file, with several captures a line for each");
	if (o.summary_json == "-" && !o.several_captures()) {
		if (o.log.empty() || o.log == "-")
			throw usage_error("--summary-json - needs --log FILE: the log goes to standard output");
		if (on_stdout)
			throw usage_error(std::string(on_stdout) +
					  " - and --summary-json - cannot both be standard output");
	}
	if (o.world == "-" && stdin_capture)
		throw usage_error("standard input ('-') can be read once only: for the capture or for --world");
	check_comparison(o);
	return o;
}

} // namespace qe::sim
