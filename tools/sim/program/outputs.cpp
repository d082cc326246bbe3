// SPDX-License-Identifier: GPL-2.0-only
// One run's outputs (see outputs.h).
#include <sim/program/outputs.h>

#include <sim/program/batch.h>
#include <sim/replay/text.h>

#include <filesystem>
#include <map>
#include <unistd.h>
#include <utility>

namespace qe::sim {

RunOutputs::RunOutputs(const Options &o, bool defaults, FilesInUse &in_use)
{
	// A log or records left unnamed still occupies a standard stream, so that stream is noted
	// before the named outputs are checked against what is in use.
	if (o.log.empty() && defaults)
		in_use.note("", STDOUT_FILENO, "standard output, where the log goes");
	if (o.records.empty() && defaults)
		in_use.note("", STDERR_FILENO, "standard error, where the records go");
	// Every output checked against every input and every other output
	// before the first is opened (and so truncated).
	for (const auto &[path, option] : {std::pair{&o.log, "--log"},
					   {&o.records, "--records"},
					   {&o.plot, "--plot"},
					   {&o.report, "--report"},
					   {&o.trace, "--trace"}})
		in_use.take_output(*path, option, option);
	// These two are opened even with an empty path, since they may fall back to a standard stream;
	// -1 leaves them none.
	log.open(o.log, defaults ? STDOUT_FILENO : -1, "log", "standard output");
	records.open(o.records, defaults ? STDERR_FILENO : -1, "records", "standard error");
	if (!o.plot.empty())
		plot.open(o.plot, -1, "plot", "");
	if (!o.report.empty())
		report.open(o.report, -1, "report", "");
	if (!o.trace.empty())
		trace.open(o.trace, -1, "trace", "");
}

void RunOutputs::tell_failures(Outcome &outcome) const
{
	// A reader that went away is asked about before a failed write, so an output with both adds
	// 141 and prints nothing.
	for (const Output *out : all())
		if (out->reader_gone()) {
			outcome.add(kExitClosedPipe);
		} else if (out->failed()) {
			tell(std::string(kProgram) + ": " + out->failure());
			outcome.add(kExitFailed);
		}
}

void check_batch_outputs(const Options &o, const std::vector<std::string> &captures)
{
	struct Named {
		const char *option;
		const std::string *pattern;
	};
	const Named outputs[] = {{"--log", &o.log},
				 {"--records", &o.records},
				 {"--plot", &o.plot},
				 {"--report", &o.report},
				 {"--trace", &o.trace}};
	// Without {name} the pattern would expand to the same path for each capture, so this is
	// refused before any path is compared.
	for (const Named &out : outputs)
		if (!out.pattern->empty() && out.pattern->find("{name}") == std::string::npos)
			throw usage_error(std::string(out.option) + " " + quote(*out.pattern) +
					  " needs {name} with several captures, one file each");
	// Every input, and every output each run would write: no two alike, and
	// none of them an input.
	FilesInUse inputs;
	for (const std::string &c : captures)
		inputs.note(c, -1, "the capture " + quote(c));
	// "-" is standard input, so it is noted by its descriptor with an empty path rather than as a
	// file called "-".
	if (!o.world.empty())
		inputs.note(o.world == "-" ? "" : o.world, o.world == "-" ? STDIN_FILENO : -1, "the --world file");
	// Places by their identity or path, for a look-up per output.
	std::map<std::pair<dev_t, ino_t>, std::string> by_id;
	// Holds the places that have no device and inode to go by; those that do are compared by that
	// pair, so two spellings of one file still meet.
	std::map<std::string, std::string> by_path;
	for (const std::string &c : captures)
		for (const Named &out : outputs) {
			if (out.pattern->empty())
				continue;
			const std::string path = expand_name(*out.pattern, capture_name(c));
			const std::string whose = std::string(out.option) + " of " + quote(c);
			// A fresh copy of the inputs per output keeps this check to the inputs alone; clashes
			// between runs are left to the two maps, whose message can name both outputs.
			FilesInUse alone = inputs;
			alone.take_output(path, out.option, whose);
			const OutputPlace place = output_place(path);
			std::string *taken = nullptr;
			// try_emplace leaves an existing entry alone and yields it, so `taken` is this
			// output's own text when the place was free and the earlier owner's when it was not. A
			// place with neither identity nor path stays null and is not compared.
			if (place.id)
				taken = &by_id.try_emplace({place.id->dev, place.id->ino}, whose).first->second;
			else if (!place.path.empty())
				taken = &by_path.try_emplace(place.path, whose).first->second;
			if (taken && *taken != whose)
				throw usage_error(whose + " and " + *taken + " are one file, " + quote(path));
		}
	// The reports' index: no input, and no run's output.
	const ReportIndex index = report_index(o, captures);
	if (index.path.empty())
		return;
	FilesInUse alone = inputs;
	alone.take_output(index.path, "the index of --report", "the index of the reports");
	const OutputPlace place = output_place(index.path);
	// The maps are complete by now and are only looked up here, so the index is compared with the
	// outputs of all the runs.
	const std::string *taken = nullptr;
	if (place.id && by_id.contains({place.id->dev, place.id->ino}))
		taken = &by_id.at({place.id->dev, place.id->ino});
	else if (!place.id && by_path.contains(place.path))
		taken = &by_path.at(place.path);
	if (taken)
		throw usage_error(*taken + " would be " + quote(index.path) + ", the index of the reports");
}

ReportIndex report_index(const Options &o, const std::vector<std::string> &captures)
{
	ReportIndex index;
	if (o.report.empty())
		return index;
	// The directory is cut at the last slash before {name}, the part all reports share. For
	// "out/{name}/r.html" and "out/run-{name}.html" alike it is "out/", giving "out/index.html";
	// with no slash there it is empty and the index is plain "index.html".
	const std::string before_name = o.report.substr(0, o.report.find("{name}"));
	const std::size_t slash = before_name.rfind('/');
	const std::string dir = slash == std::string::npos ? "" : before_name.substr(0, slash + 1);
	index.path = dir + "index.html";
	// Links follow the order of the captures. The shared directory is dropped from the front of
	// each expanded path: with "out/{name}/r.html" and the name "a", "out/a/r.html" becomes
	// "a/r.html".
	for (const std::string &c : captures)
		index.links.push_back(expand_name(o.report, capture_name(c)).substr(dir.size()));
	return index;
}

} // namespace qe::sim
