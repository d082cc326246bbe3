// SPDX-License-Identifier: GPL-2.0-only
// Many captures at once (see batch.h).  The parent blocks the interrupt
// signals and SIGCHLD and waits in sigsuspend(), so neither a child's end
// nor an interrupt can slip in between its look and its wait; each child
// gets the parent's signal mask and handlers back before it runs.
#include <sim/program/batch.h>
#include <sim/replay/interrupt.h>
#include <sim/program/outcome.h>
#include <sim/output/output.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qe::sim {

namespace fs = std::filesystem;

bool has_placeholder(const std::string &pattern)
{
	return std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders),
			   [&](std::string_view key) { return pattern.find(key) != std::string::npos; });
}

std::string expand_placeholders(const std::string &pattern, const Placeholders &values)
{
	std::string out;
	for (std::size_t at = 0; at < pattern.size();) {
		const std::string_view rest = std::string_view(pattern).substr(at);
		if (rest.starts_with("{name}")) {
			out += values.name;
			at += 6;
		} else if (rest.starts_with("{path}")) {
			out += values.path;
			at += 6;
		} else {
			out += pattern[at++];
		}
	}
	return out;
}

// Only the last extension goes: "runs/boot.log" gives "boot", "boot.tar.gz" gives "boot.tar".
std::string capture_name(const std::string &path)
{
	return fs::path(path).stem().string();
}

std::string path_as_file_name(const std::string &path)
{
	std::string out;
	for (std::size_t from = 0; from <= path.size();) {
		std::size_t to = path.find('/', from);
		if (to == std::string::npos)
			to = path.size();
		const std::string_view part = std::string_view(path).substr(from, to - from);
		if (!part.empty() && part != ".") {
			if (!out.empty())
				out += '_';
			out += part;
		}
		from = to + 1;
	}
	// Only a folder has no other name ("", ".", ".."); as a file name, it
	// still names no folder.
	if (out.empty() || out == "." || out == "..")
		out = "_" + out;
	return out;
}

namespace {

// The regular files under `dir`, each as its path in the directory given
// (`rel`: the folder's path in it), hidden files and folders left out,
// links to folders not followed, and a folder met twice (a bind mount of
// one above it) read once.
void find_captures(const fs::path &dir, const fs::path &rel, std::set<std::pair<dev_t, ino_t>> *seen,
		   std::vector<fs::path> *found)
{
	struct stat st;
	if (::stat(dir.c_str(), &st) == 0 && !seen->insert({st.st_dev, st.st_ino}).second)
		return;
	std::error_code ec;
	std::vector<fs::path> folders;
	for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
		const fs::path name = it->path().filename();
		if (name.string().starts_with('.'))
			continue;
		std::error_code type_ec;
		if (it->is_regular_file(type_ec))
			found->push_back(rel / name);
		else if (!it->is_symlink(type_ec) && it->is_directory(type_ec))
			folders.push_back(name);
	}
	if (ec)
		throw Failure(kExitBadInput, std::string(kProgram) + ": " + printable(dir.string()) +
						     ": cannot read: " + ec.message());
	for (const fs::path &name : folders)
		find_captures(dir / name, rel / name, seen, found);
}

} // namespace

std::vector<Capture> expand_captures(const std::vector<std::string> &args)
{
	std::vector<Capture> captures;
	for (const std::string &arg : args) {
		std::error_code ec;
		if (!fs::is_directory(arg, ec)) {
			captures.push_back(Capture{.path = arg,
						   .shown = arg,
						   .names = {.name = capture_name(arg), .path = path_as_file_name(arg)},
						   .in_directory = false});
			continue;
		}
		std::vector<fs::path> found;
		std::set<std::pair<dev_t, ino_t>> seen;
		find_captures(arg, fs::path(), &seen, &found);
		if (found.empty())
			throw Failure(kExitBadInput, std::string(kProgram) + ": " + printable(arg) +
							     ": no capture file in the directory");
		// Part by part: the files of one folder stay together.
		std::sort(found.begin(), found.end());
		for (const fs::path &rel : found)
			captures.push_back(Capture{.path = (fs::path(arg) / rel).string(),
						   .shown = rel.string(),
						   .names = {.name = capture_name(rel.string()), .path = rel.string()},
						   .in_directory = true});
	}
	// Shown by the path given where two would be alike.
	std::map<std::string, int> uses;
	for (const Capture &c : captures)
		++uses[c.shown];
	for (Capture &c : captures)
		c.shown = printable(uses[c.shown] > 1 ? c.path : c.shown);
	return captures;
}

