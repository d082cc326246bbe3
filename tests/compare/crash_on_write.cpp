// SPDX-License-Identifier: GPL-2.0-only
// The crashing variant's event service (tests/compare/CMakeLists.txt): its
// record write traps, so the module dies at its first upload, as a build
// with a fault there would.  Linked into that variant's module object alone,
// where the module's call binds to it before the platform's.
#include <platform/event_service.h>

extern "C" int cdev_tevent_write(struct tevent *) noexcept
{
	__builtin_trap();
}
