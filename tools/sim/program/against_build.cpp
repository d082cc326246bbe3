// SPDX-License-Identifier: GPL-2.0-only
// One build of a comparison and its child (see against_build.h).
#include <sim/program/against_build.h>

#include <sim/compare/align.h>
#include <sim/compare/transcript.h>
#include <sim/output/run_marks.h>
#include <sim/output/summary.h>
#include <sim/program/observers.h>
#include <sim/program/outcome.h>
#include <sim/replay/fd_input.h>
#include <sim/replay/text.h>

#include <qe_host/event_service.h>
#include <qe_host/log.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace qe::sim::against {

namespace {

// The run's transcript, and the mark of how far it got.
// With `marks_fd`, also the events raised and admitted, a line each ("KIND
// US EVENT"), for a comparison's report.
class TranscriptObserver final : public RunObserver {
public:
	// `marks_fd` is -1 when no marks are wanted; both `on_log` and `on_end` test for that.
	TranscriptObserver(int fd, StepMark &mark, int marks_fd) : writer_(fd), mark_(mark), marks_fd_(marks_fd) {}
	void on_log(const host::LogRecord &record) override
	{
		summary_.on_log(record.text);
		writer_.log(record);
		if (marks_fd_ >= 0)
			mark_reader_.on_log(record.text, [&](MarkKind kind, int event) {
				// Marks gather in memory and reach their file only in `on_end`, so a run killed
				// earlier leaves none there. Nanoseconds are cut to whole microseconds: 1234567
				// becomes 1234.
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
		// Line and `timed` go in before the release store of the state, so the parent's acquire
		// load in `abnormal_end` that sees this state sees them too.
		mark_.line.store(step.line, std::memory_order_relaxed);
		mark_.timed.store(timed ? 1 : 0, std::memory_order_relaxed);
		mark_.state.store(StepMark::kInStep, std::memory_order_release);
	}
	void on_step(const Step &step, bool timed) override
	{
		// The state moves on only after the step is in the transcript: a crash while writing it is
		// still told as one inside the step.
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

// The views point into `text`, which must outlive them. Empty lines are kept, but a final newline
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
	std::vector<std::string_view> lines;
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		if (end == std::string_view::npos)
			end = text.size();
		lines.push_back(text.substr(0, end));
		// A last line without a newline has `end + 1` past the text, hence the `min`.
		text.remove_prefix(std::min(text.size(), end + 1));
	}
	return lines;
}

} // namespace

std::string temp_folder()
{
	const char *tmp = std::getenv("TMPDIR");
	// A `TMPDIR` that is set but empty counts as unset.
	return tmp && *tmp ? tmp : "/tmp";
}

// Changes the standard error and environment of the whole process, so it belongs in a child that
// runs nothing else afterwards.
RunReport run_build(const Options &o, const std::string *world_text, Build &b, StepMark &mark)
{
	dup2(b.messages.fd(), STDERR_FILENO);
	// The loader takes the module the environment names (loader.h).
	setenv("QE_SMART_CHG_MODULE", b.load.c_str(), 1);
	// The comparison's own options are cleared in a copy, leaving `run_one` a plain run of one
	// input.
	Options one = o;
	one.against.clear();
	one.diff_json.clear();
	one.expect.clear();
	one.table.clear();
	one.summary = false;
	// The base run writes its own page; the other's marks go into it.
	one.report = b.report;
	// Only the build without a page of its own writes marks, and only if a report was asked for.
	TranscriptObserver transcript(b.transcript.fd(), mark,
				      !o.report.empty() && b.report.empty() ? b.marks.fd() : -1);
	RunReport r;
	r.status = run_one(one,
			   RunSetup{.batch_child = true, .world_text = world_text, .report = &r, .watch = &transcript});
	if (transcript.writer().failed() || transcript.marks_failed()) {
		// The observer keeps just a flag for failed marks, not the cause, so EIO stands in for it.
		tell(std::string(kProgram) + ": writing the run to compare failed: " +
		     (transcript.writer().failed() ? transcript.writer().why() : std::strerror(EIO)));
		r.status = worse_status(r.status, kExitFailed);
	}
	return r;
}

std::string of_build(const std::string &module, std::string_view message)
{
	std::string_view rest = message;
	// A message without the program's prefix is kept whole; one with it does not name the program
	// twice.
	take_prefix(&rest, std::string(kProgram) + ": ");
	return std::string(kProgram) + ": with " + printable(module) + ": " + std::string(rest);
}

void tell_messages(const Build &base, const Build &other)
{
	// These strings own the text that `la` and `lb` point into.
	const std::string a = base.messages.read_all(), b = other.messages.read_all();
	const std::vector<std::string_view> la = lines_of(a), lb = lines_of(b);
	std::vector<std::uint64_t> ka, kb;
	const std::hash<std::string_view> hash;
	for (const auto line : la)
		ka.push_back(hash(line));
	for (const auto line : lb)
		kb.push_back(hash(line));
	std::string out;
	// The alignment sees only hashes, so a pair it calls the same is compared as text before being
	// told once; on a collision both lines are told, each with its build.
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

std::string abnormal_end(const BatchRow &row, const StepMark &mark, const compare::Names &names)
{
	// An exit with a report is a normal end whatever its status, even a failing one.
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
		// `sigabbrev_np` gives the name without "SIG", as "SEGV" for SIGSEGV, and null for a
		// signal it does not know, which is then told by number.
		const char *abbrev = sigabbrev_np(row.signal);
		return std::string("the replay was killed by ") +
		       (abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(row.signal)) + " " + where;
	}
	return "the replay ended without its report (exit status " + std::to_string(row.status) + ") " + where;
}

} // namespace qe::sim::against
