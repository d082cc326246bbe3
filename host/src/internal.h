/* SPDX-License-Identifier: GPL-2.0-only */
// Wiring between the host platform's services; not for tests or tools.
#pragma once

#include <qe_host/fault.h>
#include <qe_host/platform.h>

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

namespace qe::host::internal {

// Each service forgets everything it holds, and starts afresh as `options`
// say.  The session's table of services (platform.cpp) calls them at set-up
// and at teardown, in its order.
void sched_reset(const Options &options);
void mem_reset(const Options &options);
void fault_reset(const Options &options);
void chain_reset(const Options &options);
void psy_reset(const Options &options);
void charger_reset(const Options &options);
void battery_reset(const Options &options);
void tevent_reset(const Options &options);
void log_reset(const Options &options);
void clock_reset(const Options &options);

// A scheduling point of seeded exploration (sched.h) for a service call
// that is not a scheduler call itself (a log line, an allocation, a supply
// read); nothing when exploration is off.  The caller holds no lock.
void sched_point();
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
