// SPDX-License-Identifier: GPL-2.0-only
// One run's outputs (see outputs.h).
#include <sim/program/outputs.h>

#include <sim/program/batch.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace qe::sim {

// Checks, names and opens the files that runs write. A single run claims its places in `in_use`
// first and opens them second, using the names in `o` as they stand, so name_outputs has to
// replace placeholders before this constructor runs. For several captures, check_batch_outputs
// expands the patterns for each capture without changing the options or opening an output, and
// throws at a clash. One table, outputs_of, feeds all of these; the JSON summary is outside it and
// handled separately.
RunOutputs::RunOutputs(const Options &o, bool defaults, FilesInUse &in_use)
{
	if (o.log.empty() && defaults)
		in_use.note("", STDOUT_FILENO, "standard output, where the log goes");
	if (o.records.empty() && defaults)
		in_use.note("", STDERR_FILENO, "standard error, where the records go");
	// Every output checked against every input and every other output
	// before the first is opened (and so truncated).
	for (const auto &[option, path] : named_outputs(o))
		in_use.take_output(*path, option, option);
	if (!o.summary_json.empty() && o.summary_json != "-")
		in_use.take_output(o.summary_json, "--summary-json", "--summary-json");
	log.open(o.log, defaults ? STDOUT_FILENO : -1, "log", "standard output");
	records.open(o.records, defaults ? STDERR_FILENO : -1, "records", "standard error");
	// The log and the records are opened even without a name, as they may have a standard stream
	// to fall back on; the outputs from here on have none.
	if (!o.plot.empty())
		plot.open(o.plot, -1, "plot", "");
	if (!o.report.empty())
		report.open(o.report, -1, "report", "");
	if (!o.trace.empty())
		trace.open(o.trace, -1, "trace", "");
	if (!o.emit_scenario.empty())
		scenario.open(o.emit_scenario, -1, "scenario", "");
	if (!o.summary_json.empty())
		summary_json.open(o.summary_json, -1, "JSON summary", "");
}

void RunOutputs::tell_failures(Outcome &outcome) const
{
	// reader_gone() is asked first, so a closed pipe adds its status without a message, whatever
	// failed() says.
	for (const Output *out : all())
		if (out->reader_gone()) {
			outcome.add(kExitClosedPipe);
		} else if (out->failed()) {
			tell(std::string(kProgram) + ": " + out->failure());
			outcome.add(kExitFailed);
		}
}

namespace {

// The outputs of `o`, as (option, file name) pairs, the names changeable
// when `o` is.
template <class Opts> auto outputs_of(Opts &o)
{
	using Name = std::conditional_t<std::is_const_v<Opts>, const std::string, std::string>;
	// The pointers lead into `o` itself, so the pairs must not outlive it, and name_outputs can
	// rewrite the options through them.
	return std::vector<std::pair<const char *, Name *>>{
		{"--log", &o.log},	 {"--records", &o.records}, {"--plot", &o.plot},
		{"--report", &o.report}, {"--trace", &o.trace},	    {"--emit-scenario", &o.emit_scenario}};
}

} // namespace

std::vector<std::pair<const char *, const std::string *>> named_outputs(const Options &o)
{
	return outputs_of(o);
}

