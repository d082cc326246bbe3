// Host kernel log: _printk() turns each message into one LogRecord and hands
// it to the registered sinks.  The log keeps no records itself.
#include <qe_host/log.h>

#include <platform/kernel.h>

#include "internal.h"
#include "lock.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace qe::host {
namespace {

// Held across every sink call, so records reach the sinks one at a time and
// in the order logged.  A sink must not log.
internal::Mutex g_log_mutex;
std::vector<std::pair<int, LogSinkFn>> g_sinks QE_GUARDED_BY(g_log_mutex);
int g_next_id QE_GUARDED_BY(g_log_mutex) = 1;

} // namespace

int add_log_sink(LogSinkFn sink)
{
	internal::MutexLock guard(g_log_mutex);
	int id = g_next_id++;
	g_sinks.emplace_back(id, std::move(sink));
	return id;
}

// Unknown ids (a sink dropped by a reset) are ignored.
void remove_log_sink(int id)
{
	internal::MutexLock guard(g_log_mutex);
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

void log_reset(const Options &)
{
	MutexLock guard(g_log_mutex);
	g_sinks.clear();
}

} // namespace internal

struct LogCapture::State : internal::Locked<std::vector<LogRecord>> {};

LogCapture::LogCapture() : state_(new State), id_(0)
{
	State *state = state_;
	id_ = add_log_sink([state](const LogRecord &record) {
		state->with([&record](std::vector<LogRecord> &records) { records.push_back(record); });
	});
}

LogCapture::~LogCapture()
{
	remove_log_sink(id_);
	delete state_;
}

std::vector<LogRecord> LogCapture::records() const
{
	return state_->with([](const std::vector<LogRecord> &records) { return records; });
}

std::vector<std::string> LogCapture::texts() const
{
	return state_->with([](const std::vector<LogRecord> &records) {
		std::vector<std::string> texts;
		texts.reserve(records.size());
		for (const LogRecord &record : records)
			texts.push_back(record.text);
		return texts;
	});
}

void LogCapture::clear()
{
	state_->with([](std::vector<LogRecord> &records) { records.clear(); });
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
	qe::host::internal::MutexLock guard(qe::host::g_log_mutex);
	for (const auto &entry : qe::host::g_sinks)
		entry.second(record);
	return len;
}
