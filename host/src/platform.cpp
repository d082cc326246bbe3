// Host platform session: set-up and teardown of every service, the leak
// report, and the misuse log.
#include <qe_host/platform.h>

#include <qe_host/chain.h>
#include <qe_host/event_service.h>
#include <qe_host/memory.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>

#include "internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qe::host {
namespace {

std::atomic<bool> g_set_up{false};

// Misuse reports since set-up; g_misuse_mutex guards g_misuse.
std::mutex g_misuse_mutex;
std::vector<std::string> g_misuse;

[[noreturn]] void abort_misuse(const char *what)
{
	std::fprintf(stderr, "qe-host: misuse: %s\n", what);
	std::abort();
}

void forget_misuse()
{
	std::lock_guard<std::mutex> guard(g_misuse_mutex);
	g_misuse.clear();
}

} // namespace

void report_misuse(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = internal::vformat(fmt, args).value_or(std::string("(unformattable: ") + fmt + ")");
	va_end(args);
	std::lock_guard<std::mutex> guard(g_misuse_mutex);
	std::fprintf(stderr, "qe-host: misuse: %s\n", text.c_str());
	g_misuse.push_back(std::move(text));
}

void setup(const Options &options)
{
	if (g_set_up.exchange(true))
		abort_misuse("setup() while a session is already set up");
	if (options.start_ns <= 0)
		abort_misuse("setup() with a start time of 0 or below");
	forget_misuse();
	internal::log_reset();
	internal::clock_reset(options.start_ns);
	internal::mem_reset();
	internal::sched_reset(options.mode);
	internal::chain_reset();
	internal::psy_reset();
	internal::charger_reset();
	internal::battery_reset();
	internal::tevent_reset();
}

void teardown()
{
	if (!g_set_up.load())
		abort_misuse("teardown() without a session set up");
	// Leftover threads are stopped first, so none of them is still inside a
	// service while that service drops its state.
	internal::sched_reset(SchedMode::kDeterministic);
	internal::chain_reset();
	internal::psy_reset();
	internal::charger_reset();
	internal::battery_reset();
	internal::tevent_reset();
	internal::mem_reset();
	internal::log_reset();
	internal::clock_reset(Options{}.start_ns);
	forget_misuse();
	g_set_up.store(false);
}

bool is_set_up()
{
	return g_set_up.load();
}

Leaks leaks()
{
	Leaks result;
	result.threads = kthread_live_count();
	result.allocations = mem_live_blocks();
	result.chain_subscribers = chain_subscriber_count();
	result.psy_subscribers = psy_subscriber_count();
	result.psy_references = psy_references();
	result.tevent_records = tevent_live_records();
	std::lock_guard<std::mutex> guard(g_misuse_mutex);
	result.misuse = g_misuse;
	return result;
}

bool Leaks::clean() const
{
	return threads == 0 && allocations == 0 && chain_subscribers == 0 && psy_subscribers == 0 &&
	       psy_references == 0 && tevent_records == 0 && misuse.empty();
}

std::string Leaks::describe() const
{
	if (clean())
		return "clean";
	std::string text;
	auto count = [&text](const char *what, size_t n) {
		if (n == 0)
			return;
		if (!text.empty())
			text += ", ";
		text += what;
		text += ": ";
		text += std::to_string(n);
	};
	count("threads", threads);
	count("allocations", allocations);
	count("chain subscribers", chain_subscribers);
	count("power-supply subscribers", psy_subscribers);
	count("power-supply references", psy_references);
	count("event records", tevent_records);
	for (const std::string &m : misuse) {
		if (!text.empty())
			text += "; ";
		text += "misuse: " + m;
	}
	return text;
}

} // namespace qe::host

namespace qe::host::internal {

std::optional<std::string> vformat(const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	const int len = std::vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	if (len < 0)
		return std::nullopt;
	std::string text(static_cast<size_t>(len), '\0');
	std::vsnprintf(text.data(), text.size() + 1, fmt, args);
	return text;
}

} // namespace qe::host::internal
