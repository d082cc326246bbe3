/* SPDX-License-Identifier: GPL-2.0-only */
// A sleeping reader-writer lock for the host's own services (the charger
// chain), as the kernel's rw_semaphore: held across callbacks into the
// module, which may sleep meanwhile.
//
// Free-running mode: an operating-system reader-writer lock.  Deterministic
// mode: waiters block through the scheduler, so a task that waits for it
// gives the CPU away instead of stopping the one operating-system thread
// every context runs on; a writer waiting keeps new readers out.
#pragma once

#include "lock.h"
#include "sched_task.h"

#include <vector>

namespace qe::host::internal {

class QE_CAPABILITY("rw semaphore") Rwsem {
public:
	void lock() QE_ACQUIRE();
	void unlock() QE_RELEASE();
	void lock_shared() QE_ACQUIRE_SHARED();
	void unlock_shared() QE_RELEASE_SHARED();

private:
	// Whether this hold went to the operating-system lock, decided when it
	// was taken (the mode changes only at a reset, with nothing held).
	static bool scheduled();

	SharedMutex os_;
	int readers_ QE_GUARDED_BY(sched::g_lock) = 0;
	bool writer_ QE_GUARDED_BY(sched::g_lock) = false;
	int writers_waiting_ QE_GUARDED_BY(sched::g_lock) = 0;
	std::vector<sched::Task *> waiters_ QE_GUARDED_BY(sched::g_lock);
};

// Holds an Rwsem shared, or exclusively, for its scope.
class QE_SCOPED_CAPABILITY RwsemReader {
public:
	explicit RwsemReader(Rwsem &sem) QE_ACQUIRE_SHARED(sem) : sem_(sem) { sem_.lock_shared(); }
	~RwsemReader() QE_RELEASE() { sem_.unlock_shared(); }
	RwsemReader(const RwsemReader &) = delete;
	RwsemReader &operator=(const RwsemReader &) = delete;

private:
	Rwsem &sem_;
};

using RwsemWriter = ExclusiveLock<Rwsem>;

} // namespace qe::host::internal
