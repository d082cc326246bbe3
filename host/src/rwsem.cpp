// SPDX-License-Identifier: GPL-2.0-only
// The host's sleeping reader-writer lock (rwsem.h).
#include "rwsem.h"

#include <qe_host/sched.h>

#include "sched_call.h"

#include <algorithm>

namespace qe::host::internal {

using sched::Ctx;
using sched::Task;

bool Rwsem::scheduled()
{
	return sched_mode() == SchedMode::kDeterministic;
}

namespace {

// Everyone waiting looks again at what it waits for.
void wake_all(std::vector<Task *> &waiters) QE_REQUIRES(sched::g_lock)
{
	for (Task *t : waiters)
		sched::make_ready(t);
}

} // namespace

QE_NO_THREAD_SAFETY_ANALYSIS void Rwsem::lock_shared()
{
	if (!scheduled()) {
		os_.lock_shared();
		return;
	}
	Ctx ctx;
	Task *self = ctx.self();
	// A waiting writer also holds back new readers, so a task that already holds the lock shared
	// must not take it again: both would wait forever.
	if (writer_ || writers_waiting_) {
		waiters_.push_back(self);
		ctx.block_until(sched::Wait::kMutex,
				[this]() QE_REQUIRES(sched::g_lock) { return !writer_ && !writers_waiting_; });
		// Waking leaves the entry in place, so a task that blocks again can still be found; it
		// removes itself once its condition holds.
		std::erase(waiters_, self);
	}
	readers_++;
}

QE_NO_THREAD_SAFETY_ANALYSIS void Rwsem::unlock_shared()
{
	if (!scheduled()) {
		os_.unlock_shared();
		return;
	}
	Ctx ctx;
	// Going from 2 readers to 1 wakes nobody, as a writer needs 0.
	if (--readers_ == 0)
		wake_all(waiters_);
}

QE_NO_THREAD_SAFETY_ANALYSIS void Rwsem::lock()
{
	if (!scheduled()) {
		os_.lock();
		return;
	}
	Ctx ctx;
	Task *self = ctx.self();
	if (writer_ || readers_) {
		waiters_.push_back(self);
		writers_waiting_++;
		ctx.block_until(sched::Wait::kMutex,
				[this]() QE_REQUIRES(sched::g_lock) { return !writer_ && !readers_; });
		// g_lock stays held until writer_ is set, so no reader slips in between.
		writers_waiting_--;
		std::erase(waiters_, self);
	}
	writer_ = true;
}

QE_NO_THREAD_SAFETY_ANALYSIS void Rwsem::unlock()
{
	if (!scheduled()) {
		os_.unlock();
		return;
	}
	Ctx ctx;
	writer_ = false;
	// Readers woken while another writer waits block again, and that writer's unlock wakes them.
	wake_all(waiters_);
}

} // namespace qe::host::internal
