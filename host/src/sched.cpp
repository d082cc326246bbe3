// Host scheduler: sleeping mutexes, wait queues and kernel threads on
// std::thread, in the free-running and the deterministic mode (sched.h).
//
// Every task (a kernel thread, a preemption helper, or a record made lazily
// for an outside thread such as a test) is a Task; the calling thread finds
// its own through a thread_local pointer.  A task_struct handle given to the
// module is a Task pointer, checked against the live list before any use.
//
// Deterministic mode keeps a CPU token, g_current: only the task holding it
// runs platform code.  A task gives the token away when it blocks, ends or
// wakes another; the next holder is the top of the stack of ready platform
// tasks, and an outside task only when that stack is empty.  Outside tasks
// take the token when they enter a platform call and, before they return to
// their caller, let every ready platform task run until it blocks.
#include <platform/kernel.h>
#include <qe_host/sched.h>

#include "internal.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qe::host {
namespace {

constexpr u32 kMutexMagic = 0x6d757478u;     // set by __mutex_init
constexpr u32 kWaitHeadMagic = 0x77716864u;  // set by __init_waitqueue_head
constexpr u32 kWaitEntryMagic = 0x77716e74u; // set by init_wait_entry
constexpr unsigned kWqFlagExclusive = 0x01;
constexpr long kTaskRunning = 0;
constexpr long kTaskDead = 0x80; // matches no wake mode

enum class Kind : u8 { kOutside, kKthread, kHelper };

// Where a task stands relative to the CPU token (deterministic mode only).
enum class Run : u8 {
	kIdle,    // outside task between platform calls
	kOnCpu,   // holds the token
	kReady,   // may run, waits for the token
	kBlocked, // waits for something another task must do
	kDead,
};

// What a blocked task waits for; kept for wake-ups and deadlock reports.
enum class Wait : u8 { kNone, kStart, kSleep, kMutex, kStop, kEnter };

const char *wait_text(Wait w)
{
	switch (w) {
	case Wait::kNone:
		return "running";
	case Wait::kStart:
		return "not started";
	case Wait::kSleep:
		return "asleep in schedule()";
	case Wait::kMutex:
		return "waiting for a mutex";
	case Wait::kStop:
		return "waiting in kthread_stop()";
	case Wait::kEnter:
		return "waiting for the CPU";
	}
	return "?";
}

struct Task {
	Kind kind = Kind::kOutside;
	std::string name;
	u64 generation = 0;
	long state = kTaskRunning; // the kernel's task state, for wake modes
	Run run = Run::kIdle;
	Wait wait = Wait::kNone;
	bool started = false;
	bool should_stop = false;
	bool exited = false;
	int result = 0;
	int (*fn)(void *) = nullptr;
	void *data = nullptr;
	std::function<void()> helper_fn;
	Task *stopper = nullptr;    // the task waiting for this one to end
	Task *mutex_next = nullptr; // next waiter of the mutex this one waits for
	std::condition_variable cv; // this task waits on it, others notify it
	std::thread thread;         // platform tasks; joined by whoever reaps them
};

// g_lock guards everything below, every Task's fields except `thread` (set
// before the task is published, joined after it is unpublished), and the
// host fields of every struct mutex, wait_queue_head and wait_queue_entry.
// It is never held while module code, a test callback or the log runs.
std::mutex g_lock;
SchedMode g_mode = SchedMode::kDeterministic;
u64 g_generation = 1;          // bumped by each reset; outside records expire
std::vector<Task *> g_threads; // kernel threads not yet reaped, live helpers
std::vector<Task *> g_outside; // outside records of this session (owned)
std::vector<Task *> g_zombies; // ended helpers, to be joined
Task *g_current = nullptr;     // deterministic: the token holder
std::vector<Task *> g_ready;   // deterministic: ready platform tasks, top last
std::deque<Task *> g_ready_outside;
unsigned g_fail_create = 0;
std::function<void()> g_preempt[1]; // armed callbacks, by PreemptPoint
unsigned g_helper_seq = 0;

// The calling thread's task; an outside record is valid only in the
// generation it was made in (a reset frees it).
thread_local Task *t_self = nullptr;
thread_local u64 t_self_generation = 0;

bool deterministic()
{
	return g_mode == SchedMode::kDeterministic;
}


Task *self_locked()
{
	if (t_self && t_self_generation == g_generation)
		return t_self;
	Task *t = new Task;
	t->kind = Kind::kOutside;
	t->name = "outside";
	t->generation = g_generation;
	g_outside.push_back(t);
	t_self = t;
	t_self_generation = g_generation;
	return t;
}

Task *find_thread(const void *handle)
{
	for (Task *t : g_threads)
		if (t == handle)
			return t;
	return nullptr;
}

void join_and_delete(std::vector<Task *> &tasks)
{
	for (Task *t : tasks) {
		if (t->thread.joinable())
			t->thread.join();
		delete t;
	}
	tasks.clear();
}

// --- deterministic CPU token ------------------------------------------------

void give_cpu(Task *next)
{
	g_current = next;
	if (next) {
		next->run = Run::kOnCpu;
		next->cv.notify_one();
	}
}

void wait_cpu(std::unique_lock<std::mutex> &lk, Task *self)
{
	self->cv.wait(lk, [self] { return g_current == self; });
}

Task *pick_next()
{
	if (!g_ready.empty()) {
		Task *t = g_ready.back();
		g_ready.pop_back();
		return t;
	}
	if (!g_ready_outside.empty()) {
		Task *t = g_ready_outside.front();
		g_ready_outside.pop_front();
		return t;
	}
	return nullptr;
}

[[noreturn]] void deadlock(std::unique_lock<std::mutex> &lk)
{
	std::string who;
	auto describe = [&who](const Task *t) {
		if (t->run != Run::kBlocked)
			return;
		who += who.empty() ? "" : ", ";
		who += "\"" + t->name + "\" " + wait_text(t->wait);
	};
	for (const Task *t : g_outside)
		describe(t);
	for (const Task *t : g_threads)
		describe(t);
	lk.unlock();
	report_misuse("deterministic scheduler deadlock: an outside caller waits and no thread can run (%s)",
		      who.c_str());
	std::abort();
}

// The caller has given up the token (blocked, ended or ready); hand it on.
// Nothing ready while an outside caller waits means nothing can ever wake
// that caller: a deadlock, reported instead of hanging.
void switch_away(std::unique_lock<std::mutex> &lk)
{
	Task *next = pick_next();
	if (!next)
		for (const Task *t : g_outside)
			if (t->run == Run::kBlocked)
				deadlock(lk);
	give_cpu(next);
}

// Makes a blocked task able to go on, without giving it the CPU now.
void make_ready(Task *t)
{
	if (!deterministic()) {
		t->cv.notify_one();
		return;
	}
	if (t->run != Run::kBlocked)
		return;
	t->run = Run::kReady;
	if (t->kind == Kind::kOutside)
		g_ready_outside.push_back(t);
	else
		g_ready.push_back(t);
}

// The kernel's try_to_wake_up(): a task whose state matches `mode` becomes
// TASK_RUNNING; one asleep (or not started) is collected into `woken` for
// the caller to run.  Yields whether the state changed.
bool try_wake(Task *t, unsigned mode, std::vector<Task *> &woken)
{
	if (!(t->state & static_cast<long>(mode)))
		return false;
	t->state = kTaskRunning;
	if (t->kind == Kind::kKthread)
		t->started = true;
	if (t->wait != Wait::kSleep && t->wait != Wait::kStart)
		return true;
	if (!deterministic()) {
		t->cv.notify_one();
	} else if (t->run == Run::kBlocked) {
		if (t->kind == Kind::kOutside) {
			make_ready(t);
		} else {
			t->run = Run::kReady;
			woken.push_back(t);
		}
	}
	return true;
}

// Task record of the calling thread for one platform call, with g_lock held
// for the call.  Misuse found during the call is reported after the lock is
// released; ended helpers are joined by outside callers on their way out.
class Ctx {
public:
	Ctx() : lk_(g_lock), self_(self_locked())
	{
		if (deterministic() && self_->kind == Kind::kOutside)
			enter();
	}

