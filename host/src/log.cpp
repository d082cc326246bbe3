// Host kernel log: _printk() turns each message into one LogRecord and hands
// it to the registered sinks.  The log keeps no records itself.
#include <qe_host/log.h>

#include <platform/kernel.h>

#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace qe::host {
namespace {

// Guards g_sinks and g_next_id; held across every sink call, so records
// reach the sinks one at a time and in the order logged.  A sink must not
// log.
std::mutex g_log_mutex;
std::vector<std::pair<int, LogSinkFn>> g_sinks;
int g_next_id = 1;

} // namespace

int add_log_sink(LogSinkFn sink)
{
	std::lock_guard<std::mutex> guard(g_log_mutex);
	int id = g_next_id++;
	g_sinks.emplace_back(id, std::move(sink));
	return id;
}

// Unknown ids (a sink dropped by a reset) are ignored.
void remove_log_sink(int id)
{
	std::lock_guard<std::mutex> guard(g_log_mutex);
	std::erase_if(g_sinks, [id](const auto &entry) { return entry.first == id; });
}

std::string format_log_line(const LogRecord &record, bool raw)
{
	const u64 ns = static_cast<u64>(record.time_ns);
	char stamp[64];
	std::snprintf(stamp, sizeof stamp, "[%5lu.%06lu] ", static_cast<unsigned long>(ns / 1'000'000'000u),
		      static_cast<unsigned long>(ns % 1'000'000'000u / 1000u));
	std::string line;
	if (raw)
		line = "<" + std::to_string(record.level) + ">";
	line += stamp;
	std::string_view text = record.text;
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	line += text;
	return line;
}

namespace internal {

void log_reset()
{
	std::lock_guard<std::mutex> guard(g_log_mutex);
	g_sinks.clear();
}

} // namespace internal

struct LogCapture::State {
	mutable std::mutex mutex; // guards records
	std::vector<LogRecord> records;
};

LogCapture::LogCapture() : state_(new State), id_(0)
{
	State *state = state_;
	id_ = add_log_sink([state](const LogRecord &record) {
		std::lock_guard<std::mutex> guard(state->mutex);
		state->records.push_back(record);
	});
}

LogCapture::~LogCapture()
{
	remove_log_sink(id_);
	delete state_;
}

std::vector<LogRecord> LogCapture::records() const
{
	std::lock_guard<std::mutex> guard(state_->mutex);
	return state_->records;
}

std::vector<std::string> LogCapture::texts() const
{
	std::lock_guard<std::mutex> guard(state_->mutex);
	std::vector<std::string> texts;
	texts.reserve(state_->records.size());
	for (const LogRecord &record : state_->records)
		texts.push_back(record.text);
	return texts;
}

void LogCapture::clear()
{
	std::lock_guard<std::mutex> guard(state_->mutex);
	state_->records.clear();
}

} // namespace qe::host

// A level prefix is KERN_SOH and one digit 0..7; a message without one is
// logged at the default level, its text untouched.  Yields the length of the
// text, prefix excluded.
extern "C" int _printk(const char *fmt, ...) noexcept
{
	int level = qe::host::kLogLevelDefault;
	if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
		level = fmt[1] - '0';
		fmt += 2;
	}

	va_list args;
	va_start(args, fmt);
	std::optional<std::string> text = qe::host::internal::vformat(fmt, args);
	va_end(args);
	if (!text)
		return 0;
	const int len = static_cast<int>(text->size());

	qe::host::LogRecord record{level, ktime_get(), std::move(*text)};
	std::lock_guard<std::mutex> guard(qe::host::g_log_mutex);
	for (const auto &entry : qe::host::g_sinks)
		entry.second(record);
	return len;
}
