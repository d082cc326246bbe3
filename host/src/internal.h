/* SPDX-License-Identifier: GPL-2.0-only */
// Wiring between the host platform's services; not for tests or tools.
#pragma once

#include <qe_host/fault.h>
#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include <atomic>
#include <cstdarg>
#include <optional>
#include <string>
#include <sys/single_threaded.h>
#include <vector>

namespace qe::host::internal {

// Each service forgets everything it holds, and starts afresh as `options`
// say.  The session's table of services (platform.cpp) calls them at set-up
// and at teardown, in its order.
void sched_reset(const Options &options);
// The mutexes' observer and names (mutex.cpp); part of sched_reset().
void mutex_reset();
void mem_reset(const Options &options);
void fault_reset(const Options &options);
void chain_reset(const Options &options);
void psy_reset(const Options &options);
void charger_reset(const Options &options);
void battery_reset(const Options &options);
void tevent_reset(const Options &options);
void log_reset(const Options &options);
void clock_reset(const Options &options);

// The scheduling points' switches in one word, read without a lock so
// that a point costs one load when they are off: kPointsExploring while
// seeded exploration is on, kPointsCounting while a counted preemption is
// armed (sched_preempt_at_call()), and kPointsArmedOne more for each
// preemption point armed (sched_preempt_at()).  Written by the scheduler
// with its lock held.  Hidden, as the rest of the points' wiring: the
// library reaches it directly, nothing outside reaches it at all.
inline constexpr unsigned kPointsExploring = 1;
inline constexpr unsigned kPointsCounting = 2;
inline constexpr unsigned kPointsArmedOne = 4;
[[gnu::visibility("hidden")]] extern std::atomic<unsigned> g_points;
// The scheduling point itself, while exploring or counting (cold: laid out
// away from the services' fast paths).
[[gnu::visibility("hidden"), gnu::cold]] void sched_point_slow();
// A platform call counted towards an armed sched_preempt_at_call().
[[gnu::visibility("hidden"), gnu::cold]] void sched_call_counted();
// The exploring step alone: a point inside a call, which counts once.
[[gnu::visibility("hidden"), gnu::cold]] void sched_point_exploring();

// A scheduling point of seeded exploration (sched.h) for a service call
// that is not a scheduler call itself (a log line, an allocation, a supply
// read), and a platform call counted by sched_preempt_at_call(); nothing
// when neither is on.  The caller holds no lock.
inline void sched_point()
{
	if (g_points.load(std::memory_order_relaxed) & (kPointsExploring | kPointsCounting))
		sched_point_slow();
}

// A platform call that is a scheduling point of its own while exploring (a
// mutex operation) or none (a reference put), counted only.
inline void call_point()
{
	if (g_points.load(std::memory_order_relaxed) & kPointsCounting)
		sched_call_counted();
}

// Neither exploration nor a preemption point is on: every sched_point()
// and preemption_point() is then nothing.
inline bool points_quiet()
{
	return g_points.load(std::memory_order_relaxed) == 0;
}

// Nothing else runs until the caller returns, unless it calls out: the
// process has one thread (glibc's __libc_single_threaded) and no
// scheduling point is on, so no other task is switched to either.  A
// service's common call then reads its tables without taking its lock
// (AloneLock, lock.h).  Relies on the C library clearing the flag before a
// second thread runs, and on such a call calling nothing (no observer, no
// scheduling point) that could start one or switch tasks: a thread that
// started meanwhile would take the lock the caller skipped, and the two
// would change the same references and tables at once.  Asked again at
// every call, never remembered.
inline bool alone()
{
	return points_quiet() && __libc_single_threaded;
}

// sched_preemption_point(point) as the services call it: with nothing
// armed, only a scheduling point.
inline void preemption_point(PreemptPoint point)
{
	const unsigned points = g_points.load(std::memory_order_relaxed);
	if (points >= kPointsArmedOne)
		sched_preemption_point(point);
	else if (points & kPointsExploring)
		sched_point_exploring();
}

// Kernel threads not yet reaped (helpers and spawned callers left out).
size_t sched_kernel_threads();

// True when this call at `point` is to fail (fault.h); uses up one of the
// pending failures.
bool fault_hit(FaultPoint point);

// The misuse log (misuse.cpp): every report since it was last forgotten.
std::vector<std::string> misuse_seen();
void misuse_forget();

// printf-style formatting of any length; nullopt when fmt is unusable.
std::optional<std::string> vformat(const char *fmt, va_list args);

} // namespace qe::host::internal
