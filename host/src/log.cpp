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
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace qe::host {
namespace {

using internal::FormatPlan;

// Held shared across every sink call of a message, exclusively to change
// the list.  Each thread's records reach the sinks in the order it logged
// them; records of different threads may reach a sink at the same time, so
// a sink that keeps them takes a lock of its own.  A sink must not log, add
// or remove a sink, or block.
//
// The list is a plain array of calls and their contexts, read in order for
// every message; a std::function sink is one more such call, on the
// function it owns (kept where it is when the array grows).
struct Sink {
	LogSinkCall call;
	void *context;
	int id;
	std::unique_ptr<LogSinkFn> owned; // the function of an add_log_sink(LogSinkFn)
};
internal::SharedMutex g_sinks_lock;
std::vector<Sink> g_sinks QE_GUARDED_BY(g_sinks_lock);
int g_next_id QE_GUARDED_BY(g_sinks_lock) = 1;

// What a thread logs with: the record being handed to the sinks and the
// buffer its text lies in (they see it for their call only; contexts
// sharing a thread never switch inside a message, as no scheduling point
// lies between its formatting and its last sink), and a string for a
// message longer than the buffer.  The text is not copied anywhere on the
// log's side: the record's text is a view of the buffer, or of the text a
// plan kept (FormatPlan::kept), which the thread's next message writes
// over, so a sink that kept the view past its call would read another
// message.
struct ThreadLog {
	LogRecord record{kLogLevelDefault, 0, {}};
	char text[1024];
	std::string long_text;
};
thread_local ThreadLog t_log;

// The plans of the formats a thread logged lately, by the format's
// address: a call site's format is a literal, so the few the module logs
// with keep their slots and each is taken apart once.  A slot is used only
// for the very text it was made from (FormatPlan::holds); a text its plan
// cannot take is formatted as before, by format_to().  Apart from
// ThreadLog, whose string is made when the thread first logs: the plans
// are a constant's zero bytes (constinit fails the clang build otherwise),
// not written before their first use, so only the pages of the slots in
// use are ever touched; written at the thread's start, all 44 KiB of them
// would be, six more page faults in each capture's child.
constexpr size_t kPlans = 64;
constinit thread_local FormatPlan t_plans[kPlans];

// Formats the message and points t_log.record.text at it; false (the text
// undefined) when fmt is unusable.  Both writers leave args as they found
// it, so a message too long for the buffer is formatted again from it.
[[gnu::always_inline]] inline bool format_message(const char *fmt, va_list args)
{
	ThreadLog &log = t_log;
	const uintptr_t at = reinterpret_cast<uintptr_t>(fmt);
	FormatPlan &plan = t_plans[(at ^ at >> 6) % kPlans];
	const bool held = plan.holds(fmt);
	if (held) {
		// The same message as the call site's last: its text as it was
		// kept, valid until the thread's next message as the buffer is.
		size_t kept_len;
		if (const char *kept = plan.kept(args, kept_len)) {
			log.record.text = std::string_view(kept, kept_len);
			return true;
		}
	}
	const bool planned = held || plan.make(fmt);
	const int len = planned ? plan.format(log.text, sizeof log.text, args)
				: internal::format_to(log.text, sizeof log.text, fmt, args);
	if (len < 0)
		return false;
	if (static_cast<size_t>(len) < sizeof log.text) [[likely]] {
		log.record.text = std::string_view(log.text, static_cast<size_t>(len));
	} else {
		log.long_text.resize(static_cast<size_t>(len));
		internal::format_to(log.long_text.data(), log.long_text.size() + 1, fmt, args);
		log.record.text = log.long_text;
	}
	return true;
}

void call_sinks(const LogRecord &record)
{
	internal::ReaderLock guard(g_sinks_lock);
	for (const Sink &sink : g_sinks)
		sink.call(sink.context, record);
}

// The list read without its lock, by a caller that runs alone
// (internal::alone()): nothing else runs until it returns, and no sink
// adds or removes one, so nobody can change the list meanwhile.  Were
// another thread able to run, it could change the list while it is read.
void call_sinks_alone(const LogRecord &record) QE_NO_THREAD_SAFETY_ANALYSIS
{
	for (const Sink &sink : g_sinks)
		sink.call(sink.context, record);
}

void call_function(void *function, const LogRecord &record)
{
	(*static_cast<LogSinkFn *>(function))(record);
}

} // namespace

int add_log_sink(LogSinkCall call, void *context)
{
	internal::WriterLock guard(g_sinks_lock);
	int id = g_next_id++;
	g_sinks.push_back(Sink{call, context, id, nullptr});
	return id;
}

int add_log_sink(LogSinkFn sink)
{
	auto owned = std::make_unique<LogSinkFn>(std::move(sink));
	internal::WriterLock guard(g_sinks_lock);
	int id = g_next_id++;
	void *const context = owned.get();
	g_sinks.push_back(Sink{call_function, context, id, std::move(owned)});
	return id;
}

// Unknown ids (a sink dropped by a reset) are ignored.
void remove_log_sink(int id)
{
	internal::WriterLock guard(g_sinks_lock);
	std::erase_if(g_sinks, [id](const Sink &sink) { return sink.id == id; });
}

// "%d" of the level and "%5lu.%06lu" of the time, written out by hand: the
// same characters, without a printf per line.  A thread keeps the last head
// it wrote, keyed by everything it is made of (the time to the nanosecond,
// raw and the level), and the seconds' part of it by the seconds: the
// lines logged at one time, two or more a battery change, then cost a copy
// of the head, and a new time within the same second its six digits.  Any
// part of a key left out would give a line another line's head.
namespace {

struct LogHead {
	ktime_t time_ns = -1;
	int level = -1;
	bool raw = false;
	u8 len = 0;
	u8 seconds_len = 0; // the head up to the seconds' '.'
	u64 seconds = ~u64{0};
	char text[kLogHeadMax]; // "<" int ">" "[" 20 digits "." 6 digits "] "
};
thread_local LogHead t_head;

// The head made anew for a time (or raw, or a level) other than the last.
[[gnu::noinline]] void make_head(LogHead &head, const LogRecord &record, bool raw)
{
	const u64 ns = static_cast<u64>(record.time_ns);
	const u64 seconds = ns / 1'000'000'000u;
	if (seconds != head.seconds || raw != head.raw || (raw && record.level != head.level)) {
		char *p = head.text;
		if (raw) {
			*p++ = '<';
			p = std::to_chars(p, p + 12, record.level).ptr;
			*p++ = '>';
		}
		*p++ = '[';
		// At least five places, spaces before: the digits end 32 bytes
		// into the array, at most 11 of them (a u64 of nanoseconds is
		// under 2^64 / 10^9 seconds), so one block of 16 from the first
		// lies inside it and in the head's room, and holds them all.
		char digits[48];
		char *const last = digits + 32;
		const char *first = seconds <= 0xffffffffu ? internal::decimal32(static_cast<unsigned>(seconds), last)
							   : internal::decimal(seconds, last);
		const size_t n = static_cast<size_t>(last - first);
		std::memcpy(p, "    ", 4);
		if (n < 5)
			p += 5 - n;
		std::memcpy(p, first, 16);
		p += n;
		*p++ = '.';
		head.seconds_len = static_cast<u8>(p - head.text);
		head.seconds = seconds;
	}
	static constexpr char kPairs[] =
		"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
		"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
		"8081828384858687888990919293949596979899";
	const unsigned us = static_cast<unsigned>(ns - seconds * 1'000'000'000u) / 1000u;
	char *p = head.text + head.seconds_len;
	std::memcpy(p, kPairs + us / 10000u * 2, 2);
	std::memcpy(p + 2, kPairs + us / 100u % 100u * 2, 2);
	std::memcpy(p + 4, kPairs + us % 100u * 2, 2);
	p[6] = ']';
	p[7] = ' ';
	head.len = static_cast<u8>(head.seconds_len + 8);
	head.time_ns = record.time_ns;
	head.level = record.level;
	head.raw = raw;
}

} // namespace

char *put_log_line(char *to, const LogRecord &record, bool raw)
{
	LogHead &head = t_head;
	if (record.time_ns != head.time_ns || raw != head.raw || (raw && record.level != head.level)) [[unlikely]]
		make_head(head, record, raw);
	std::memcpy(to, head.text, kLogHeadMax);
	to += head.len;
	size_t n = record.text.size();
	if (n && record.text[n - 1] == '\n')
		--n;
	std::memcpy(to, record.text.data(), n);
	return to + n;
}

void append_log_line(std::string &out, const LogRecord &record, bool raw)
{
	const size_t at = out.size();
	out.resize(at + kLogHeadMax + record.text.size());
	out.resize(static_cast<size_t>(put_log_line(out.data() + at, record, raw) - out.data()));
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

LogCapture::LogCapture()
    : id_(add_log_sink(
	      [](void *context, const LogRecord &record) {
		      auto *capture = static_cast<LogCapture *>(context);
		      std::lock_guard<std::mutex> guard(capture->mutex_);
		      capture->records_.push_back(
			      KeptLogRecord{record.level, record.time_ns, std::string(record.text)});
	      },
	      this))
{
}

std::vector<KeptLogRecord> LogCapture::records() const
{
	std::lock_guard<std::mutex> guard(mutex_);
	return records_;
}

void LogCapture::clear()
{
	std::lock_guard<std::mutex> guard(mutex_);
	records_.clear();
}

std::vector<std::string> LogCapture::texts() const
{
	std::vector<std::string> texts;
	for (const KeptLogRecord &record : records())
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
	LogRecord &record = t_log.record;
	record.level = level;
	record.time_ns = ktime_get();
	if (internal::alone())
		call_sinks_alone(record);
	else
		call_sinks(record);
	return static_cast<int>(record.text.size());
}