void make_parent_folders(const std::string &path, const std::string &whose)
{
	const std::size_t slash = path.rfind('/');
	// "x.log" and "/x.log" have no folder above them to make.
	if (slash == std::string::npos || slash == 0)
		return;
	const std::string folder = path.substr(0, slash);
	struct stat there;
	if (::stat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
		return; // the common case, in one look-up
	// Each folder from the top down; one that is there already (made by
	// another of many runs at the same time) is no failure.
	for (std::size_t end = 0; end != std::string::npos;) {
		// Searching from end + 1 skips a leading slash. For "a/b" the first pass makes "a"; the
		// second finds no slash, so substr takes the whole "a/b" and the loop ends.
		end = folder.find('/', end + 1);
		const std::string part = folder.substr(0, end);
		if (::mkdir(part.c_str(), 0777) == 0)
			continue;
		// Saved at once, because the stat below may overwrite errno.
		const int err = errno;
		struct stat st;
		if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			continue;
		throw Failure(kExitFailed,
			      std::string(kProgram) + ": cannot create the folder " + quote(part) + " for " + whose +
				      ": " +
				      (err == EEXIST ? "a file of that name is in the way" : std::strerror(err)));
	}
}

void name_outputs(Options &o, const Placeholders &names)
{
	for (const auto &[option, path] : outputs_of(o)) {
		if (!has_placeholder(*path))
			continue;
		*path = expand_placeholders(*path, names);
		make_parent_folders(*path, std::string(option) + " " + quote(*path));
	}
}

void check_batch_outputs(const Options &o, const std::vector<Capture> &captures)
{
	const auto outputs = named_outputs(o);
	for (const auto &[option, pattern] : outputs)
		if (!pattern->empty() && !has_placeholder(*pattern))
			throw usage_error(std::string(option) + " " + quote(*pattern) +
					  " needs {name} or {path} with several captures, one file each");
	// Every input, and every output each run would write: no two alike, and
	// none of them an input.
	FilesInUse inputs;
	for (const Capture &c : captures)
		inputs.note(c.path, -1, "the capture " + quote(c.path));
	// A world read from "-" has no path to compare, so it is noted by its descriptor.
	if (!o.world.empty())
		inputs.note(o.world == "-" ? "" : o.world, o.world == "-" ? STDIN_FILENO : -1, "the --world file");
	// Places by their identity or path, for a look-up per output.
	std::map<std::pair<dev_t, ino_t>, std::string> by_id;
	std::map<std::string, std::string> by_path;
	for (const Capture &c : captures)
		for (const auto &[option, pattern] : outputs) {
			if (pattern->empty())
				continue;
			const std::string path = expand_placeholders(*pattern, c.names);
			const std::string whose = std::string(option) + " of " + quote(c.path);
			const OutputPlace place = output_place(path);
			// A fresh copy for each output keeps this check to the inputs alone; clashes between
			// outputs are left to the maps, which can name both sides.
			FilesInUse alone = inputs;
			alone.take_place(place, path, option, whose);
			std::string *taken = nullptr;
			// try_emplace leaves an earlier entry in place, so `taken` points to whoever claimed
			// the place first, or to this output's own text if it is new. If --log and --plot of
			// one capture expand to the same path, the second finds the first's text and the run
			// is refused.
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
	const std::string *taken = nullptr;
	// Looked up the same way as the outputs were stored: by identity if the place has one,
	// otherwise by path.
	if (place.id && by_id.contains({place.id->dev, place.id->ino}))
		taken = &by_id.at({place.id->dev, place.id->ino});
	else if (!place.id && by_path.contains(place.path))
		taken = &by_path.at(place.path);
	if (taken)
		throw usage_error(*taken + " would be " + quote(index.path) + ", the index of the reports");
}

ReportIndex report_index(const Options &o, const std::vector<Capture> &captures)
{
	ReportIndex index;
	if (o.report.empty())
		return index;
	std::size_t first = o.report.size();
	// A key that is not found gives npos, which min ignores, so without a placeholder `first`
	// stays at the end of the name.
	for (const std::string_view key : kPlaceholders)
		first = std::min(first, o.report.find(key));
	const std::string before = o.report.substr(0, first);
	// Cut at the last slash before the first placeholder: "out/{name}/r.html" and
	// "out/run-{name}.html" both give "out/", so the index is "out/index.html". Without such a
	// slash it goes in the current folder.
	const std::size_t slash = before.rfind('/');
	const std::string dir = slash == std::string::npos ? "" : before.substr(0, slash + 1);
	index.path = dir + "index.html";
	// `dir` ends before any placeholder, so every expanded name still starts with it and can be
	// cut by its length: "out/a/r.html" becomes "a/r.html". The links keep the order of
	// `captures`.
	for (const Capture &c : captures)
		index.links.push_back(expand_placeholders(o.report, c.names).substr(dir.size()));
	return index;
}

} // namespace qe::sim
