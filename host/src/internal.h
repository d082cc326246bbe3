// Wiring between the host platform's services; not for tests or tools.
#pragma once

#include <qe_host/platform.h>

#include <cstdarg>
#include <optional>
#include <string>

namespace qe::host::internal {

// Each service forgets everything it holds.  setup() calls them before the
// session starts and teardown() after it ends.
void log_reset();
void clock_reset(ktime_t start_ns);
void mem_reset();
void sched_reset(SchedMode mode);
void chain_reset();
void psy_reset();
void charger_reset();
void battery_reset();
void tevent_reset();

// printf-style formatting of any length; nullopt when fmt is unusable.
std::optional<std::string> vformat(const char *fmt, va_list args);

} // namespace qe::host::internal
