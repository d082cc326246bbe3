/* SPDX-License-Identifier: GPL-2.0-only */
// Host scheduler's task record: what every file of the scheduler knows of a
// task, the scheduler's lock, and the lists of tasks.
//
// Every task (a kernel thread, a preemption helper, or a record made lazily
// for an outside thread such as a test) is a Task.  A task_struct handle
// given to the module is a Task pointer, checked against the live list
// before any use.
#pragma once

#include <platform/kernel.h>
#include <qe_host/platform.h>

#include "lock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qe::host::sched {

// Guards the lists below, every Task's fields marked so, the state of the
// one-CPU modes (deterministic and seeded), and in those modes the host
// fields of every struct mutex, wait_queue_head and wait_queue_entry.  In
// free-running mode those objects have locks of their own (sched_free.h)
// and this one is taken only to create, find, stop or reap a thread.  It
// is never held while module code, a test callback or the log runs.
extern internal::Mutex g_lock;

// The mode in use: written with g_lock held, at a reset only; read without
// it by every call that differs by mode.  Hidden, so that the library's own
// code loads it directly, not through the symbol table.
extern std::atomic<SchedMode> g_mode __attribute__((visibility("hidden")));

inline bool free_running()
{
	return g_mode.load(std::memory_order_relaxed) == SchedMode::kFreeRunning;
}

inline constexpr long kTaskRunning = 0;
inline constexpr long kTaskDead = 0x80; // matches no wake mode

enum class Kind : u8 { kOutside, kKthread, kHelper };

// Where a task stands relative to the CPU token (deterministic mode only).
enum class Run : u8 {
	kIdle,	  // outside task between platform calls
	kOnCpu,	  // holds the token
	kReady,	  // may run, waits for the token
	kBlocked, // waits for something another task must do
	kDead,
};

// What a blocked task waits for; kept for wake-ups and deadlock reports.
enum class Wait : u8 { kNone, kStart, kSleep, kMutex, kStop, kEnter };

// How a task's code runs (sched_thread.cpp); nothing else looks inside.
struct Thread;

struct Task {
	// Made with g_lock held, in the current generation (sched_thread.cpp).
	Task(Kind task_kind, std::string task_name) QE_REQUIRES(g_lock);
	~Task();
	Task(const Task &) = delete;
	Task &operator=(const Task &) = delete;

	const Kind kind;
	const std::string name;
	const u64 generation;
	const u64 id; // unique in the process, in order of creation

	// The one-CPU modes' state of the task.
	long state QE_GUARDED_BY(g_lock) = kTaskRunning; // the kernel's task state, for wake modes
	Run run QE_GUARDED_BY(g_lock) = Run::kIdle;
	Wait wait QE_GUARDED_BY(g_lock) = Wait::kNone;
	bool started QE_GUARDED_BY(g_lock) = false;
	bool should_stop QE_GUARDED_BY(g_lock) = false;
	bool exited QE_GUARDED_BY(g_lock) = false;
	int result QE_GUARDED_BY(g_lock) = 0;
	Task *stopper QE_GUARDED_BY(g_lock) = nullptr;	  // the task waiting for this one to end (any mode)
	Task *mutex_next QE_GUARDED_BY(g_lock) = nullptr; // next waiter of the mutex this one waits for
	// Seeded exploration only (sched_explore.cpp): the task's priority (0:
	// none given yet; higher runs first) and whether it holds a simulated CPU.
	u64 priority QE_GUARDED_BY(g_lock) = 0;
	bool has_cpu QE_GUARDED_BY(g_lock) = false;

	// Free-running mode: the task's own lock, as the kernel's per-task lock
	// that try_to_wake_up() takes, and the state it guards.  A waker takes
	// it after the lock of the wait queue or mutex it wakes from, never the
	// other way round.
	struct Own {
		internal::Mutex lock;
		std::condition_variable cv;    // the task waits on it for a wake-up
		std::condition_variable ended; // its stopper waits on it for `exited`
		long state QE_GUARDED_BY(lock) = kTaskRunning;
		bool started QE_GUARDED_BY(lock) = false;
		bool should_stop QE_GUARDED_BY(lock) = false;
		bool exited QE_GUARDED_BY(lock) = false;
		int result QE_GUARDED_BY(lock) = 0;
		bool asleep QE_GUARDED_BY(lock) = false;      // waits in schedule(), for sched_wait_idle()
		bool mutex_woken QE_GUARDED_BY(lock) = false; // an unlock let it try the mutex again
	} own;

	// The body: set before the task starts, only read after.
	int (*fn)(void *) = nullptr; // a kernel thread's function
	void *data = nullptr;
	std::function<void()> helper_fn; // a helper's callback

	const std::unique_ptr<Thread> thread;
};

// Bumped by each reset; an outside record expires with its generation.
extern u64 g_generation QE_GUARDED_BY(g_lock);
// g_generation, for the free-running calls that find their task without
// g_lock.
extern std::atomic<u64> g_generation_now __attribute__((visibility("hidden")));
// The last task id given (Task::id).
extern u64 g_task_seq QE_GUARDED_BY(g_lock);
// Seeded exploration is on: every platform call of a platform task is a
// scheduling point (Policy::step).  Written at a reset only.
extern bool g_exploring QE_GUARDED_BY(g_lock);
// Kernel threads not yet reaped, and live helpers.
extern std::vector<Task *> g_threads QE_GUARDED_BY(g_lock);
// Outside records of this session (owned).
extern std::vector<Task *> g_outside QE_GUARDED_BY(g_lock);
// Ended helpers, to be reaped by an outside caller on its way out.
extern std::vector<Task *> g_zombies QE_GUARDED_BY(g_lock);

// The live platform task behind a handle, or null.
Task *find_thread(const void *handle) QE_REQUIRES(g_lock);

} // namespace qe::host::sched
