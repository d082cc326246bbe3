/* SPDX-License-Identifier: GPL-2.0-only */
// Host kernel log: every _printk() becomes one record, handed to the
// registered sinks in the order logged.  Nothing is kept by the log itself,
// so memory stays flat however long a run is.
#pragma once

#include <platform/types.h>
#include <qe_host/capture.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {

inline constexpr int kLogLevelErr = 3;
inline constexpr int kLogLevelInfo = 6;
inline constexpr int kLogLevelDefault = 4; // a message without a level prefix

struct LogRecord {
	int level;
	ktime_t time_ns; // virtual clock when the message was logged
	// As the module wrote it: line end, trailing spaces kept.  For a record
	// the log hands its sinks, the text lies in the logging thread's own
	// buffer and holds only until the last sink returns (the thread's next
	// message is written over it): a sink that keeps it keeps a copy.
	std::string_view text;
};

using LogSinkFn = std::function<void(const LogRecord &)>;
// A sink as a plain call and what it is called with, for a sink on the
// path of every message (the simulator's outputs): no wrapper between the
// log and it.
using LogSinkCall = void (*)(void *context, const LogRecord &record);

// Sinks are called under the log's lock, one record at a time; the record
// is theirs for the call only (a sink that keeps it keeps a copy).
int add_log_sink(LogSinkFn sink);
int add_log_sink(LogSinkCall call, void *context);
void remove_log_sink(int id);

// "[%5lu.%06lu] " + text without its final line end; with raw, "<L>" first.
std::string format_log_line(const LogRecord &record, bool raw);
// The most a line's head takes: "<" int ">" "[" 20 digits "." 6 digits "] ".
inline constexpr size_t kLogHeadMax = 48;
// The same line written at `to`, which has room for kLogHeadMax bytes and
// the text; yields its end.
char *put_log_line(char *to, const LogRecord &record, bool raw);
// The same line appended to out: a sink that keeps one string for its lines
// formats each without allocating.
void append_log_line(std::string &out, const LogRecord &record, bool raw);

// A record kept past its sink call: its text copied.
struct KeptLogRecord {
	int level;
	ktime_t time_ns;
	std::string text;
};

// Collects records for a test while it lives.
class LogCapture {
public:
	LogCapture();
	~LogCapture() { remove_log_sink(id_); }
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	std::vector<KeptLogRecord> records() const;
	std::vector<std::string> texts() const; // text of each record, in order
	void clear();

private:
	mutable std::mutex mutex_;
	std::vector<KeptLogRecord> records_;
	const int id_; // last: subscribed once the rest is ready
};

} // namespace qe::host