namespace {

// Does nothing, yet must be installed: sigsuspend() returns only after a handler has run, and
// SIGCHLD is ignored by default.
extern "C" void on_child(int) {}

// Reads up to the end of the file. On an error other than EINTR it returns what it has so far.
std::string read_all(int fd)
{
	std::string text;
	char buf[512];
	for (;;) {
		const ssize_t n = ::read(fd, buf, sizeof buf);
		if (n > 0)
			text.append(buf, static_cast<std::size_t>(n));
		else if (n < 0 && errno == EINTR)
			continue;
		else
			return text;
	}
}

struct Running {
	std::size_t index;
	// The parent's read end of the child's pipe, open until the child is reaped.
	int report_fd;
};

// Each child's standard error, held in a file of its own (unlinked, so none
// is left behind) until the messages of the children before it are told.
class HeldMessages {
public:
	explicit HeldMessages(std::size_t n) : fds_(n, -1), done_(n, false) {}
	~HeldMessages()
	{
		for (const int fd : fds_)
			if (fd >= 0)
				::close(fd);
	}
	// A file for child i's messages; -1 (they go to standard error at once)
	// when none can be made.
	int open(std::size_t i)
	{
		if (FILE *f = std::tmpfile()) {
			// The duplicate keeps the unlinked file alive after fclose(). If dup fails, the -1 it
			// returns already means "no file".
			fds_[i] = dup(fileno(f));
			std::fclose(f);
		}
		return fds_[i];
	}
	// Child i is done (or never ran): tells, in order, every held file
	// whose turn has come.
	void done(std::size_t i)
	{
		done_[i] = true;
		// If child 2 ends first, nothing is told yet; done(0) tells 0, and done(1) then tells 1
		// and 2. A child for which done() is never called would hold back all those after it.
		for (; next_ < done_.size() && done_[next_]; ++next_) {
			const int fd = fds_[next_];
			if (fd < 0)
				continue;
			// The child wrote through a duplicate of this descriptor, which shares its offset, so
			// the offset now stands behind the messages and must go back to the start.
			if (lseek(fd, 0, SEEK_SET) == 0)
				write_all(STDERR_FILENO, read_all(fd));
			::close(fd);
			fds_[next_] = -1;
		}
	}

private:
	std::vector<int> fds_;
	std::vector<bool> done_;
	std::size_t next_ = 0;
};

} // namespace

std::vector<BatchRow> run_batch(const std::vector<Capture> &captures, unsigned jobs,
				const std::function<RunReport(std::size_t)> &run_one)
{
	std::vector<BatchRow> rows(captures.size());
	for (std::size_t i = 0; i < captures.size(); ++i) {
		rows[i].capture = captures[i].path;
		rows[i].shown = captures[i].shown;
	}
	jobs = std::max(jobs, 1u);

	sigset_t blocked, old;
	sigemptyset(&blocked);
	add_interrupt_signals(&blocked);
	sigaddset(&blocked, SIGCHLD);
	sigprocmask(SIG_BLOCK, &blocked, &old);
	struct sigaction child_sa = {}, old_child_sa = {};
	child_sa.sa_handler = on_child;
	sigemptyset(&child_sa.sa_mask);
	sigaction(SIGCHLD, &child_sa, &old_child_sa);
	// Nothing buffered is written twice, by the parent and a child.
	std::fflush(nullptr);

	std::map<pid_t, Running> running;
	HeldMessages held(captures.size());
	std::size_t next = 0;
	bool passed_on = false;
	for (;;) {
		if (interrupted() && !passed_on) {
			for (const auto &[pid, job] : running)
				kill(pid, interrupt_signal());
			passed_on = true;
		}
		while (!interrupted() && running.size() < jobs && next < captures.size()) {
			int fds[2];
			if (pipe2(fds, O_CLOEXEC) != 0) {
				rows[next].ran = true;
				rows[next].status = 1;
				tell(std::string(kProgram) + ": " + printable(captures[next].path) +
				     ": cannot start: " + std::strerror(errno));
				held.done(next);
				++next;
				continue;
			}
			const int err_fd = held.open(next);
			const pid_t pid = fork();
			if (pid == 0) {
				::close(fds[0]);
				if (err_fd >= 0)
					dup2(err_fd, STDERR_FILENO);
				for (const auto &[other, job] : running)
					::close(job.report_fd);
				sigaction(SIGCHLD, &old_child_sa, nullptr);
				sigprocmask(SIG_SETMASK, &old, nullptr);
				const RunReport report = run_one(next);
				write_all(fds[1], report.encode());
				std::fflush(nullptr);
				_exit(report.status);
			}
			::close(fds[1]);
			rows[next].ran = true;
			if (pid < 0) {
				rows[next].status = 1;
				tell(std::string(kProgram) + ": " + printable(captures[next].path) +
				     ": cannot start: " + std::strerror(errno));
				::close(fds[0]);
				held.done(next);
			} else {
				running.emplace(pid, Running{next, fds[0]});
			}
			++next;
		}
		bool reaped = false;
		int wstatus = 0;
		for (pid_t pid; (pid = waitpid(-1, &wstatus, WNOHANG)) > 0;) {
			const auto it = running.find(pid);
			if (it == running.end())
				continue;
			reaped = true;
			const std::size_t index = it->second.index;
			BatchRow &row = rows[index];
			row.report = RunReport::decode(read_all(it->second.report_fd));
			::close(it->second.report_fd);
			running.erase(it);
			row.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
			row.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
			if (!WIFEXITED(wstatus) || !row.report)
				row.report.reset();
			held.done(index);
		}
		if (running.empty() && (next >= captures.size() || interrupted()))
			break;
		if (!reaped)
			sigsuspend(&old);
	}
	// Those an interrupt kept from running: their turn, so the messages
	// after them are told.
	for (std::size_t i = next; i < captures.size(); ++i)
		held.done(i);
	sigaction(SIGCHLD, &old_child_sa, nullptr);
	sigprocmask(SIG_SETMASK, &old, nullptr);
	return rows;
}