	~Ctx()
	{
		std::vector<Task *> reap;
		if (deterministic() && self_->kind == Kind::kOutside) {
			leave();
			reap.swap(g_zombies);
		}
		lk_.unlock();
		join_and_delete(reap);
		if (!misuse_.empty())
			report_misuse("%s", misuse_.c_str());
	}

	Ctx(const Ctx &) = delete;
	Ctx &operator=(const Ctx &) = delete;

	Task *self() const { return self_; }

	void misuse(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list args;
		va_start(args, fmt);
		if (!misuse_.empty())
			misuse_ += "; ";
		misuse_ += internal::vformat(fmt, args).value_or(fmt);
		va_end(args);
	}

	// Waits, giving up the CPU in deterministic mode, until pred() holds.
	// Whoever makes pred() true makes this task ready (make_ready/try_wake).
	template <typename Pred>
	void block_until(Wait why, Pred pred)
	{
		self_->wait = why;
		if (!deterministic()) {
			self_->cv.wait(lk_, pred);
		} else {
			while (!pred()) {
				self_->run = Run::kBlocked;
				switch_away(lk_);
				wait_cpu(lk_, self_);
			}
		}
		self_->wait = Wait::kNone;
	}

	// Deterministic: the caller is suspended and the woken platform tasks run
	// at once, the first woken first; the caller goes on after them.
	void run_woken(const std::vector<Task *> &woken)
	{
		if (!deterministic() || woken.empty())
			return;
		suspend_self();
		for (size_t i = woken.size(); i-- > 1;)
			g_ready.push_back(woken[i]);
		give_cpu(woken[0]);
		wait_cpu(lk_, self_);
	}

