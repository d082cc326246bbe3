// SPDX-License-Identifier: GPL-2.0-only
// Host kernel log: _printk() turns each message into one LogRecord and hands
// it to the registered sinks.  The log keeps no records itself: each thread
// formats its messages in place into one record of its own, reused, so
// logging allocates nothing once its buffers have grown to the longest
// message.  Threads logging at once do not wait for one another (the
// kernel's log takes no lock a logging CPU waits on either): the sink list
// is held shared for a message, and only adding or removing a sink holds it
// exclusively.
#include <qe_host/log.h>

#include <platform/kernel.h>

#include "format.h"
#include "internal.h"
#include "lock.h"

#include <charconv>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace qe::host {
namespace {

// Held shared across every sink call of a message, exclusively to change
// the list.  Each thread's records reach the sinks in the order it logged
// them; records of different threads may reach a sink at the same time, so
// a sink that keeps them takes a lock of its own.  A sink must not log, add
// or remove a sink, or block.
internal::SharedMutex g_sinks_lock;
std::vector<std::pair<int, LogSinkFn>> g_sinks QE_GUARDED_BY(g_sinks_lock);
int g_next_id QE_GUARDED_BY(g_sinks_lock) = 1;

// The calling thread's message being handed to the sinks; they see it for
// their call only.  Contexts sharing a thread never switch inside a message
// (no scheduling point lies between its formatting and its last sink).
thread_local LogRecord t_record{kLogLevelDefault, 0, {}};
// Where a message is formatted first; a longer one is formatted again into
// the record itself.
thread_local char t_text[1024];

// Formats the message into t_record.text; false (the text undefined) when
// fmt is unusable.
bool format_message(const char *fmt, va_list args)
{
	va_list again;
	va_copy(again, args);
	const int len = internal::format_to(t_text, sizeof t_text, fmt, args);
	bool ok = len >= 0;
	if (ok && static_cast<size_t>(len) < sizeof t_text) {
		t_record.text.assign(t_text, static_cast<size_t>(len));
	} else if (ok) {
		t_record.text.resize(static_cast<size_t>(len));
		internal::format_to(t_record.text.data(), t_record.text.size() + 1, fmt, again);
	}
	va_end(again);
	return ok;
}

// The decimal digits of v into p, at least `width` of them (padded with
// `pad`); yields the end.
char *put_number(char *p, u64 v, int width, char pad)
{
	char digits[24];
	char *const end = digits + sizeof digits;
	const char *first = internal::decimal(v, end);
	for (int n = static_cast<int>(end - first); n < width; ++n)
		*p++ = pad;
	std::memcpy(p, first, static_cast<size_t>(end - first));
	return p + (end - first);
}

} // namespace

int add_log_sink(LogSinkFn sink)
{
	internal::WriterLock guard(g_sinks_lock);
	int id = g_next_id++;
	g_sinks.emplace_back(id, std::move(sink));
	return id;
}

// Unknown ids (a sink dropped by a reset) are ignored.
void remove_log_sink(int id)
{
	internal::WriterLock guard(g_sinks_lock);
	std::erase_if(g_sinks, [id](const auto &entry) { return entry.first == id; });
}

// "%d" of the level and "%5lu.%06lu" of the time, written out by hand: the
// same characters, without a printf per line.
void append_log_line(std::string &out, const LogRecord &record, bool raw)
{
	char head[64]; // "<" int ">" "[" 20 digits "." 6 digits "] "
	char *p = head;
	if (raw) {
		*p++ = '<';
		p = std::to_chars(p, p + 12, record.level).ptr;
		*p++ = '>';
	}
	const u64 ns = static_cast<u64>(record.time_ns);
	*p++ = '[';
	p = put_number(p, ns / 1'000'000'000u, 5, ' ');
	*p++ = '.';
	p = put_number(p, ns % 1'000'000'000u / 1000u, 6, '0');
	*p++ = ']';
	*p++ = ' ';
	std::string_view text = record.text;
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	const size_t at = out.size();
	const size_t head_len = static_cast<size_t>(p - head);
	out.resize(at + head_len + text.size());
	std::memcpy(out.data() + at, head, head_len);
	std::memcpy(out.data() + at + head_len, text.data(), text.size());
}

std::string format_log_line(const LogRecord &record, bool raw)
{
	std::string line;
	append_log_line(line, record, raw);
	return line;
}

namespace internal {

void log_reset(const Options &)
{
	WriterLock guard(g_sinks_lock);
	g_sinks.clear();
}

} // namespace internal

std::vector<std::string> LogCapture::texts() const
{
	std::vector<std::string> texts;
	for (const LogRecord &record : records())
		texts.push_back(record.text);
	return texts;
}

} // namespace qe::host

// A level prefix is KERN_SOH and one digit 0..7; a message without one is
// logged at the default level, its text untouched.  Yields the length of the
// text, prefix excluded.
extern "C" int _printk(const char *fmt, ...) noexcept
{
	qe::host::internal::sched_point();
	int level = qe::host::kLogLevelDefault;
	if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
		level = fmt[1] - '0';
		fmt += 2;
	}

	using namespace qe::host;
	va_list args;
	va_start(args, fmt);
	const bool ok = format_message(fmt, args);
	va_end(args);
	if (!ok)
		return 0;
	t_record.level = level;
	t_record.time_ns = ktime_get();
	internal::ReaderLock guard(g_sinks_lock);
	for (const auto &entry : g_sinks)
		entry.second(t_record);
	return static_cast<int>(t_record.text.size());
}