namespace {

std::string seconds(TimeNs t)
{
	std::string s = format_device_time(t);
	return s.substr(0, s.size() - 2); // without " s"
}

} // namespace

std::string render_batch_table(const std::vector<BatchRow> &rows, int run_status)
{
	const auto name_of = [](const BatchRow &row) { return row.shown.empty() ? printable(row.capture) : row.shown; };
	int width = 7; // "capture"
	for (const BatchRow &row : rows)
		width = std::max(width, static_cast<int>(name_of(row).size()));
	std::string out;
	char line[1024];
	const auto put_row = [&](const std::string &name, const RunReport *r, const std::string &from,
				 const std::string &to, const std::string &status) {
		if (r)
			std::snprintf(line, sizeof line,
				      "%-*s %10llu %10llu %8llu %18s %18s %6llu %8llu %8llu %8llu %8llu  %s\n", width,
				      name.c_str(), static_cast<unsigned long long>(r->counts.lines_read),
				      static_cast<unsigned long long>(r->counts.lines_replayed),
				      static_cast<unsigned long long>(r->counts.lines_skipped), from.c_str(),
				      to.c_str(), static_cast<unsigned long long>(r->boots),
				      static_cast<unsigned long long>(r->totals.raised),
				      static_cast<unsigned long long>(r->totals.admitted),
				      static_cast<unsigned long long>(r->totals.uploaded),
				      static_cast<unsigned long long>(r->totals.records), status.c_str());
		else
			std::snprintf(line, sizeof line, "%-*s %10s %10s %8s %18s %18s %6s %8s %8s %8s %8s  %s\n",
				      width, name.c_str(), "-", "-", "-", "-", "-", "-", "-", "-", "-", "-",
				      status.c_str());
		out += line;
	};
	std::snprintf(line, sizeof line, "%-*s %10s %10s %8s %18s %18s %6s %8s %8s %8s %8s  %s\n", width, "capture",
		      "read", "replayed", "skipped", "from (s)", "to (s)", "boots", "raised", "admitted", "uploaded",
		      "records", "status");
	out += line;
	bool any_report = false;
	for (const BatchRow &row : rows) {
		if (!row.ran) {
			put_row(name_of(row), nullptr, "", "", "not run");
			continue;
		}
		const std::string status = std::to_string(row.status);
		if (!row.report || !row.report->started) {
			put_row(name_of(row), nullptr, "", "", status);
			continue;
		}
		if (!row.report->skipped.empty()) {
			put_row(name_of(row), nullptr, "", "", "skipped: " + row.report->skipped);
			continue;
		}
		const RunReport &r = *row.report;
		put_row(name_of(row), &r, r.any_step ? seconds(r.first_ns) : "-", r.any_step ? seconds(r.last_ns) : "-",
			status);
		any_report = true;
	}
	const RunReport total = total_of(rows);
	put_row("total", any_report ? &total : nullptr, "-", "-", std::to_string(run_status));
	return out;
}

int batch_status(const std::vector<BatchRow> &rows, bool interrupted)
{
	// `interrupted` is the parameter here and hides the function of that name. Captures that never
	// ran have no status to add, so an interrupted batch starts from the interrupt's own.
	int status = interrupted ? interrupted_status() : 0;
	for (const BatchRow &row : rows)
		if (row.ran)
			status = worse_status(status, row.status);
	return status;
}

} // namespace qe::sim
