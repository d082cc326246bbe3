// Host scheduler behind mutexes, wait queues and kernel threads.
//
// Free-running mode: every kernel thread is a std::thread running in
// parallel with the others and with outside callers.
//
// Deterministic mode: one simulated CPU.  Exactly one platform thread runs at
// a time.  A thread that wakes another (__wake_up, wake_up_process, the wake
// inside kthread_stop) is suspended and the woken one runs at once until it
// blocks (sleeps on a wait queue, waits for a mutex, waits in kthread_stop)
// or ends; then the most recently suspended thread that can run goes on.  A
// mutex handed to a waiter on unlock makes the waiter runnable without
// suspending the unlocking thread.  An outside caller (a test, a tool) gets
// control back only when every platform thread is asleep.  The same inputs
// therefore give the same interleaving, and the same log, every time.  As
// only one of them runs at a time, platform threads here are user-space
// contexts, each with a stack of its own, run on the thread of the caller
// that hands them the CPU: a handoff costs a switch of stacks, not an
// operating-system context switch, and the process starts no thread.
#pragma once

#include <qe_host/platform.h>

#include <functional>
#include <string>
#include <vector>

namespace qe::host {

SchedMode sched_mode();

// Places where a test can force an interleaving (deterministic mode only).
enum class PreemptPoint : u8 {
	kTeventWrite, // a thread entering cdev_tevent_write()
};

// One-shot: the next time a platform thread reaches `point`, it is
// suspended there and `fn` runs on a fresh platform thread (which may call
// into the module and block, e.g. in mutex_lock) until it ends or blocks;
// then the scheduling rules above resume the suspended thread.
void sched_preempt_at(PreemptPoint point, std::function<void()> fn);

// Called by the host services at each point.
void sched_preemption_point(PreemptPoint point);

// kthread_create_on_node() fails with -ENOMEM after
// fail_next(FaultPoint::kKthreadCreate, n) (fault.h).
// Threads created and not yet reaped by kthread_stop().
size_t kthread_live_count();
std::vector<std::string> kthread_names();

} // namespace qe::host
