// SPDX-License-Identifier: GPL-2.0-only
// Fault points: a count per point of the calls still to fail, taken by the
// service at that point (internal::fault_hit) on each call.
#include <qe_host/fault.h>

#include "internal.h"
#include "lock.h"

#include <cstddef>

namespace qe::host {
namespace {

constexpr size_t kPoints = static_cast<size_t>(FaultPoint::kTeventAlloc) + 1;

internal::Mutex g_fault_mutex;
unsigned g_pending[kPoints] QE_GUARDED_BY(g_fault_mutex) = {};

} // namespace

void fail_next(FaultPoint point, unsigned n)
{
	internal::MutexLock guard(g_fault_mutex);
	g_pending[static_cast<size_t>(point)] = n;
}

unsigned fail_pending(FaultPoint point)
{
	internal::MutexLock guard(g_fault_mutex);
	return g_pending[static_cast<size_t>(point)];
}

namespace internal {

bool fault_hit(FaultPoint point)
{
	MutexLock guard(g_fault_mutex);
	unsigned &pending = g_pending[static_cast<size_t>(point)];
	if (pending == 0)
		return false;
	if (pending != kFailAlways)
		--pending;
	return true;
}

void fault_reset(const Options &)
{
	MutexLock guard(g_fault_mutex);
	for (unsigned &pending : g_pending)
		pending = 0;
}

} // namespace internal
} // namespace qe::host