	// Deterministic: starts `helper`, suspending the caller.
	void run_helper(Task *helper)
	{
		suspend_self();
		give_cpu(helper);
		wait_cpu(lk_, self_);
	}

private:
	void suspend_self()
	{
		self_->run = Run::kReady;
		if (self_->kind == Kind::kOutside)
			g_ready_outside.push_front(self_);
		else
			g_ready.push_back(self_);
	}

	void enter()
	{
		if (!g_current) {
			give_cpu(self_);
			return;
		}
		self_->run = Run::kReady;
		self_->wait = Wait::kEnter;
		g_ready_outside.push_back(self_);
		wait_cpu(lk_, self_);
		self_->wait = Wait::kNone;
	}

	// The outside caller gets control back only once every platform task
	// that can run has run and blocked.
	void leave()
	{
		while (!g_ready.empty()) {
			suspend_self();
			give_cpu(pick_next());
			wait_cpu(lk_, self_);
		}
		self_->run = Run::kIdle;
		g_current = nullptr;
		if (!g_ready_outside.empty())
			give_cpu(pick_next());
	}

	std::unique_lock<std::mutex> lk_;
	Task *self_;
	std::string misuse_;
};

// --- task bodies ----------------------------------------------------------

// Last steps of a platform task, with g_lock held: publish the result, let
// the stopper go on, give up the CPU.  An ended helper waits to be joined.
void finish_task(std::unique_lock<std::mutex> &lk, Task *t, int result)
{
	t->exited = true;
	t->result = result;
	t->state = kTaskDead;
	if (t->stopper)
		make_ready(t->stopper);
	if (t->kind == Kind::kHelper) {
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
		g_zombies.push_back(t);
	}
	if (deterministic()) {
		t->run = Run::kDead;
		switch_away(lk);
	}
}

void kthread_main(Task *t)
{
	std::unique_lock<std::mutex> lk(g_lock);
	t_self = t;
	t_self_generation = t->generation;
	if (deterministic())
		wait_cpu(lk, t);
	else
		t->cv.wait(lk, [t] { return t->started; });
	t->wait = Wait::kNone;
	// As in the kernel, a thread stopped before it first ran never runs its
	// body.
	int result = -EINTR;
	if (!t->should_stop) {
		lk.unlock();
		result = t->fn(t->data);
		lk.lock();
	}
	finish_task(lk, t, result);
}

void helper_main(Task *t)
{
	std::unique_lock<std::mutex> lk(g_lock);
	t_self = t;
	t_self_generation = t->generation;
	wait_cpu(lk, t);
	t->wait = Wait::kNone;
	lk.unlock();
	try {
		t->helper_fn();
	} catch (...) {
		report_misuse("preemption callback at \"%s\" threw", t->name.c_str());
	}
	lk.lock();
	finish_task(lk, t, 0);
}

bool check_mutex(Ctx &ctx, const struct mutex *lock, const char *op)
{
	if (!lock) {
		ctx.misuse("%s() of a null mutex", op);
		return false;
	}
	if (lock->magic != kMutexMagic) {
		ctx.misuse("%s() of an uninitialised mutex %p (magic %#x)", op, static_cast<const void *>(lock),
			   lock->magic);
		return false;
	}
	return true;
}

bool check_wait_head(Ctx &ctx, const struct wait_queue_head *head, const char *op)
{
	if (head && head->magic == kWaitHeadMagic)
		return true;
	ctx.misuse("%s() of an uninitialised wait queue %p", op, static_cast<const void *>(head));
	return false;
}

bool check_wait_entry(Ctx &ctx, const struct wait_queue_entry *entry, const char *op)
{
	if (entry && entry->magic == kWaitEntryMagic)
		return true;
	ctx.misuse("%s() of an uninitialised wait entry %p", op, static_cast<const void *>(entry));
	return false;
}

void dequeue(struct wait_queue_head *head, struct wait_queue_entry *e)
{
	(e->prev ? e->prev->next : head->head) = e->next;
	(e->next ? e->next->prev : head->tail) = e->prev;
	e->next = e->prev = nullptr;
	e->queued = false;
}

// Stops `t` as kthread_stop() does (a helper is only woken if asleep) and
// waits for its end.  Yields its result; *join is the thread the caller must
// join and free once g_lock is released (an ended helper is joined by ~Ctx).
int stop_locked(Ctx &ctx, Task *t, Task **join)
{
	if (t->kind == Kind::kKthread)
		t->should_stop = true;
	t->stopper = ctx.self();
	std::vector<Task *> woken;
	try_wake(t, TASK_NORMAL, woken);
	ctx.run_woken(woken);
	ctx.block_until(Wait::kStop, [t] { return t->exited; });
	*join = nullptr;
	if (t->kind == Kind::kKthread) {
		g_threads.erase(std::find(g_threads.begin(), g_threads.end(), t));
		*join = t;
	}
	return t->result;
}

void join_one(Task *t)
{
	if (!t)
		return;
	t->thread.join();
	delete t;
}

} // namespace

