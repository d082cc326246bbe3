// SPDX-License-Identifier: GPL-2.0-only
// A build's run as a comparison reads it (see transcript.h).
#include <sim/compare/transcript.h>

#include <sim/output/output.h>
#include <sim/replay/text.h>

#include <qe_host/event_service.h>
#include <qe_host/log.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qe::sim::compare {

// The first error is kept and stops further writing. The buffer is emptied even then, so a failed
// descriptor does not let it grow for the rest of the run.
void TranscriptWriter::flush()
{
	if (buffer_.empty())
		return;
	// EIO stands in when errno is 0, since failed() takes 0 to mean no error.
	if (!error_ && !write_all(fd_, buffer_))
		error_ = errno ? errno : EIO;
	buffer_.clear();
}

std::string TranscriptWriter::why() const
{
	return std::strerror(error_);
}

void TranscriptWriter::log(const host::LogRecord &record)
{
	// This may flush and empty the buffer, so it must come before `at` is taken.
	reserve_line();
	buffer_ += 'L';
	const std::size_t at = buffer_.size();
	host::append_log_line(buffer_, record, true);
	// Escaped only when it must be: a line end would split the line, and a
	// backslash then tells an escape from the text.
	const char *line = buffer_.data() + at;
	const std::size_t size = buffer_.size() - at;
	if (std::memchr(line, '\\', size) || std::memchr(line, '\n', size)) {
		// The line is copied out first because its escaped form is written over it and may be
		// longer.
		const std::string text = buffer_.substr(at);
		buffer_.resize(at);
		for (const char c : text) {
			if (c == '\\')
				buffer_ += "\\\\";
			else if (c == '\n')
				buffer_ += "\\n";
			else
				buffer_ += c;
		}
	}
	buffer_ += '\n';
	++log_lines_;
}

void TranscriptWriter::record(const host::TeventRecord &record)
{
	reserve_line();
	buffer_ += 'R';
	buffer_ += host::tevent_to_json(record);
	buffer_ += '\n';
	++records_;
}

void TranscriptWriter::step(bool timed, std::size_t line)
{
	reserve_line();
	// An input line often makes several steps: the later ones say so.
	if (steps_ > 0 && line == step_line_ && timed == step_timed_) {
		buffer_ += "S\n";
	} else {
		// Room for the three bytes set here, the 20 digits of the largest 64-bit number and the
		// line end, for which the last byte is held back.
		char text[32] = {'S', timed ? '1' : '0', ' '};
		char *end = std::to_chars(text + 3, text + sizeof text - 1, line).ptr;
		*end++ = '\n';
		buffer_.append(text, static_cast<std::size_t>(end - text));
		step_line_ = line;
		step_timed_ = timed;
	}
	++steps_;
}

// To be called once, after the last line: the counts are those gathered so far. Z goes last, so a
// transcript cut off anywhere before it is not taken for whole.
void TranscriptWriter::finish(const Summary &summary)
{
	buffer_ += "T\n";
	char text[160];
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &row = summary.row(n);
		std::snprintf(text, sizeof text, "E%d %llu %llu %llu %llu %d\n", n,
			      static_cast<unsigned long long>(row.raised),
			      static_cast<unsigned long long>(row.accepted),
			      static_cast<unsigned long long>(row.admitted),
			      static_cast<unsigned long long>(row.uploaded), row.off ? 1 : 0);
		buffer_ += text;
	}
	std::snprintf(text, sizeof text, "O%llu\nC%llu %llu %llu\nZ\n",
		      static_cast<unsigned long long>(summary.out_of_range_raised()),
		      static_cast<unsigned long long>(log_lines_), static_cast<unsigned long long>(records_),
		      static_cast<unsigned long long>(steps_));
	buffer_ += text;
	flush();
}

