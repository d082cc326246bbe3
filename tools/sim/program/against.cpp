// SPDX-License-Identifier: GPL-2.0-only
// Two builds of the module on the same input (see against.h).  Each build's
// child replays the input as one capture of a run of many does (run_one with
// no outputs of its own), with one more observer that writes the transcript;
// its messages go to a file of its own, so the parent tells each once: what
// both said, as they said it, and what one said alone, naming that build.
#include <sim/program/against.h>
#include <sim/program/against_build.h>

#include <sim/compare/compare.h>
#include <sim/compare/table.h>
#include <sim/output/report.h>
#include <sim/output/run_marks.h>
#include <sim/compare/transcript.h>
#include <sim/replay/interrupt.h>
#include <sim/program/observers.h>
#include <sim/program/outcome.h>
#include <sim/program/outputs.h>
#include <sim/program/run.h>
#include <sim/replay/fd_input.h>
#include <sim/replay/text.h>

#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qe::sim {

namespace {

namespace fs = std::filesystem;
using compare::Comparison;
using compare::Expected;
using compare::Names;
using compare::Transcript;
using namespace against;

} // namespace

// What one comparison found, for its row of the table.
struct CompareResult {
	// Starts at the best outcome and is mostly raised through worse_status, so a later success
	// does not hide an earlier failure.
	int status = kExitDone;
	// Stays false on every early return of compare_input; row_of then leaves the numbers out, so
	// the zeros below are not shown as counts.
	bool compared = false;
	// Index 0 is the base build, index 1 the build of --against.
	std::uint64_t records[2] = {}, log_lines[2] = {};
	std::size_t records_differing = 0, log_differing = 0, unexpected = 0, missing = 0;
};

