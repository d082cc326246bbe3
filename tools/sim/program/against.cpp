// SPDX-License-Identifier: GPL-2.0-only
// Two builds of the module on the same input (see against.h).  Each build's
// child replays the input as one capture of a run of many does (run_one with
// no outputs of its own), with one more observer that writes the transcript;
// its messages go to a file of its own, so the parent tells each once: what
// both said, as they said it, and what one said alone, naming that build.
#include <sim/program/against.h>

#include <sim/compare/compare.h>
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
#include <sys/mman.h>
#include <unistd.h>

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

// A file of its own, unlinked at once, for one child to write and the parent
// to read.
class TempFile {
public:
	TempFile()
	{
		if (FILE *f = std::tmpfile()) {
			fd_ = dup(fileno(f));
			std::fclose(f);
		}
		if (fd_ < 0)
			throw std::runtime_error(std::string("making a temporary file: ") + std::strerror(errno));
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
class TranscriptObserver final : public RunObserver {
public:
	TranscriptObserver(int fd, StepMark &mark) : writer_(fd), mark_(mark) {}
	void on_log(const host::LogRecord &record) override
	{
		summary_.on_log(record.text);
		writer_.log(record);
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
	void on_end() override { writer_.finish(summary_); }
	const compare::TranscriptWriter &writer() const { return writer_; }

private:
	compare::TranscriptWriter writer_;
	StepMark &mark_;
	Summary summary_;
};

// One build: its module object, and what its child leaves behind.
struct Build {
	std::string module;
	TempFile transcript, messages;
};

// What the child of build `b` does: the run, on that build, into its files.
RunReport run_build(const Options &o, const std::string *world_text, Build &b, StepMark &mark)
{
	dup2(b.messages.fd(), STDERR_FILENO);
	// The loader takes the module the environment names (loader.h).
	setenv("QE_SMART_CHG_MODULE", b.module.c_str(), 1);
	Options one = o;
	one.against.clear();
	one.diff_json.clear();
	one.expect.clear();
	one.summary = false;
	TranscriptObserver transcript(b.transcript.fd(), mark);
	RunReport r;
	r.status = run_one(one,
			   RunSetup{.batch_child = true, .world_text = world_text, .report = &r, .watch = &transcript});
	if (transcript.writer().failed()) {
		tell(std::string(kProgram) + ": writing the run to compare failed: " + transcript.writer().why());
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

// What one comparison found, for the table of many.
struct CompareResult {
	int status = kExitDone;
	bool compared = false;
	std::uint64_t records[2] = {}, log_lines[2] = {};
	std::size_t records_differing = 0, log_differing = 0, unexpected = 0, missing = 0;
	std::size_t differences = 0;
};

namespace {

// The input of `o` replayed on both builds and compared: the report into
// *report, the differences as JSON Lines into `json` (when open).
CompareResult compare_input(const Options &o, const Names &names, const std::string *world_text,
			    const std::vector<const Expected *> &expected, std::string *report, Output &json)
{
	CompareResult result;
	Build builds[2] = {{host::default_module_path(), {}, {}}, {o.against, {}, {}}};
	SharedMarks marks;
	std::vector<Capture> runs(2);
	for (std::size_t i = 0; i < 2; ++i)
		runs[i] = Capture{
			.path = builds[i].module, .shown = builds[i].module, .names = {}, .in_directory = false};
	const std::vector<BatchRow> rows =
		run_batch(runs, 2, [&](std::size_t i) { return run_build(o, world_text, builds[i], marks[i]); });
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
	result.differences = c.differences().size();
	for (std::size_t i = 0; i < c.differences().size(); ++i) {
		const auto &d = c.differences()[i];
		(d.what == compare::Difference::What::kRecord ? result.records_differing : result.log_differing)++;
		json.write(compare::difference_json(c, d, names));
	}
	result.unexpected = verdict.unexpected;
	result.missing = verdict.missing.size();
	if (report)
		*report += compare::render_report(c, names, verdict, !o.expect.empty());
	if (!verdict.agrees())
		result.status = worse_status(result.status, kExitDiffer);
	return result;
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

// Writes to standard output; false (errno kept) when the write failed.
bool write_out(const std::string &text)
{
	return write_all(STDOUT_FILENO, text);
}

int tell_write_failure(int status)
{
	if (errno == EPIPE)
		return worse_status(status, kExitClosedPipe);
	tell(std::string(kProgram) + ": writing the report to standard output failed: " + std::strerror(errno));
	return kExitFailed;
}

} // namespace

int run_against(const Options &o, const Placeholders &placeholders)
{
	const std::string &input = o.capture() ? o.captures.front() : o.scenario;
	const std::string capture = input.empty() ? "demo" : input;
	std::string world_text;
	std::vector<Expected> expected;
	Output json;
	try {
		if (!o.world.empty() && !read_world(o.world, &world_text)) {
			tell(std::string(kProgram) + ": interrupted by " + interrupt_signal_name() +
			     " while the --world file was read: nothing ran");
			return interrupted_status();
		}
		if (!o.expect.empty())
			expected = read_expect_file(o.expect);
		// The JSON output is no input, nor a module compared.
		FilesInUse in_use;
		const std::string json_path = expand_placeholders(o.diff_json, placeholders);
		in_use.note(input, -1, "the input");
		in_use.note(o.world, -1, "the --world file");
		in_use.note(o.expect, -1, "the --expect file");
		in_use.note(host::default_module_path(), -1, "the base module object");
		in_use.note(o.against, -1, "the module object of --against");
		in_use.take_output(json_path, "--diff-json", "--diff-json");
		if (!json_path.empty()) {
			if (has_placeholder(o.diff_json))
				make_parent_folders(json_path, "--diff-json " + quote(json_path));
			json.open(json_path, -1, "differences", "");
		}
	} catch (const Failure &e) {
		tell(e.what());
		return e.status();
	}
	std::string report;
	const bool to_stdout = o.diff_json != "-";
	if (to_stdout)
		report = builds_heading(o);
	const CompareResult r = compare_input(o, names_of(o, capture), o.world.empty() ? nullptr : &world_text,
					      expected_for(expected, capture), to_stdout ? &report : nullptr, json);
	int status = r.status;
	if (!json.close() && !json.reader_gone()) {
		tell(std::string(kProgram) + ": " + json.failure());
		status = worse_status(status, kExitFailed);
	}
	if (to_stdout && r.compared && !write_out(report))
		return tell_write_failure(status);
	// Listed for another capture: this comparison has no such capture.
	for (const Expected &e : expected)
		if (e.capture != capture) {
			tell(input_name(o.expect) + ":" + std::to_string(e.line) + ": expected of the capture " +
			     quote(e.capture) + ", which was not compared");
			status = worse_status(status, kExitDiffer);
		}
	return status;
}

int run_against_many(const Options &o)
{
	throw usage_error("--against compares one input at a time for now");
	(void)o;
}

} // namespace qe::sim
