// SPDX-License-Identifier: GPL-2.0-only
// Virtual monotonic clock behind ktime_get(): set up at the session's start
// time and moved only by clock_set_ns()/clock_advance_ns().
#include <qe_host/clock.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"

#include <atomic>

namespace qe::host {
namespace {

// One atomic nanosecond count backs every clock read, without a lock; the setters change it by
// compare-and-swap, and only clock_reset() may move it back.
std::atomic<ktime_t> g_now{Options{}.start_ns};

} // namespace

ktime_t clock_now_ns()
{
	return g_now.load();
}

void clock_set_ns(ktime_t now_ns)
{
	ktime_t current = g_now.load();
	do {
		// Tested again on each retry, as a failed exchange reloads current: with a target of 150,
		// a clock moved from 100 to 200 meanwhile is refused. An equal time passes.
		if (now_ns <= 0 || now_ns < current) {
			report_misuse("clock_set_ns(%lld): the clock is at %lld and never goes back or to 0",
				      static_cast<long long>(now_ns), static_cast<long long>(current));
			return;
		}
	} while (!g_now.compare_exchange_weak(current, now_ns));
}

void clock_advance_ns(ktime_t delta_ns)
{
	ktime_t current = g_now.load();
	ktime_t next;
	do {
		// The sum is redone from the reloaded current, so racing advances of 5 and 7 from 100 end
		// at 112.
		if (delta_ns < 0 || __builtin_add_overflow(current, delta_ns, &next)) {
			report_misuse("clock_advance_ns(%lld): the clock is at %lld and never goes back or wraps",
				      static_cast<long long>(delta_ns), static_cast<long long>(current));
			return;
		}
	} while (!g_now.compare_exchange_weak(current, next));
}

namespace internal {

void clock_reset(const Options &options)
{
	// Stored unconditionally, so a new session may start earlier than the last one ended.
	g_now.store(options.start_ns);
}

} // namespace internal
} // namespace qe::host

extern "C" ktime_t ktime_get(void) noexcept
{
	return qe::host::g_now.load();
}