// --- scheduler controls ---------------------------------------------------

SchedMode sched_mode()
{
	std::lock_guard<std::mutex> guard(g_lock);
	return g_mode;
}

void sched_preempt_at(PreemptPoint point, std::function<void()> fn)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (!deterministic()) {
		lk.unlock();
		report_misuse("sched_preempt_at() in free-running mode: preemption points exist in deterministic mode only");
		return;
	}
	g_preempt[static_cast<size_t>(point)] = std::move(fn);
}

void sched_preemption_point(PreemptPoint point)
{
	Ctx ctx;
	std::function<void()> &slot = g_preempt[static_cast<size_t>(point)];
	if (!deterministic() || !slot)
		return;
	Task *h = new Task;
	h->kind = Kind::kHelper;
	h->name = "preempt/" + std::to_string(++g_helper_seq);
	h->generation = g_generation;
	h->helper_fn = std::move(slot);
	slot = nullptr;
	h->started = true;
	h->run = Run::kBlocked;
	h->wait = Wait::kStart;
	try {
		h->thread = std::thread(helper_main, h);
	} catch (...) {
		delete h;
		ctx.misuse("preemption point: cannot start the callback's thread");
		return;
	}
	g_threads.push_back(h);
	ctx.run_helper(h);
}

void kthread_fail_next_create(unsigned n)
{
	std::lock_guard<std::mutex> guard(g_lock);
	g_fail_create = n;
}

size_t kthread_live_count()
{
	std::lock_guard<std::mutex> guard(g_lock);
	return g_threads.size();
}

std::vector<std::string> kthread_names()
{
	std::lock_guard<std::mutex> guard(g_lock);
	std::vector<std::string> names;
	for (const Task *t : g_threads)
		names.push_back(t->name);
	return names;
}

namespace internal {

// Leftover threads are a leak: reported, stopped in the mode they were
// started in, and joined; then the scheduler forgets everything.
void sched_reset(SchedMode mode)
{
	for (;;) {
		Task *join = nullptr;
		{
			Ctx ctx;
			if (g_threads.empty())
				break;
			Task *t = g_threads.front();
			ctx.misuse("thread \"%s\" still alive at teardown; stopping it", t->name.c_str());
			stop_locked(ctx, t, &join);
		}
		join_one(join);
	}
	std::vector<Task *> zombies;
	std::vector<Task *> outside;
	{
		std::lock_guard<std::mutex> guard(g_lock);
		zombies.swap(g_zombies);
		outside.swap(g_outside);
		g_ready.clear();
		g_ready_outside.clear();
		g_current = nullptr;
		g_mode = mode;
		++g_generation;
		g_fail_create = 0;
		for (std::function<void()> &slot : g_preempt)
			slot = nullptr;
		g_helper_seq = 0;
	}
	join_and_delete(zombies);
	for (Task *t : outside)
		delete t;
}

} // namespace internal
} // namespace qe::host

