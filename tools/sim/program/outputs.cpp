// One run's outputs (see outputs.h).
#include <sim/program/outputs.h>

#include <sim/program/batch.h>
#include <sim/replay/text.h>

#include <filesystem>
#include <unistd.h>
#include <utility>

namespace qe::sim {

RunOutputs::RunOutputs(const Options &o, bool defaults, FilesInUse &in_use)
{
	if (o.log.empty() && defaults)
		in_use.note("", STDOUT_FILENO, "standard output, where the log goes");
	if (o.records.empty() && defaults)
		in_use.note("", STDERR_FILENO, "standard error, where the records go");
	// Every output named is checked against the inputs and the others
	// before any is opened, so a refused run leaves every file as it was.
	{
		FilesInUse would = in_use;
		std::vector<std::pair<std::string, const char *>> names; // normal path, option
		for (const auto &[path, option] :
		     {std::pair{&o.log, "--log"}, std::pair{&o.records, "--records"}, std::pair{&o.plot, "--plot"},
		      std::pair{&o.report, "--report"}, std::pair{&o.trace, "--trace"}}) {
			if (path->empty() || *path == "-")
				continue;
			would.check(*path, option);
			// Two outputs of one name that is no file yet would be one
			// file; a device or a pipe may take both.
			std::error_code ec;
			const bool exists = std::filesystem::exists(*path, ec);
			const std::string normal = std::filesystem::path(*path).lexically_normal().string();
			for (const auto &[other, other_option] : names)
				if (!exists && other == normal)
					throw usage_error(std::string(option) + " " + quote(*path) +
							  " is the same file as " + other_option);
			would.note(*path, -1, option);
			names.emplace_back(normal, option);
		}
	}
	const auto open = [&](Output &out, const std::string &path, const char *option, int fallback_fd,
			      const char *what, const char *fallback_name) {
		in_use.check(path, option);
		out.open(path, defaults ? fallback_fd : -1, what, fallback_name);
		if (!path.empty())
			in_use.note("", out.fd(), option);
	};
	open(log, o.log, "--log", STDOUT_FILENO, "log", "standard output");
	open(records, o.records, "--records", STDERR_FILENO, "records", "standard error");
	if (!o.plot.empty())
		open(plot, o.plot, "--plot", -1, "plot", "");
	if (!o.report.empty())
		open(report, o.report, "--report", -1, "report", "");
	if (!o.trace.empty())
		open(trace, o.trace, "--trace", -1, "trace", "");
}

void RunOutputs::tell_failures(Outcome &outcome) const
{
	for (const Output *out : {&log, &records, &plot, &report, &trace})
		if (out->failed()) {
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
	for (const Named &out : outputs)
		if (!out.pattern->empty() && out.pattern->find("{name}") == std::string::npos)
			throw usage_error(std::string(out.option) + " " + quote(*out.pattern) +
					  " needs {name} with several captures, one file each");
	// Every input, and every output each run would write: no two alike, and
	// none of them an input.
	FilesInUse inputs;
	for (const std::string &c : captures)
		inputs.note(c, -1, "the capture " + quote(c));
	if (!o.world.empty())
		inputs.note(o.world == "-" ? "" : o.world, o.world == "-" ? STDIN_FILENO : -1, "the --world file");
	std::vector<std::pair<std::string, std::string>> written; // normal path, and whose
	for (const std::string &c : captures)
		for (const Named &out : outputs) {
			if (out.pattern->empty())
				continue;
			const std::string path = expand_name(*out.pattern, capture_name(c));
			const std::string whose = std::string(out.option) + " of " + quote(c);
			inputs.check(path, out.option);
			const std::string normal = std::filesystem::path(path).lexically_normal().string();
			for (const auto &[other, other_whose] : written)
				if (other == normal)
					throw usage_error(whose + " and " + other_whose + " are one file, " +
							  quote(path));
			written.emplace_back(normal, whose);
		}
	const ReportIndex index = report_index(o, captures);
	if (index.path.empty())
		return;
	const std::string normal = std::filesystem::path(index.path).lexically_normal().string();
	for (const auto &[other, other_whose] : written)
		if (other == normal)
			throw usage_error(other_whose + " would be " + quote(index.path) +
					  ", the index of the reports");
	inputs.check(index.path, "the index of --report");
}

ReportIndex report_index(const Options &o, const std::vector<std::string> &captures)
{
	ReportIndex index;
	if (o.report.empty())
		return index;
	const std::string before_name = o.report.substr(0, o.report.find("{name}"));
	const std::size_t slash = before_name.rfind('/');
	const std::string dir = slash == std::string::npos ? "" : before_name.substr(0, slash + 1);
	index.path = dir + "index.html";
	for (const std::string &c : captures)
		index.links.push_back(expand_name(o.report, capture_name(c)).substr(dir.size()));
	return index;
}

} // namespace qe::sim