namespace {

// A directory of its own for the children's results, removed with them.
class ScratchDir {
public:
	ScratchDir()
	{
		// mkdtemp fills in the six X in place, so it needs this writable string, which holds the
		// real folder's name afterwards. On failure the message cuts the string at its last slash
		// and names only the folder around it.
		std::string pattern = temp_folder() + "/qe-smart-chg-sim.XXXXXX";
		if (!mkdtemp(pattern.data()))
			throw Failure(kExitFailed, std::string(kProgram) + ": making a temporary folder in " +
							   quote(pattern.substr(0, pattern.rfind('/'))) + ": " +
							   std::strerror(errno));
		path_ = pattern;
	}
	~ScratchDir()
	{
		// The error_code form of remove_all reports a failed removal here instead of throwing,
		// which a destructor must not do.
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
	// A copy would remove the same folder twice, the first time while the other object still uses
	// it.
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;
	fs::path operator/(const std::string &name) const { return path_ / name; }

private:
	fs::path path_;
};

// The comparison's page: the base run's page at `base`, with the
// comparison's data before its code, into `path`.  Throws a Failure when
// either cannot be done.
void write_page(const std::string &base, const std::string &path, const std::string &data)
{
	// The base page must end in exactly these bytes: the comparison's data goes between the body
	// and this end. With an end of 100 bytes and a page of 1000, bytes 0 to 899 are copied, then
	// the data, then the 100 bytes again.
	const std::string end = report_page_end() + "\n";
	const int in = ::open(base.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st;
	// The size is checked here because the subtraction below is unsigned: a page shorter than its
	// end would wrap to a huge body length.
	if (in < 0 || fstat(in, &st) != 0 || static_cast<std::size_t>(st.st_size) < end.size()) {
		if (in >= 0)
			::close(in);
		throw Failure(kExitFailed, std::string(kProgram) + ": the base run wrote no report to compare in");
	}
	const std::size_t body = static_cast<std::size_t>(st.st_size) - end.size();
	std::string tail(end.size(), '\0');
	// The end is compared byte for byte before the output is opened, so a truncated base page does
	// not leave an emptied or half-written file at the path.
	const bool whole = pread(in, tail.data(), tail.size(), static_cast<off_t>(body)) ==
				   static_cast<ssize_t>(tail.size()) &&
			   tail == end;
	Output out;
	try {
		// Thrown inside the try, not before it, so that the handler below closes the input
		// descriptor on this path too.
		if (!whole)
			throw Failure(kExitFailed,
				      std::string(kProgram) + ": the base run's report does not end as a report does");
		out.open(path, -1, "report", "");
		std::string chunk(1 << 20, '\0');
		// pread takes its offset from `at`, not from the descriptor's position, and a short read
		// just moves `at` on by what came. The min keeps the last chunk from running into the
		// page's end, which is written separately.
		for (std::size_t at = 0; at < body;) {
			const ssize_t n =
				pread(in, chunk.data(), std::min(chunk.size(), body - at), static_cast<off_t>(at));
			// Zero bytes before the body is complete means that the file became shorter since
			// fstat; read sets no errno for that, so EIO stands in for it.
			if (n <= 0)
				throw Failure(kExitFailed, std::string(kProgram) + ": reading the base run's report: " +
								   std::strerror(n < 0 ? errno : EIO));
			out.write_text(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
			at += static_cast<std::size_t>(n);
		}
		out.write_text(data);
		out.write_text(end);
	} catch (...) {
		::close(in);
		throw;
	}
	::close(in);
	// A write that failed earlier is also asked for here, so success is only known after close.
	if (!out.close())
		throw Failure(kExitFailed, std::string(kProgram) + ": " + out.failure());
}

// The input of `o` replayed on both builds, `at_once` of them at a time,
// and compared: the report into *report, the differences as JSON Lines
// into `json` (when open).
CompareResult compare_input(const Options &o, const Names &names, const std::string *world_text,
			    const std::vector<const Expected *> &expected, std::string *report, Output &json,
			    unsigned at_once, const std::string &page)
{
	// Control runs in stages: replay both builds, tell their messages, rule out runs that cannot
	// be compared, then judge the transcripts. Each early return leaves `compared` false and the
	// reason in `status`.
	CompareResult result;
	// The base build is at index 0 and the one of --against at index 1; runs, marks, rows and the
	// result's arrays below all keep this order.
	Build builds[2] = {{host::default_module_path(), host::default_module_path(), {}, {}, {}, {}},
			   {o.against, fs::absolute(o.against).string(), {}, {}, {}, {}}};
	// The base run's page, where the comparison's data goes.
	std::optional<ScratchDir> scratch;
	// Only a report page needs the folder. The optional lives until this function returns, so the
	// base run's page is still there when write_page reads it.
	if (!page.empty()) {
		scratch.emplace();
		builds[0].report = (*scratch / "base.html").string();
	}
	SharedMarks marks;
	// run_batch works on captures, so each build is dressed up as one, with its module as path and
	// shown name; the job uses only the index to find its build.
	std::vector<Capture> runs(2);
	for (std::size_t i = 0; i < 2; ++i)
		runs[i] = Capture{
			.path = builds[i].module, .shown = builds[i].module, .names = {}, .in_directory = false};
	const std::vector<BatchRow> rows =
		run_batch(runs, at_once, [&](std::size_t i) { return run_build(o, world_text, builds[i], marks[i]); });
	// Told before the checks below, so that what the runs said is heard even when they end without
	// a comparison.
	tell_messages(builds[0], builds[1]);
	// A build that did not run leaves nothing to compare, so the batch's own status is the whole
	// result.
	if (interrupted() || !rows[0].ran || !rows[1].ran) {
		result.status = batch_status(rows, interrupted());
		return result;
	}
	// The loop goes through both builds before returning, so that when both end abnormally each is
	// told.
	bool ended = true;
	for (std::size_t i = 0; i < 2; ++i) {
		if (const std::string why = abnormal_end(rows[i], marks[i], names); !why.empty()) {
			tell(of_build(builds[i].module, why));
			result.status = worse_status(result.status, kExitFailed);
			ended = false;
		} else {
			result.status = worse_status(result.status, rows[i].status);
		}
	}
	if (!ended)
		return result;
	const Transcript base(builds[0].transcript.fd()), other(builds[1].transcript.fd());
	// A run that stopped before it began (an input it could not open) has
	// told why; runs that ended apart are no comparison.
	if (!base.whole() || !other.whole())
		return result;
	// Both transcripts are whole here, yet an exit status of 0 on one side and another on the
	// other means the runs did not do the same work, so their differences are not judged.
	if (rows[0].status != rows[1].status) {
		tell(std::string(kProgram) + ": the builds' runs ended apart: exit status " +
		     std::to_string(rows[0].status) + " with " + printable(builds[0].module) + ", " +
		     std::to_string(rows[1].status) + " with " + printable(builds[1].module));
		result.status = worse_status(result.status, kExitFailed);
		return result;
	}
	const Comparison c(base, other);
	const compare::Verdict verdict = compare::judge(c, names, expected);
	result.compared = true;
	result.records[0] = base.records();
	result.records[1] = other.records();
	result.log_lines[0] = base.log_lines();
	result.log_lines[1] = other.log_lines();
	// Each difference is counted as either a record's or a log line's, and written out at once, in
	// the comparison's order.
	for (const compare::Difference &d : c.differences()) {
		(d.what == compare::Difference::What::kRecord ? result.records_differing : result.log_differing)++;
		json.write_with([&](std::string &buffer) { compare::append_difference_json(buffer, c, d, names); });
	}
	result.unexpected = verdict.unexpected;
	result.missing = verdict.missing.size();
	// The caller passes null when the JSON takes standard output, and no text is rendered then.
	if (report)
		*report += compare::render_report(c, names, verdict, !o.expect.empty());
	if (!page.empty()) {
		// A page that cannot be written is told and worsens the status, but the comparison stands:
		// `compared` and the counts are already set, and the report still goes out.
		try {
			write_page(builds[0].report, page,
				   compare::report_data(c, names, verdict, builds[0].module, builds[1].module,
							builds[1].marks.read_all()));
		} catch (const Failure &e) {
			tell(e.what());
			result.status = worse_status(result.status, e.status());
		}
	}
	// Differences that --expect lists do not count by themselves; the verdict decides, and its
	// result is merged with what the runs already reported.
	if (!verdict.agrees())
		result.status = worse_status(result.status, kExitDiffer);
	return result;
}

compare::TableRow row_of(const CompareResult &r, const std::string &capture)
{
	// The numbers stay empty for an input that was not compared, which sets it apart from one
	// compared with no differences, whose difference counts are zeros.
	compare::TableRow row;
	row.capture = capture;
	row.status = std::to_string(r.status);
	if (r.compared)
		row.numbers = {r.records[0],	    r.records[1],    r.log_lines[0], r.log_lines[1],
			       r.records_differing, r.log_differing, r.unexpected,   r.missing};
	return row;
}

// The expected differences of --expect, read once.
std::vector<Expected> read_expect_file(const std::string &path)
{
	FdInput in;
	in.open(path);
	std::string text;
	std::string line;
	std::size_t line_no = 0;
	// The lines are joined again with one line end each, so a last line without its own gets one
	// before the whole text is parsed.
	while (read_line(in.stream(), line, line_no, input_name(path)))
		text += line + "\n";
	try {
		return compare::read_expected(text);
	} catch (const std::invalid_argument &e) {
		// The parser knows only the text, so the file's name is put in front of its message here.
		throw Failure(kExitBadInput, input_name(path) + ":" + e.what());
	}
}

std::vector<const Expected *> expected_for(const std::vector<Expected> &all, const std::string &capture)
{
	// The pointers lead into `all`, which must stay alive and unchanged for as long as the result
	// is used.
	std::vector<const Expected *> out;
	for (const Expected &e : all)
		if (e.capture == capture)
			out.push_back(&e);
	return out;
}

// Those listed for a capture not compared: told, for no comparison can
// pass them.
int tell_uncompared(const Options &o, const std::vector<Expected> &expected, const std::set<std::string> &captures)
{
	int status = kExitDone;
	// The name must match exactly as the run shows the capture. The loop does not stop at the
	// first stray entry, so each is told with its line.
	for (const Expected &e : expected)
		if (!captures.contains(e.capture)) {
			tell(input_name(o.expect) + ":" + std::to_string(e.line) + ": expected of the capture " +
			     quote(e.capture) + ", which was not compared");
			status = kExitDiffer;
		}
	return status;
}

// The names of one input's places.
Names names_of(const Options &o, const std::string &capture)
{
	// A capture takes precedence over a scenario; with neither, the input is empty and the
	// built-in demo is named instead.
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	return Names{.capture = capture,
		     .input = input.empty() ? "<demo>" : input_name(input),
		     .world = o.world.empty() ? "" : input_name(o.world)};
}

std::string builds_heading(const Options &o)
{
	return "base:    " + printable(host::default_module_path()) + "\nagainst: " + printable(o.against) + "\n";
}

// `text` into the file at `path` (created or emptied); throws a Failure
// naming `what` when it cannot be written.
void write_file(const std::string &path, const std::string &text, const char *what)
{
	Output out;
	// Opening empties an existing file, so callers check for clashes with inputs beforehand.
	out.open(path, -1, what, "");
	out.write_text(text);
	if (!out.close())
		throw Failure(kExitFailed, std::string(kProgram) + ": " + out.failure());
}

std::string read_file(const fs::path &path)
{
	FdInput in;
	in.open(path.string());
	std::string text, line;
	std::size_t line_no = 0;
	// Each line gets a line end, the last one included, so texts read this way can be appended to
	// one another without two lines running together.
	while (read_line(in.stream(), line, line_no, path.string()))
		text += line + "\n";
	return text;
}

// Standard output, all of it; the status with the failure told.
int write_stdout(const std::string &text, int status)
{
	if (write_all(STDOUT_FILENO, text))
		return status;
	// A reader that closed the pipe gets its own exit status and no message. Other write failures
	// are told and return kExitFailed, whatever status came in.
	if (errno == EPIPE)
		return worse_status(status, kExitClosedPipe);
	tell(std::string(kProgram) + ": writing the report to standard output failed: " + std::strerror(errno));
	return kExitFailed;
}

// The jobs: replays at once, two to a comparison.
unsigned replays_at_once(const Options &o)
{
	// Zero means that no number was given: one replay per online processor then, or one when
	// sysconf cannot say.
	if (o.jobs)
		return o.jobs;
	const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

} // namespace

int run_against(const Options &o, const Placeholders &placeholders)
{
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	// This name is what entries of the --expect file are matched against; a run without an input
	// is listed there as "demo".
	const std::string capture = input.empty() ? "demo" : input;
	std::string world_text;
	std::vector<Expected> expected;
	Output json;
	std::string table_path, page_path;
	try {
		// A false return means that a signal came during the read; a file that cannot be read
		// arrives as a Failure below.
		if (!o.world.empty() && !read_world(o.world, &world_text)) {
			tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
			     " while the --world file was read: nothing ran");
			return interrupted_status();
		}
		if (!o.expect.empty())
			expected = read_expect_file(o.expect);
		// No output is an input, a module compared, or the other output.
		FilesInUse in_use;
		const std::string json_path = expand_placeholders(o.diff_json, placeholders);
		table_path = expand_placeholders(o.table, placeholders);
		page_path = expand_placeholders(o.report, placeholders);
		// The inputs are noted before any output is taken, so that each output is checked against
		// all of them as well as against the outputs before it.
		in_use.note(input, -1, "the input");
		in_use.note(o.world, -1, "the --world file");
		in_use.note(o.expect, -1, "the --expect file");
		in_use.note(host::default_module_path(), -1, "the base module object");
		in_use.note(o.against, -1, "the module object of --against");
		in_use.take_output(json_path, "--diff-json", "--diff-json");
		in_use.take_output(table_path, "--table", "--table");
		in_use.take_output(page_path, "--report", "--report");
		// Folders are made only for paths that came from a placeholder; a path given literally
		// must already have its folder.
		for (const auto &[option, pattern, path] :
		     {std::tuple{"--diff-json", &o.diff_json, &json_path},
		      std::tuple{"--table", &o.table, &std::as_const(table_path)},
		      std::tuple{"--report", &o.report, &std::as_const(page_path)}})
			if (has_placeholder(*pattern))
				make_parent_folders(*path, std::string(option) + " " + quote(*path));
		// Opened before the replays, so a bad path is told before time is spent on them. The table
		// and the page are opened only once there are results.
		if (!json_path.empty())
			json.open(json_path, -1, "differences", "");
	} catch (const Failure &e) {
		tell(e.what());
		return e.status();
	}
	std::string report;
	// With --diff-json - the JSON Lines own standard output, so neither the heading nor the report
	// may be mixed in.
	const bool to_stdout = o.diff_json != "-";
	if (to_stdout)
		report = builds_heading(o);
	// One comparison has just two replays: --jobs 8 still gives 2, and --jobs 1 runs the builds
	// one after the other.
	const CompareResult r = compare_input(o, names_of(o, capture), o.world.empty() ? nullptr : &world_text,
					      expected_for(expected, capture), to_stdout ? &report : nullptr, json,
					      std::min(replays_at_once(o), 2u), page_path);
	int status = worse_status(r.status, tell_uncompared(o, expected, {capture}));
	// A reader that went away early is not an error of this run and is not told.
	if (!json.close() && !json.reader_gone()) {
		tell(std::string(kProgram) + ": " + json.failure());
		status = worse_status(status, kExitFailed);
	}
	if (!table_path.empty()) {
		try {
			// The table carries the status reached so far; failing to write it can only change the
			// exit status afterwards.
			write_file(table_path, compare::render_table({row_of(r, capture)}, status), "table");
		} catch (const Failure &e) {
			tell(e.what());
			status = worse_status(status, e.status());
		}
	}
	// Without a comparison the report would hold only the heading, so nothing is printed and the
	// messages already told stand alone.
	if (to_stdout && r.compared)
		return write_stdout(report, status);
	return status;
}

namespace {

// Several captures: the JSON output and the table no input, nor one
// another, nor (a JSON output each) alike for two captures.
void check_compare_outputs(const Options &o, const std::vector<Capture> &captures)
{
	if (has_placeholder(o.table))
		throw usage_error("--table " + quote(o.table) +
				  " is one table of all the captures: it takes no placeholder");
	// The inputs of all the captures are gathered before any output is looked at, so one capture's
	// output cannot land on another's input.
	FilesInUse inputs;
	for (const Capture &c : captures)
		inputs.note(c.path, -1, "the capture " + quote(c.path));
	inputs.note(o.world, -1, "the --world file");
	inputs.note(o.expect, -1, "the --expect file");
	inputs.note(host::default_module_path(), -1, "the base module object");
	inputs.note(o.against, -1, "the module object of --against");
	// Starting from a copy of the inputs, this set gathers the outputs too, so each new one is
	// checked against both.
	FilesInUse outputs = inputs;
	outputs.take_output(o.table, "--table", "--table");
	if (!o.report.empty() && !has_placeholder(o.report))
		throw usage_error("--report " + quote(o.report) +
				  " needs {name} or {path} with several captures, one page each");
	// A single JSON file is taken once, outside the loop; taken for each capture it would clash
	// with itself.
	if (!has_placeholder(o.diff_json))
		outputs.take_output(o.diff_json, "--diff-json", "--diff-json");
	// The expanded paths meet in one set, so two captures whose placeholders expand alike are
	// caught before either overwrites the other's file.
	for (const Capture &c : captures) {
		if (has_placeholder(o.diff_json))
			outputs.take_output(expand_placeholders(o.diff_json, c.names), "--diff-json",
					    "--diff-json of " + quote(c.path));
		outputs.take_output(expand_placeholders(o.report, c.names), "--report", "--report of " + quote(c.path));
	}
}

} // namespace

int run_against_many(const Options &o)
{
	// Unlike in run_against, a Failure from the set-up steps here is not caught but passes to the
	// caller.
	const std::vector<Capture> captures = expand_captures(o.captures);
	check_compare_outputs(o, captures);
	std::string world_text;
	if (!o.world.empty() && !read_world(o.world, &world_text)) {
		tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
		     " while the --world file was read: nothing ran");
		return interrupted_status();
	}
	const std::vector<Expected> expected = o.expect.empty() ? std::vector<Expected>{} : read_expect_file(o.expect);
	// The jobs hand their results over in this folder, as N.txt, N.row and N.json for capture N;
	// it has to outlive the loop that gathers them.
	const ScratchDir dir;
	// One JSON output for all: each capture's part, joined in order.
	const bool json_each = has_placeholder(o.diff_json);
	const bool json_joined = !o.diff_json.empty() && !json_each;
	const bool to_stdout = o.diff_json != "-";
	const unsigned replays = replays_at_once(o);

	// Each comparison takes two replays, so 8 allowed replays make 4 comparisons at once. With 1,
	// the max keeps one comparison going, which then replays its builds in turn.
	std::vector<BatchRow> rows = run_batch(captures, std::max(1u, replays / 2), [&](std::size_t i) {
		const Capture &c = captures[i];
		RunReport r;
		// Only a capture found by searching a directory may be skipped; one named outright is run,
		// so that its trouble is told.
		if (auto why = c.in_directory ? nothing_to_replay(o, c.path) : std::nullopt) {
			r.skipped = *why;
			return r;
		}
		// The copy names this capture alone, because names_of takes the first of the captures as
		// the input.
		Options one = o;
		one.captures = {c.path};
		const std::string part = std::to_string(i);
		Output json;
		const std::string page = expand_placeholders(o.report, c.names);
		try {
			if (!page.empty())
				make_parent_folders(page, "--report " + quote(page));
			if (json_each) {
				const std::string path = expand_placeholders(o.diff_json, c.names);
				make_parent_folders(path, "--diff-json " + quote(path));
				json.open(path, -1, "differences", "");
			} else if (json_joined) {
				json.open((dir / (part + ".json")).string(), -1, "differences", "");
			}
		} catch (const Failure &e) {
			tell(e.what());
			r.status = e.status();
			// Tells the gathering loop that there are no result files to read for this capture.
			r.started = false;
			return r;
		}
		std::string report;
		const CompareResult result =
			compare_input(one, names_of(one, c.shown), o.world.empty() ? nullptr : &world_text,
				      expected_for(expected, c.shown), to_stdout ? &report : nullptr, json,
				      replays >= 2 ? 2 : 1, page);
		r.status = result.status;
		if (!json.close() && !json.reader_gone()) {
			tell(std::string(kProgram) + ": " + json.failure());
			r.status = worse_status(r.status, kExitFailed);
		}
		try {
			// The text is written before the row, even when it is empty: the gathering loop takes
			// the row's existence as the sign that both are there.
			write_file((dir / (part + ".txt")).string(), report, "report");
			// The row travels as a table of one capture, so the same reader that merges table
			// files can take it back.
			write_file((dir / (part + ".row")).string(),
				   compare::render_table({row_of(result, c.shown)}, r.status), "row");
		} catch (const Failure &e) {
			tell(e.what());
			r.status = worse_status(r.status, e.status());
		}
		return r;
	});

	// Each capture's report and row, in the table's order.
	std::string out = to_stdout ? builds_heading(o) : "";
	std::string joined;
	std::vector<compare::TableRow> table;
	std::set<std::string> compared;
	// Results are joined by index after all jobs are over, so the output follows the captures'
	// order whichever finished first.
	for (std::size_t i = 0; i < rows.size(); ++i) {
		const BatchRow &row = rows[i];
		const std::string part = std::to_string(i);
		// The row used when the capture left none of its own: no numbers, just the status of its
		// job.
		compare::TableRow t{
			.numbers = std::nullopt, .status = std::to_string(row.status), .capture = row.shown};
		compared.insert(captures[i].shown);
		if (!row.ran) {
			t.status = "not-run";
		} else if (row.report && !row.report->skipped.empty()) {
			t.status = "skipped";
			t.capture += " (" + row.report->skipped + ")";
		} else if (row.report && row.report->started && fs::exists(dir / (part + ".row"))) {
			try {
				const std::vector<compare::TableRow> own =
					compare::read_table(read_file(dir / (part + ".row")));
				// Only a file with exactly one row replaces the default, which otherwise stays in
				// the table.
				if (own.size() == 1)
					t = own.front();
				if (to_stdout)
					out += read_file(dir / (part + ".txt"));
				if (json_joined)
					joined += read_file(dir / (part + ".json"));
			} catch (const std::exception &e) {
				tell(std::string(kProgram) + ": " + row.shown + ": " + e.what());
			}
		}
		table.push_back(std::move(t));
	}
	int status = batch_status(rows, interrupted());
	status = worse_status(status, tell_uncompared(o, expected, compared));
	if (interrupted())
		tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name());
	try {
		// The parts were collected in memory, so the joined file is created only now, in one go.
		if (json_joined)
			write_file(o.diff_json, joined, "differences");
		if (!o.table.empty())
			write_file(o.table, compare::render_table(table, status), "table");
	} catch (const Failure &e) {
		tell(e.what());
		status = worse_status(status, e.status());
	}
	// The table comes last, below the reports, and carries the final status, including a failure
	// to write the files above.
	if (to_stdout)
		out += compare::render_table(table, status);
	return write_stdout(out, status);
}

int merge_tables(const Options &o)
{
	std::vector<compare::TableRow> rows;
	try {
		for (const std::string &path : o.tables) {
			const std::string text = read_file(path);
			// The inner handler adds the file's name to a parse error and turns it into a Failure,
			// which the outer one tells; no merged table is printed then.
			try {
				for (compare::TableRow &row : compare::read_table(text))
					rows.push_back(std::move(row));
			} catch (const std::invalid_argument &e) {
				throw Failure(kExitBadInput, input_name(path) + ":" + e.what());
			}
		}
	} catch (const Failure &e) {
		tell(e.what());
		return e.status();
	}
	int status = kExitDone;
	// The overall status is worked out anew from the rows. Statuses in words, such as "skipped" or
	// "not-run", are no numbers and do not affect it.
	for (const compare::TableRow &row : rows)
		if (const auto n = parse_u64(row.status))
			status = worse_status(status, static_cast<int>(*n));
	return write_stdout(compare::render_table(rows, status), status);
}

} // namespace qe::sim
