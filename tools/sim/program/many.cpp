// SPDX-License-Identifier: GPL-2.0-only
// Several captures (see run.h).
#include <sim/program/run.h>

#include <sim/import/healthd.h>
#include <sim/import/udev.h>
#include <sim/output/report.h>
#include <sim/output/trace.h>
#include <sim/replay/interrupt.h>
#include <sim/program/json_summary.h>
#include <sim/program/outcome.h>
#include <sim/program/outputs.h>
#include <sim/replay/fd_input.h>
#include <sim/replay/input_lines.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace qe::sim {

// The world, read and checked once: a bad line is told once, and every run
// gets the same text.  Yields false when an interrupt came while it waited.
bool read_world(const std::string &path, std::string *text)
{
	FdInput in;
	in.open(path);
	std::ostringstream out;
	try {
		InputLines lines(in.stream(), input_name(path));
		while (lines.pull())
			out << lines.line() << '\n';
		std::istringstream check(out.str());
		ScenarioSource source(check, input_name(path), ScenarioParser::Mode::kWorld);
		Step step;
		while (source.next(step)) {
		}
	} catch (const InputError &) {
		if (interrupted())
			return false; // while it waited for the world: nothing ran
		throw;
	}
	*text = out.str();
	return true;
}

// Why the capture at `path` holds nothing to replay (a README or a
// SOURCES.md beside the captures), read as the run would read it but
// without a word; nullopt when it holds something, or is no regular file
// to read twice.
std::optional<std::string> nothing_to_replay(const Options &o, const std::string &path)
{
	if (!regular_file_id(path))
		return std::nullopt;
	try {
		FdInput in;
		in.open(path);
		Diagnostics quiet(Strictness::kLenient, [](const std::string &) {});
		std::unique_ptr<StepSource> source;
		if (o.importer == Importer::kUdev)
			source = std::make_unique<UdevSource>(in.stream(), path, o.map, quiet);
		else
			source = std::make_unique<HealthdSource>(in.stream(), path, o.map, quiet);
		Step step;
		source->next(step);
	} catch (const NothingToReplay &e) {
		return e.brief();
	} catch (const std::exception &) {
		// The run itself tells it.
	}
	return std::nullopt;
}

namespace {

// With --summary-json and several captures: the file the parent writes,
// and the folder of the children's objects, one file each, removed at the
// end.
class SummaryFiles {
public:
	SummaryFiles(const Options &o, const std::vector<Capture> &captures)
	{
		if (o.summary_json.empty())
			return;
		if (o.summary_json != "-") {
			FilesInUse in_use;
			for (const Capture &c : captures)
				in_use.note(c.path, -1, "the capture " + quote(c.path));
			if (!o.world.empty() && o.world != "-")
				in_use.note(o.world, -1, "the --world file");
			in_use.take_output(o.summary_json, "--summary-json", "--summary-json");
		}
		const char *tmp = std::getenv("TMPDIR");
		std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qe-smart-chg-sim.XXXXXX";
		if (!mkdtemp(folder.data()))
			throw Failure(kExitFailed, std::string(kProgram) +
							   ": cannot make a folder for the JSON summaries in " +
							   quote(folder) + ": " + std::strerror(errno));
		folder_ = folder;
		out_.open(o.summary_json, -1, "JSON summary", "");
	}
	~SummaryFiles()
	{
		if (!folder_.empty()) {
			std::error_code ec;
			std::filesystem::remove_all(folder_, ec);
		}
	}
	SummaryFiles(const SummaryFiles &) = delete;
	SummaryFiles &operator=(const SummaryFiles &) = delete;

	bool wanted() const { return !folder_.empty(); }
	std::string child_file(std::size_t i) const { return folder_ + "/" + std::to_string(i) + ".json"; }

