// SPDX-License-Identifier: GPL-2.0-only
// Free-running mode (sched_free.h): the word lock of the kernel objects, a
// task's sleep and wake-up under its own lock, a kernel thread's life and
// stop, and the wait for every kernel thread to sleep.
#include "sched_free.h"

#include "sched_thread.h"

#include <algorithm>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qe::host::sched {
namespace {

void futex(u32 *word, int op, u32 value)
{
	syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

// sched_wait_idle()'s waiters: a task that starts to sleep or ends tells
// them only while one waits, so a sleep costs no global lock otherwise.
// The count and a sleeper's `asleep` are set in opposite orders to what
// each then reads (seq_cst), so either the waiter sees the sleep or the
// sleeper sees the waiter.
internal::Mutex g_idle_lock;
std::condition_variable g_slept;
std::atomic<unsigned> g_idle_waiters{0};

void idle_changed() QE_EXCLUDES(g_idle_lock)
{
	if (g_idle_waiters.load() == 0)
		return;
	internal::MutexLock guard(g_idle_lock);
	g_slept.notify_all();
}

} // namespace

WordLock::WordLock(u32 &word) : word_(word)
{
	u32 c = 0;
	if (__atomic_compare_exchange_n(&word_, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return;
	if (c != 2)
		c = __atomic_exchange_n(&word_, 2, __ATOMIC_ACQUIRE);
	while (c != 0) {
		futex(&word_, FUTEX_WAIT_PRIVATE, 2);
		c = __atomic_exchange_n(&word_, 2, __ATOMIC_ACQUIRE);
	}
}

WordLock::~WordLock()
{
	if (__atomic_fetch_sub(&word_, 1, __ATOMIC_RELEASE) != 1) {
		__atomic_store_n(&word_, 0, __ATOMIC_RELEASE);
		futex(&word_, FUTEX_WAKE_PRIVATE, 1);
	}
}

Task *free_self()
{
	if (Task *t = current_task(g_generation_now.load(std::memory_order_relaxed)))
		return t;
	internal::MutexLock guard(g_lock);
	return self_locked();
}

bool free_wake(Task *t, unsigned mode)
{
	internal::MutexLock own(t->own.lock);
	if (!(t->own.state & static_cast<long>(mode)))
		return false;
	t->own.state = kTaskRunning;
	if (t->kind == Kind::kKthread)
		t->own.started = true;
	t->own.cv.notify_one();
	return true;
}

void free_set_state(Task *self, long state)
{
	internal::MutexLock own(self->own.lock);
	self->own.state = state;
}

void free_schedule(Task *self)
{
	{
		internal::MutexLock own(self->own.lock);
		if (self->own.state == kTaskRunning)
			return;
		self->own.asleep = true;
	}
	idle_changed();
	internal::MutexLock own(self->own.lock);
	while (self->own.state != kTaskRunning)
		self->own.lock.wait(self->own.cv);
	self->own.asleep = false;
}

void free_mutex_wait(Task *self)
{
	internal::MutexLock own(self->own.lock);
	while (!self->own.mutex_woken)
		self->own.lock.wait(self->own.cv);
	self->own.mutex_woken = false;
}

void free_mutex_woken(Task *t)
{
	internal::MutexLock own(t->own.lock);
	t->own.mutex_woken = true;
	t->own.cv.notify_one();
}

void free_task_main(Task *t)
{
	set_current_task(t);
	bool stopped;
	{
		internal::MutexLock own(t->own.lock);
		while (!t->own.started)
			t->own.lock.wait(t->own.cv);
		stopped = t->own.should_stop;
	}
	// A kernel thread stopped before it first ran never runs its body, as
	// in the kernel.
	const int result = stopped ? -EINTR : t->fn(t->data);
	{
		internal::MutexLock own(t->own.lock);
		t->own.exited = true;
		t->own.result = result;
		t->own.state = kTaskDead;
		t->own.ended.notify_all();
	}
	idle_changed(); // an ended thread is idle too
}

int free_stop(Task *t)
{
	{
		internal::MutexLock own(t->own.lock);
		t->own.should_stop = true;
	}
	free_wake(t, TASK_NORMAL);
	int result;
	{
		internal::MutexLock own(t->own.lock);
		while (!t->own.exited)
			t->own.lock.wait(t->own.ended);
		result = t->own.result;
	}
	{
		internal::MutexLock guard(g_lock);
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
	}
	reap(t);
	return result;
}

void free_wait_idle()
{
	const auto idle = []() QE_EXCLUDES(g_lock) {
		internal::MutexLock guard(g_lock);
		for (Task *t : g_threads) {
			if (t->kind != Kind::kKthread)
				continue;
			internal::MutexLock own(t->own.lock);
			if (t->own.started && !t->own.exited && !(t->own.asleep && t->own.state != kTaskRunning))
				return false;
		}
		return true;
	};
	internal::MutexLock guard(g_idle_lock);
	g_idle_waiters.fetch_add(1);
	while (!idle())
		g_idle_lock.wait(g_slept);
	g_idle_waiters.fetch_sub(1);
}

bool start_task(Task *t)
{
	return free_running() ? start_os_thread(t, free_task_main) : start_context(t);
}

} // namespace qe::host::sched