using qe::host::Ctx;
using qe::host::Task;

// --- mutex ------------------------------------------------------------------

extern "C" void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key) noexcept
{
	(void)key;
	Ctx ctx;
	if (!lock) {
		ctx.misuse("__mutex_init() of a null mutex");
		return;
	}
	if (lock->magic == qe::host::kMutexMagic && (lock->owner || lock->wait_head))
		ctx.misuse("__mutex_init() of mutex \"%s\" while it is held", name ? name : "?");
	lock->magic = qe::host::kMutexMagic;
	lock->owner = nullptr;
	lock->wait_head = nullptr;
	lock->wait_tail = nullptr;
}

// Sleeps until the mutex is free; waiters get it in arrival order, handed
// over by mutex_unlock().  The lock primitive itself: clang's lock analysis
// checks its callers, not its inside.
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_lock(struct mutex *lock) noexcept
{
	Ctx ctx;
	if (!qe::host::check_mutex(ctx, lock, "mutex_lock"))
		return;
	Task *self = ctx.self();
	if (lock->owner == self) {
		ctx.misuse("mutex_lock() by \"%s\" of a mutex it already holds", self->name.c_str());
		return;
	}
	if (!lock->owner) {
		lock->owner = self;
		return;
	}
	self->mutex_next = nullptr;
	if (lock->wait_tail)
		static_cast<Task *>(lock->wait_tail)->mutex_next = self;
	else
		lock->wait_head = self;
	lock->wait_tail = self;
	ctx.block_until(qe::host::Wait::kMutex, [lock, self] { return lock->owner == self; });
}

// Hands the mutex to the first waiter, which becomes ready; the caller goes
// on (it is not suspended).
extern "C" QE_NO_THREAD_SAFETY_ANALYSIS void mutex_unlock(struct mutex *lock) noexcept
{
	Ctx ctx;
	if (!qe::host::check_mutex(ctx, lock, "mutex_unlock"))
		return;
	Task *self = ctx.self();
	if (lock->owner != self) {
		ctx.misuse("mutex_unlock() by \"%s\", which does not hold the mutex", self->name.c_str());
		return;
	}
	Task *next = static_cast<Task *>(lock->wait_head);
	if (!next) {
		lock->owner = nullptr;
		return;
	}
	lock->wait_head = next->mutex_next;
	if (!lock->wait_head)
		lock->wait_tail = nullptr;
	next->mutex_next = nullptr;
	lock->owner = next;
	qe::host::make_ready(next);
}

// --- wait queues ------------------------------------------------------------

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name,
				      struct lock_class_key *key) noexcept
{
	(void)name;
	(void)key;
	Ctx ctx;
	if (!wq_head) {
		ctx.misuse("__init_waitqueue_head() of a null wait queue");
		return;
	}
	wq_head->magic = qe::host::kWaitHeadMagic;
	wq_head->head = nullptr;
	wq_head->tail = nullptr;
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags) noexcept
{
	Ctx ctx;
	if (!wq_entry) {
		ctx.misuse("init_wait_entry() of a null entry");
		return;
	}
	wq_entry->magic = qe::host::kWaitEntryMagic;
	wq_entry->flags = static_cast<unsigned>(flags);
	wq_entry->task = ctx.self();
	wq_entry->next = nullptr;
	wq_entry->prev = nullptr;
	wq_entry->queued = false;
}

// Queues the entry (exclusive ones at the tail, others at the head, as the
// kernel) and sets the caller's state; no signals exist here, so always 0.
extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				      int state) noexcept
{
	Ctx ctx;
	if (!qe::host::check_wait_head(ctx, wq_head, "prepare_to_wait_event") ||
	    !qe::host::check_wait_entry(ctx, wq_entry, "prepare_to_wait_event"))
		return 0;
	if (wq_entry->task != ctx.self()) {
		ctx.misuse("prepare_to_wait_event() with an entry initialised by another thread");
		return 0;
	}
	if (!wq_entry->queued) {
		if (wq_entry->flags & qe::host::kWqFlagExclusive) {
			wq_entry->prev = wq_head->tail;
			wq_entry->next = nullptr;
			(wq_head->tail ? wq_head->tail->next : wq_head->head) = wq_entry;
			wq_head->tail = wq_entry;
		} else {
			wq_entry->prev = nullptr;
			wq_entry->next = wq_head->head;
			(wq_head->head ? wq_head->head->prev : wq_head->tail) = wq_entry;
			wq_head->head = wq_entry;
		}
		wq_entry->queued = true;
	}
	ctx.self()->state = state;
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry) noexcept
{
	Ctx ctx;
	ctx.self()->state = qe::host::kTaskRunning;
	if (!qe::host::check_wait_head(ctx, wq_head, "finish_wait") ||
	    !qe::host::check_wait_entry(ctx, wq_entry, "finish_wait"))
		return;
	if (wq_entry->queued)
		qe::host::dequeue(wq_head, wq_entry);
}