Transcript::Transcript(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		throw std::runtime_error(std::string("reading a build's run: ") + std::strerror(errno));
	size_ = static_cast<std::size_t>(st.st_size);
	// mmap() refuses a length of zero, so an empty file stays unmapped and reads as an empty body.
	if (size_ > 0) {
		map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
		if (map_ == MAP_FAILED) {
			map_ = nullptr;
			throw std::runtime_error(std::string("reading a build's run: ") + std::strerror(errno));
		}
		madvise(map_, size_, MADV_SEQUENTIAL);
	}
	const std::string_view all(static_cast<const char *>(map_), size_);
	// The trailer starts at a line "T": no other line is one byte long.
	std::size_t trailer = all.starts_with("T\n") ? 0 : all.rfind("\nT\n");
	if (trailer == std::string_view::npos) {
		// A run that ended early: its whole lines are all there is.
		const std::size_t end = all.rfind('\n');
		// The child may have died in the middle of a line, so what follows the last line end is
		// dropped. The counts stay zero and whole() false.
		body_ = end == std::string_view::npos ? std::string_view() : all.substr(0, end + 1);
		return;
	}
	// The search finds the line end before the T, which belongs to the body. In "S\nT\n" it gives
	// 1, moved on to 2: the body is "S\n" and the counts start at 4.
	if (trailer > 0)
		++trailer;
	body_ = all.substr(0, trailer);
	read_trailer(all.substr(trailer + 2));
}

void Transcript::release(std::size_t from, std::size_t to) const
{
	static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	const auto base = reinterpret_cast<std::uintptr_t>(map_);
	// Rounded inwards, so that a page shared with bytes outside the range is kept. With pages of
	// 4096 and the map starting on one, 100 to 10000 lets go of 4096 to 8192.
	const std::uintptr_t start = (base + from + page - 1) / page * page, end = (base + to) / page * page;
	// A read-only private mapping of the file: dropped pages are read from
	// it again when touched.
	if (map_ && to <= body_.size() && end > start)
		madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
}

// Views taken from body() are dead after this.
Transcript::~Transcript()
{
	if (map_)
		munmap(map_, size_);
}

// Stores the counts as it meets them and stops at the first line that does not read; whole_ is set
// only at the Z, so the counts of a broken trailer may be partly filled.
void Transcript::read_trailer(std::string_view trailer)
{
	int events = 0;
	bool counts = false;
	while (!trailer.empty()) {
		const std::size_t end = trailer.find('\n');
		if (end == std::string_view::npos)
			return; // cut short
		std::string_view line = trailer.substr(0, end);
		trailer.remove_prefix(end + 1);
		const char tag = line.empty() ? '\0' : line[0];
		line.remove_prefix(line.empty() ? 0 : 1);
		unsigned long long a = 0, b = 0, c = 0, d = 0, e = 0;
		int n = 0, off = 0;
		// sscanf() needs a terminated string, which a view into the mapping is not.
		const std::string text(line);
		if (tag == 'E' &&
		    std::sscanf(text.c_str(), "%d %llu %llu %llu %llu %d", &n, &a, &b, &c, &d, &off) == 6 && n >= 0 &&
		    n < kEventCount) {
			rows_[static_cast<std::size_t>(n)] =
				Summary::Row{.raised = a, .accepted = b, .admitted = c, .uploaded = d, .off = off != 0};
			++events;
		} else if (tag == 'O' && std::sscanf(text.c_str(), "%llu", &a) == 1) {
			out_of_range_ = a;
		} else if (tag == 'C' && std::sscanf(text.c_str(), "%llu %llu %llu", &a, &b, &e) == 3) {
			log_lines_ = a;
			records_ = b;
			steps_ = e;
			counts = true;
		} else if (tag == 'Z' && line.empty()) {
			whole_ = events == kEventCount && counts;
			return;
		} else {
			return;
		}
	}
}

std::string unescape_log_line(std::string_view escaped)
{
	if (escaped.find('\\') == std::string_view::npos)
		return std::string(escaped);
	std::string out;
	for (std::size_t i = 0; i < escaped.size(); ++i) {
		// Pairs are taken from left to right, so an escaped backslash followed by an n gives a
		// backslash and an n, not a line end. A lone backslash at the very end is kept.
		if (escaped[i] == '\\' && i + 1 < escaped.size()) {
			++i;
			out += escaped[i] == 'n' ? '\n' : escaped[i];
		} else {
			out += escaped[i];
		}
	}
	return out;
}

std::optional<Place> read_step(std::string_view text)
{
	Place at;
	if (take_prefix(&text, "1 "))
		at.from = Place::From::kInput;
	else if (take_prefix(&text, "0 "))
		at.from = Place::From::kWorld;
	else
		return std::nullopt;
	const auto line = take_unsigned(&text);
	// Anything after the number makes the line unreadable.
	if (!line || !text.empty())
		return std::nullopt;
	at.line = static_cast<std::size_t>(*line);
	return at;
}

} // namespace qe::sim::compare