	// A line per capture whose run wrote its object, in the table's order,
	// then the total.  Yields the status with a failed write added.
	int write(std::size_t count, const std::vector<BatchRow> &rows, int status)
	{
		std::vector<std::string> runs;
		for (std::size_t i = 0; i < count; ++i) {
			std::string text = slurp_file(child_file(i));
			while (!text.empty() && text.back() == '\n')
				text.pop_back();
			if (text.empty())
				continue; // skipped, or stopped before it began
			out_.write(text);
			runs.push_back(std::move(text));
		}
		std::size_t captures = 0;
		for (const BatchRow &row : rows)
			captures += is_capture_row(row) ? 1 : 0;
		try {
			out_.write(summary_json_total(runs, captures, status));
		} catch (const std::exception &e) {
			tell(std::string(kProgram) + ": the JSON summaries of the captures do not add up: " + e.what());
			return worse_status(status, kExitFailed);
		}
		if (!out_.close()) {
			if (out_.reader_gone())
				return worse_status(status, kExitClosedPipe);
			tell(std::string(kProgram) + ": " + out_.failure());
			return worse_status(status, kExitFailed);
		}
		return status;
	}

private:
	static std::string slurp_file(const std::string &path)
	{
		std::FILE *f = std::fopen(path.c_str(), "rb");
		if (!f)
			return {};
		std::string text;
		char buf[65536];
		for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
			text.append(buf, n);
		std::fclose(f);
		return text;
	}

	std::string folder_;
	Output out_;
};

} // namespace

int run_many(const Options &o)
{
	const std::vector<Capture> captures = expand_captures(o.captures);
	check_batch_outputs(o, captures);
	SummaryFiles summaries(o, captures);
	std::string world_text;
	if (!o.world.empty() && !read_world(o.world, &world_text)) {
		tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
		     " while the --world file was read: nothing ran");
		return interrupted_status();
	}

	unsigned jobs = o.jobs;
	if (jobs == 0) {
		const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
		jobs = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
	}
	// Each capture its own process in the traces, so that they open together.
	std::vector<std::string> names;
	for (const Capture &c : captures)
		names.push_back(input_name(c.path));
	const std::vector<int> pids = trace_pids(names);
	std::vector<BatchRow> rows = run_batch(captures, jobs, [&](std::size_t i) {
		const Capture &c = captures[i];
		RunReport r;
		// A file named by itself is meant as a capture: nothing in it is
		// its error.
		if (auto why = c.in_directory ? nothing_to_replay(o, c.path) : std::nullopt) {
			r.skipped = *why;
			return r; // no outputs: nothing to write them of
		}
		Options one = o;
		one.captures = {c.path};
		one.summary_json = summaries.wanted() ? summaries.child_file(i) : "";
		// Only a capture that runs gets the folders of its outputs.
		try {
			name_outputs(one, c.names);
		} catch (const Failure &e) {
			tell(e.what());
			r.status = e.status();
			r.started = false;
			return r;
		}
		// run_one fills the report once its inputs and outputs are open.
		r.status = -1;
		const int status = run_one(one, RunSetup{.batch_child = true,
							 .world_text = o.world.empty() ? nullptr : &world_text,
							 .report = &r,
							 .trace_pid = pids[i],
							 .shown = &c.shown});
		if (r.status < 0) {
			r = RunReport{};
			r.started = false;
		}
		r.status = status;
		return r;
	});
	int status = batch_status(rows, interrupted());
	if (interrupted())
		tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name());
	// The index is written after an interrupt too: of what was written.
	if (ReportIndex index = report_index(o, captures); !index.path.empty()) {
		// A report that was not written is not linked.
		for (std::size_t i = 0; i < rows.size() && i < index.links.size(); ++i)
			if (!rows[i].ran || !rows[i].report || !rows[i].report->started ||
			    !rows[i].report->skipped.empty())
				index.links[i].clear();
		try {
			make_parent_folders(index.path, "the index of the reports " + quote(index.path));
			if (std::string why = write_report_index(index.path, rows, index.links, status); !why.empty())
				throw Failure(kExitFailed, std::string(kProgram) + ": " + why);
		} catch (const Failure &e) {
			tell(e.what());
			status = worse_status(status, e.status());
		}
	}
	if (summaries.wanted())
		status = summaries.write(captures.size(), rows, status);
	// The table goes to standard output, unless the JSON summary does.
	std::FILE *const to = o.summary_json == "-" ? stderr : stdout;
	const std::string table = render_batch_table(rows, status);
	if (std::fwrite(table.data(), 1, table.size(), to) != table.size() || std::fflush(to) != 0) {
		if (errno == EPIPE)
			return worse_status(status, kExitClosedPipe);
		tell(std::string(kProgram) + ": writing the table to " +
		     (to == stdout ? "standard output" : "standard error") + " failed: " + std::strerror(errno));
		return kExitFailed;
	}
	return status;
}

} // namespace qe::sim
