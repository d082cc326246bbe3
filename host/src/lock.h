/* SPDX-License-Identifier: GPL-2.0-only */
// Locks of the host's services, as capabilities clang's lock analysis
// checks: data declared QE_GUARDED_BY one of these may only be touched with
// it held (-Wthread-safety in clang builds; g++ ignores the annotations).
#pragma once

#include <platform/compiler.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <sys/single_threaded.h>
#include <thread>

namespace qe::host::internal {

// While the process has one thread (glibc's __libc_single_threaded: no
// thread was ever started, as in deterministic mode, whose tasks are
// contexts on the caller's thread) nobody can contend, and a lock is taken
// without an atomic operation: it is only marked held.  Relies on the flag
// being true only while no other thread exists, and on the mark being seen
// by any thread started after it: a thread started while a mark stands
// waits for it to go before it holds the mutex, and a wait converts the
// mark into the real lock first, so the exclusion holds across the change
// to many threads.  Were a second thread to run while the flag says one,
// or skip the wait, both would hold the mutex at once.
class QE_CAPABILITY("mutex") Mutex {
public:
	// The single-threaded mark inline, the real lock out of line: a
	// service call's fast path then needs no registers saved for it.
	void lock() QE_ACQUIRE()
	{
		if (__libc_single_threaded) {
			marked_.store(true, std::memory_order_relaxed);
			return;
		}
		lock_threaded();
	}
	void unlock() QE_RELEASE()
	{
		if (marked_.load(std::memory_order_relaxed)) {
			marked_.store(false, std::memory_order_release);
			return;
		}
		mutex_.unlock();
	}

	// Sleeps on cv with the mutex let go; it is held again on return, which
	// may be spurious (the caller tests its condition in a loop).
	void wait(std::condition_variable &cv) QE_REQUIRES(this)
	{
		if (marked_.load(std::memory_order_relaxed)) {
			mutex_.lock();
			marked_.store(false, std::memory_order_release);
		}
		std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
		cv.wait(held);
		held.release();
	}

private:
	[[gnu::noinline]] void lock_threaded() QE_NO_THREAD_SAFETY_ANALYSIS
	{
		mutex_.lock();
		while (marked_.load(std::memory_order_acquire)) {
			mutex_.unlock();
			std::this_thread::yield();
			mutex_.lock();
		}
	}

	std::mutex mutex_;
	std::atomic<bool> marked_{false}; // held without mutex_, taken while single-threaded
};

// A reader-writer lock: shared for readers, exclusive for writers.
class QE_CAPABILITY("shared mutex") SharedMutex {
public:
	void lock() QE_ACQUIRE() { mutex_.lock(); }
	void unlock() QE_RELEASE() { mutex_.unlock(); }
	void lock_shared() QE_ACQUIRE_SHARED() { mutex_.lock_shared(); }
	void unlock_shared() QE_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
	std::shared_mutex mutex_;
};

// Holds a Mutex, or a SharedMutex exclusively, for its scope.
template <typename M> class QE_SCOPED_CAPABILITY ExclusiveLock {
public:
	explicit ExclusiveLock(M &mutex) QE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
	~ExclusiveLock() QE_RELEASE() { mutex_.unlock(); }
	ExclusiveLock(const ExclusiveLock &) = delete;
	ExclusiveLock &operator=(const ExclusiveLock &) = delete;

private:
	M &mutex_;
};

using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a Mutex for the lock analysis only, in a call that checked it runs
// alone (internal::alone(): one thread, no scheduling point on) and calls
// nothing that could start a thread or switch tasks while it is held: no
// one else can take the mutex meanwhile, so nothing is done to take it.
// A thread started inside such a scope would find the mutex free and run
// beside the holder.  Not for a caller that may hold the mutex already
// (neither is MutexLock).
class QE_SCOPED_CAPABILITY AloneLock {
public:
	explicit AloneLock(Mutex &mutex) QE_ACQUIRE(mutex) { (void)mutex; }
	~AloneLock() QE_RELEASE() {}
	AloneLock(const AloneLock &) = delete;
	AloneLock &operator=(const AloneLock &) = delete;
};

// Holds a SharedMutex shared for its scope.
class QE_SCOPED_CAPABILITY ReaderLock {
public:
	explicit ReaderLock(SharedMutex &mutex) QE_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
	~ReaderLock() QE_RELEASE() { mutex_.unlock_shared(); }
	ReaderLock(const ReaderLock &) = delete;
	ReaderLock &operator=(const ReaderLock &) = delete;

private:
	SharedMutex &mutex_;
};

// A value with a lock of its own, reached only through with(), which holds
// the lock for the call.
template <typename T> class Locked {
public:
	template <typename Fn> auto with(Fn &&fn)
	{
		MutexLock guard(mutex_);
		return fn(value_);
	}
	template <typename Fn> auto with(Fn &&fn) const
	{
		MutexLock guard(mutex_);
		return fn(value_);
	}

private:
	mutable Mutex mutex_;
	T value_ QE_GUARDED_BY(mutex_);
};

} // namespace qe::host::internal