// Sleeps until the caller's state is TASK_RUNNING again; a wake-up that came
// after prepare_to_wait_event() has already set it, so none is lost.
extern "C" void schedule(void) noexcept
{
	Ctx ctx;
	Task *self = ctx.self();
	ctx.block_until(qe::host::Wait::kSleep, [self] { return self->state == qe::host::kTaskRunning; });
}

// Wakes every non-exclusive sleeper and up to nr_exclusive exclusive ones
// (all when nr_exclusive is 0) whose state matches `mode`; a woken entry
// leaves the queue.
extern "C" void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key) noexcept
{
	(void)key;
	Ctx ctx;
	if (!qe::host::check_wait_head(ctx, wq_head, "__wake_up"))
		return;
	std::vector<Task *> woken;
	for (struct wait_queue_entry *e = wq_head->head, *next; e; e = next) {
		next = e->next;
		if (!qe::host::try_wake(static_cast<Task *>(e->task), mode, woken))
			continue;
		bool exclusive = e->flags & qe::host::kWqFlagExclusive;
		qe::host::dequeue(wq_head, e);
		if (exclusive && --nr_exclusive == 0)
			break;
	}
	ctx.run_woken(woken);
}

// --- kernel threads ---------------------------------------------------------

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						       const char *namefmt, ...) noexcept
{
	(void)node;
	va_list args;
	va_start(args, namefmt);
	std::string name = namefmt ? qe::host::internal::vformat(namefmt, args).value_or(namefmt) : std::string();
	va_end(args);

	Ctx ctx;
	if (qe::host::g_fail_create > 0) {
		--qe::host::g_fail_create;
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	}
	if (!threadfn || !namefmt) {
		ctx.misuse("kthread_create_on_node() without a thread function or a name");
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	}
	Task *t = new Task;
	t->kind = qe::host::Kind::kKthread;
	t->name = std::move(name);
	t->generation = qe::host::g_generation;
	t->fn = threadfn;
	t->data = data;
	t->state = TASK_UNINTERRUPTIBLE;
	t->run = qe::host::Run::kBlocked;
	t->wait = qe::host::Wait::kStart;
	try {
		t->thread = std::thread(qe::host::kthread_main, t);
	} catch (...) {
		delete t;
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	}
	qe::host::g_threads.push_back(t);
	return reinterpret_cast<struct task_struct *>(t);
}

extern "C" int wake_up_process(struct task_struct *p) noexcept
{
	Ctx ctx;
	Task *t = qe::host::find_thread(p);
	if (!t) {
		ctx.misuse("wake_up_process() of %p, not a live thread", static_cast<void *>(p));
		return 0;
	}
	std::vector<Task *> woken;
	bool changed = qe::host::try_wake(t, TASK_NORMAL, woken);
	ctx.run_woken(woken);
	return changed ? 1 : 0;
}

extern "C" bool kthread_should_stop(void) noexcept
{
	std::lock_guard<std::mutex> guard(qe::host::g_lock);
	Task *self = qe::host::self_locked();
	return self->should_stop;
}

// Marks the stop, wakes the thread, waits for its return, joins and frees
// it; yields the thread function's result (-EINTR if it never ran).
extern "C" int kthread_stop(struct task_struct *k) noexcept
{
	Task *join = nullptr;
	int result;
	{
		Ctx ctx;
		Task *t = qe::host::find_thread(k);
		if (!t || t->kind != qe::host::Kind::kKthread) {
			ctx.misuse("kthread_stop() of %p, not a live kernel thread", static_cast<void *>(k));
			return -EINVAL;
		}
		if (t == ctx.self() || t->stopper) {
			ctx.misuse("kthread_stop() of \"%s\" %s", t->name.c_str(),
				   t == ctx.self() ? "by itself" : "while another stop of it is in progress");
			return -EINVAL;
		}
		result = qe::host::stop_locked(ctx, t, &join);
	}
	qe::host::join_one(join);
	return result;
}
