// SPDX-License-Identifier: GPL-2.0-only
// Two builds of the module on the same input (see against.h).  Each build's
// child replays the input as one capture of a run of many does (run_one with
// no outputs of its own), with one more observer that writes the transcript;
// its messages go to a file of its own, so the parent tells each once: what
// both said, as they said it, and what one said alone, naming that build.
#include <sim/program/against.h>

#include <sim/compare/compare.h>
#include <sim/compare/table.h>
#include <sim/output/report.h>
#include <sim/output/run_marks.h>
#include <sim/compare/transcript.h>
#include <sim/program/interrupt.h>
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

// How far a build's child got, kept where the parent reads it after the
// child is gone (memory shared across the fork): a crash is told by the step
// the child was carrying out, or the last it carried out.
struct StepMark {
	enum State : int { kNone, kInStep, kAfterStep };
	std::atomic<int> state{kNone};
	std::atomic<std::uint64_t> line{0};
	std::atomic<int> timed{0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The marks of both builds, mapped before the fork.
class SharedMarks {
public:
	SharedMarks()
	{
		void *p =
			mmap(nullptr, sizeof(StepMark) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			throw std::runtime_error(std::string("mapping the children's marks: ") + std::strerror(errno));
		marks_ = new (p) StepMark[2];
	}
	~SharedMarks() { munmap(marks_, sizeof(StepMark) * 2); }
	SharedMarks(const SharedMarks &) = delete;
	SharedMarks &operator=(const SharedMarks &) = delete;
	StepMark &operator[](std::size_t i) { return marks_[i]; }

private:
	StepMark *marks_;
};

// The folder of temporary files: TMPDIR's, or /tmp.
std::string temp_folder()
{
	const char *tmp = std::getenv("TMPDIR");
	return tmp && *tmp ? tmp : "/tmp";
}

// A file of its own in the temporary folder, without a name (or unlinked at
// once), for one child to write and the parent to read.
class TempFile {
public:
	TempFile()
	{
		const std::string folder = temp_folder();
		fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
		if (fd_ < 0) {
			std::string name = folder + "/qe-smart-chg-sim.XXXXXX";
			fd_ = mkostemp(name.data(), O_CLOEXEC);
			if (fd_ >= 0)
				unlink(name.c_str());
		}
		if (fd_ < 0)
			throw std::runtime_error("making a temporary file in " + quote(folder) + ": " +
						 std::strerror(errno));
	}
	~TempFile() { ::close(fd_); }
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	int fd() const { return fd_; }
	std::string read_all() const
	{
		std::string text;
		char buf[4096];
		for (off_t at = 0;;) {
			const ssize_t n = pread(fd_, buf, sizeof buf, at);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return text;
			text.append(buf, static_cast<std::size_t>(n));
			at += n;
		}
	}

private:
	int fd_ = -1;
};

// The run's transcript, and the mark of how far it got.
// With `marks_fd`, also the events raised and admitted, a line each ("KIND
// US EVENT"), for a comparison's report.
class TranscriptObserver final : public RunObserver {
public:
	TranscriptObserver(int fd, StepMark &mark, int marks_fd) : writer_(fd), mark_(mark), marks_fd_(marks_fd) {}
	void on_log(const host::LogRecord &record) override
	{
		summary_.on_log(record.text);
		writer_.log(record);
		if (marks_fd_ >= 0)
			mark_reader_.on_log(record.text, [&](MarkKind kind, int event) {
				marks_ += std::to_string(static_cast<int>(kind)) + ' ' +
					  std::to_string(record.time_ns / 1000) + ' ' + std::to_string(event) + '\n';
			});
	}
	void on_record(const host::TeventRecord &record) override
	{
		summary_.on_record(record);
		writer_.record(record);
	}
	void on_step_begin(const Step &step, bool timed) override
	{
		mark_.line.store(step.line, std::memory_order_relaxed);
		mark_.timed.store(timed ? 1 : 0, std::memory_order_relaxed);
		mark_.state.store(StepMark::kInStep, std::memory_order_release);
	}
	void on_step(const Step &step, bool timed) override
	{
		writer_.step(timed, step.line);
		mark_.state.store(StepMark::kAfterStep, std::memory_order_release);
	}
	void on_end() override
	{
		writer_.finish(summary_);
		if (marks_fd_ >= 0 && !write_all(marks_fd_, marks_))
			marks_failed_ = true;
	}
	const compare::TranscriptWriter &writer() const { return writer_; }
	bool marks_failed() const { return marks_failed_; }

private:
	compare::TranscriptWriter writer_;
	StepMark &mark_;
	Summary summary_;
	int marks_fd_;
	MarkReader mark_reader_;
	std::string marks_;
	bool marks_failed_ = false;
};

// One build: its module object as named and as loaded, and what its child
// leaves behind.
struct Build {
	std::string module;
	std::string load; // a name without a '/' would be looked for on the library path
	TempFile transcript, messages;
	// With --report: the base run's page (a file of that name) and the
	// other run's marks.
	std::string report;
	TempFile marks;
};

// What the child of build `b` does: the run, on that build, into its files.
RunReport run_build(const Options &o, const std::string *world_text, Build &b, StepMark &mark)
{
	dup2(b.messages.fd(), STDERR_FILENO);
	// The loader takes the module the environment names (loader.h).
	setenv("QE_SMART_CHG_MODULE", b.load.c_str(), 1);
	Options one = o;
	one.against.clear();
	one.diff_json.clear();
	one.expect.clear();
	one.table.clear();
	one.summary = false;
	// The base run writes its own page; the other's marks go into it.
	one.report = b.report;
	TranscriptObserver transcript(b.transcript.fd(), mark,
				      !o.report.empty() && b.report.empty() ? b.marks.fd() : -1);
	RunReport r;
	r.status = run_one(one,
			   RunSetup{.batch_child = true, .world_text = world_text, .report = &r, .watch = &transcript});
	if (transcript.writer().failed() || transcript.marks_failed()) {
		tell(std::string(kProgram) + ": writing the run to compare failed: " +
		     (transcript.writer().failed() ? transcript.writer().why() : std::strerror(EIO)));
		r.status = worse_status(r.status, kExitFailed);
	}
	return r;
}

// A message of one build alone, with the build named.
std::string of_build(const std::string &module, std::string_view message)
{
	std::string_view rest = message;
	take_prefix(&rest, std::string(kProgram) + ": ");
	return std::string(kProgram) + ": with " + printable(module) + ": " + std::string(rest);
}

std::vector<std::string_view> lines_of(std::string_view text)
{
	std::vector<std::string_view> lines;
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		if (end == std::string_view::npos)
			end = text.size();
		lines.push_back(text.substr(0, end));
		text.remove_prefix(std::min(text.size(), end + 1));
	}
	return lines;
}

// Both builds' messages, aligned: what both said, once; what one said
// alone, naming that build.
void tell_messages(const Build &base, const Build &other)
{
	const std::string a = base.messages.read_all(), b = other.messages.read_all();
	const std::vector<std::string_view> la = lines_of(a), lb = lines_of(b);
	std::vector<std::uint64_t> ka, kb;
	const std::hash<std::string_view> hash;
	for (const auto line : la)
		ka.push_back(hash(line));
	for (const auto line : lb)
		kb.push_back(hash(line));
	std::string out;
	for (const compare::Edit &e : compare::align(ka, kb)) {
		for (std::size_t k = 0; k < e.count; ++k) {
			if (e.kind == compare::Edit::Kind::kSame && la[e.a_at + k] == lb[e.b_at + k])
				out += std::string(la[e.a_at + k]) + "\n";
			else if (e.kind == compare::Edit::Kind::kSame)
				out += of_build(base.module, la[e.a_at + k]) + "\n" +
				       of_build(other.module, lb[e.b_at + k]) + "\n";
			else if (e.kind == compare::Edit::Kind::kRemoved)
				out += of_build(base.module, la[e.a_at + k]) + "\n";
			else
				out += of_build(other.module, lb[e.b_at + k]) + "\n";
		}
	}
	write_all(STDERR_FILENO, out);
}

// How a build's run ended, when it did not end as a run does: killed, or
// gone without its report.  Empty when it ended so.
std::string abnormal_end(const BatchRow &row, const StepMark &mark, const Names &names)
{
	if (!row.signal && row.report)
		return {};
	std::string where;
	const int state = mark.state.load(std::memory_order_acquire);
	if (state == StepMark::kNone) {
		where = "before its first step";
	} else {
		const compare::Place at{.from = mark.timed.load() ? compare::Place::From::kInput
								  : compare::Place::From::kWorld,
					.line = static_cast<std::size_t>(mark.line.load())};
		where = (state == StepMark::kInStep ? "in a step of " : "after its last step, of ") +
			printable(compare::place_text(at, names));
	}
	if (row.signal) {
		const char *abbrev = sigabbrev_np(row.signal);
		return std::string("the replay was killed by ") +
		       (abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(row.signal)) + " " + where;
	}
	return "the replay ended without its report (exit status " + std::to_string(row.status) + ") " + where;
}

} // namespace

// What one comparison found, for its row of the table.
struct CompareResult {
	int status = kExitDone;
	bool compared = false;
	std::uint64_t records[2] = {}, log_lines[2] = {};
	std::size_t records_differing = 0, log_differing = 0, unexpected = 0, missing = 0;
};

namespace {

// A directory of its own for the children's results, removed with them.
class ScratchDir {
public:
	ScratchDir()
	{
		std::string pattern = temp_folder() + "/qe-smart-chg-sim.XXXXXX";
		if (!mkdtemp(pattern.data()))
			throw Failure(kExitFailed, std::string(kProgram) + ": making a temporary folder in " +
							   quote(pattern.substr(0, pattern.rfind('/'))) + ": " +
							   std::strerror(errno));
		path_ = pattern;
	}
	~ScratchDir()
	{
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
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
	const std::string end = report_page_end() + "\n";
	const int in = ::open(base.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || static_cast<std::size_t>(st.st_size) < end.size()) {
		if (in >= 0)
			::close(in);
		throw Failure(kExitFailed, std::string(kProgram) + ": the base run wrote no report to compare in");
	}
	const std::size_t body = static_cast<std::size_t>(st.st_size) - end.size();
	std::string tail(end.size(), '\0');
	const bool whole = pread(in, tail.data(), tail.size(), static_cast<off_t>(body)) ==
				   static_cast<ssize_t>(tail.size()) &&
			   tail == end;
	Output out;
	try {
		if (!whole)
			throw Failure(kExitFailed,
				      std::string(kProgram) + ": the base run's report does not end as a report does");
		out.open(path, -1, "report", "");
		std::string chunk(1 << 20, '\0');
		for (std::size_t at = 0; at < body;) {
			const ssize_t n =
				pread(in, chunk.data(), std::min(chunk.size(), body - at), static_cast<off_t>(at));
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
	CompareResult result;
	Build builds[2] = {{host::default_module_path(), host::default_module_path(), {}, {}, {}, {}},
			   {o.against, fs::absolute(o.against).string(), {}, {}, {}, {}}};
	// The base run's page, where the comparison's data goes.
	std::optional<ScratchDir> scratch;
	if (!page.empty()) {
		scratch.emplace();
		builds[0].report = (*scratch / "base.html").string();
	}
	SharedMarks marks;
	std::vector<Capture> runs(2);
	for (std::size_t i = 0; i < 2; ++i)
		runs[i] = Capture{
			.path = builds[i].module, .shown = builds[i].module, .names = {}, .in_directory = false};
	const std::vector<BatchRow> rows =
		run_batch(runs, at_once, [&](std::size_t i) { return run_build(o, world_text, builds[i], marks[i]); });
	tell_messages(builds[0], builds[1]);
	if (interrupted() || !rows[0].ran || !rows[1].ran) {
		result.status = batch_status(rows, interrupted());
		return result;
	}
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
	for (const compare::Difference &d : c.differences()) {
		(d.what == compare::Difference::What::kRecord ? result.records_differing : result.log_differing)++;
		json.write_with([&](std::string &buffer) { compare::append_difference_json(buffer, c, d, names); });
	}
	result.unexpected = verdict.unexpected;
	result.missing = verdict.missing.size();
	if (report)
		*report += compare::render_report(c, names, verdict, !o.expect.empty());
	if (!page.empty()) {
		try {
			write_page(builds[0].report, page,
				   compare::report_data(c, names, verdict, builds[0].module, builds[1].module,
							builds[1].marks.read_all()));
		} catch (const Failure &e) {
			tell(e.what());
			result.status = worse_status(result.status, e.status());
		}
	}
	if (!verdict.agrees())
		result.status = worse_status(result.status, kExitDiffer);
	return result;
}

compare::TableRow row_of(const CompareResult &r, const std::string &capture)
{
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
	while (read_line(in.stream(), line, line_no, input_name(path)))
		text += line + "\n";
	try {
		return compare::read_expected(text);
	} catch (const std::invalid_argument &e) {
		throw Failure(kExitBadInput, input_name(path) + ":" + e.what());
	}
}

std::vector<const Expected *> expected_for(const std::vector<Expected> &all, const std::string &capture)
{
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
	while (read_line(in.stream(), line, line_no, path.string()))
		text += line + "\n";
	return text;
}

// Standard output, all of it; the status with the failure told.
int write_stdout(const std::string &text, int status)
{
	if (write_all(STDOUT_FILENO, text))
		return status;
	if (errno == EPIPE)
		return worse_status(status, kExitClosedPipe);
	tell(std::string(kProgram) + ": writing the report to standard output failed: " + std::strerror(errno));
	return kExitFailed;
}

// The jobs: replays at once, two to a comparison.
unsigned replays_at_once(const Options &o)
{
	if (o.jobs)
		return o.jobs;
	const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

} // namespace

int run_against(const Options &o, const Placeholders &placeholders)
{
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	const std::string capture = input.empty() ? "demo" : input;
	std::string world_text;
	std::vector<Expected> expected;
	Output json;
	std::string table_path, page_path;
	try {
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
		in_use.note(input, -1, "the input");
		in_use.note(o.world, -1, "the --world file");
		in_use.note(o.expect, -1, "the --expect file");
		in_use.note(host::default_module_path(), -1, "the base module object");
		in_use.note(o.against, -1, "the module object of --against");
		in_use.take_output(json_path, "--diff-json", "--diff-json");
		in_use.take_output(table_path, "--table", "--table");
		in_use.take_output(page_path, "--report", "--report");
		for (const auto &[option, pattern, path] :
		     {std::tuple{"--diff-json", &o.diff_json, &json_path},
		      std::tuple{"--table", &o.table, &std::as_const(table_path)},
		      std::tuple{"--report", &o.report, &std::as_const(page_path)}})
			if (has_placeholder(*pattern))
				make_parent_folders(*path, std::string(option) + " " + quote(*path));
		if (!json_path.empty())
			json.open(json_path, -1, "differences", "");
	} catch (const Failure &e) {
		tell(e.what());
		return e.status();
	}
	std::string report;
	const bool to_stdout = o.diff_json != "-";
	if (to_stdout)
		report = builds_heading(o);
	const CompareResult r = compare_input(o, names_of(o, capture), o.world.empty() ? nullptr : &world_text,
					      expected_for(expected, capture), to_stdout ? &report : nullptr, json,
					      std::min(replays_at_once(o), 2u), page_path);
	int status = worse_status(r.status, tell_uncompared(o, expected, {capture}));
	if (!json.close() && !json.reader_gone()) {
		tell(std::string(kProgram) + ": " + json.failure());
		status = worse_status(status, kExitFailed);
	}
	if (!table_path.empty()) {
		try {
			write_file(table_path, compare::render_table({row_of(r, capture)}, status), "table");
		} catch (const Failure &e) {
			tell(e.what());
			status = worse_status(status, e.status());
		}
	}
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
	FilesInUse inputs;
	for (const Capture &c : captures)
		inputs.note(c.path, -1, "the capture " + quote(c.path));
	inputs.note(o.world, -1, "the --world file");
	inputs.note(o.expect, -1, "the --expect file");
	inputs.note(host::default_module_path(), -1, "the base module object");
	inputs.note(o.against, -1, "the module object of --against");
	FilesInUse outputs = inputs;
	outputs.take_output(o.table, "--table", "--table");
	if (!o.report.empty() && !has_placeholder(o.report))
		throw usage_error("--report " + quote(o.report) +
				  " needs {name} or {path} with several captures, one page each");
	if (!has_placeholder(o.diff_json))
		outputs.take_output(o.diff_json, "--diff-json", "--diff-json");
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
	const std::vector<Capture> captures = expand_captures(o.captures);
	check_compare_outputs(o, captures);
	std::string world_text;
	if (!o.world.empty() && !read_world(o.world, &world_text)) {
		tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
		     " while the --world file was read: nothing ran");
		return interrupted_status();
	}
	const std::vector<Expected> expected = o.expect.empty() ? std::vector<Expected>{} : read_expect_file(o.expect);
	const ScratchDir dir;
	// One JSON output for all: each capture's part, joined in order.
	const bool json_each = has_placeholder(o.diff_json);
	const bool json_joined = !o.diff_json.empty() && !json_each;
	const bool to_stdout = o.diff_json != "-";
	const unsigned replays = replays_at_once(o);

	std::vector<BatchRow> rows = run_batch(captures, std::max(1u, replays / 2), [&](std::size_t i) {
		const Capture &c = captures[i];
		RunReport r;
		if (auto why = c.in_directory ? nothing_to_replay(o, c.path) : std::nullopt) {
			r.skipped = *why;
			return r;
		}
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
			write_file((dir / (part + ".txt")).string(), report, "report");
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
	for (std::size_t i = 0; i < rows.size(); ++i) {
		const BatchRow &row = rows[i];
		const std::string part = std::to_string(i);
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
		if (json_joined)
			write_file(o.diff_json, joined, "differences");
		if (!o.table.empty())
			write_file(o.table, compare::render_table(table, status), "table");
	} catch (const Failure &e) {
		tell(e.what());
		status = worse_status(status, e.status());
	}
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
	for (const compare::TableRow &row : rows)
		if (const auto n = parse_u64(row.status))
			status = worse_status(status, static_cast<int>(*n));
	return write_stdout(compare::render_table(rows, status), status);
}

} // namespace qe::sim
