// SPDX-License-Identifier: GPL-2.0-only
// Host scheduler: kernel threads, wait queues and mutexes in both modes, and
// the exact interleavings of the deterministic mode.
#include <platform/kernel.h>
#include <qe_host/fault.h>
#include <qe_host/memory.h>
#include <qe_host/sched.h>

#include "platform_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qe::host::kthread_live_count;
using qe::host::kthread_names;
using qe::host::Options;
using qe::host::PreemptPoint;
using qe::host::SchedMode;
using qe::host::Session;

lock_class_key g_key;

// A thread body as a closure; it must outlive the thread.
using Body = std::function<int()>;

int run_body(void *data)
{
	return (*static_cast<Body *>(data))();
}

task_struct *create(Body &body, const char *name)
{
	return kthread_create_on_node(run_body, &body, NUMA_NO_NODE, "%s", name);
}

// The module's wait loop: wait_event_interruptible() as the kernel expands it.
template <typename Cond> void wait_event(wait_queue_head *wq, Cond cond, int flags = 0, int state = TASK_INTERRUPTIBLE)
{
	wait_queue_entry entry;
	init_wait_entry(&entry, flags);
	for (;;) {
		prepare_to_wait_event(wq, &entry, state);
		if (cond())
			break;
		schedule();
	}
	finish_wait(wq, &entry);
}

// A one-way signal between any two threads, built on the platform itself.
struct Signal {
	wait_queue_head wq;
	std::atomic<bool> raised{false};

	Signal() { __init_waitqueue_head(&wq, "signal", &g_key); }
	void raise()
	{
		raised.store(true);
		__wake_up(&wq, TASK_NORMAL, 0, nullptr);
	}
	void wait()
	{
		wait_event(&wq, [this] { return raised.load(); });
	}
};

// A lock and an unlock that clang's lock analysis does not follow, for the
// tests whose point is a misuse it would refuse to compile: locking an
// uninitialised mutex, unlocking one not held, a thread that sleeps holding
// one while the outside caller waits for it.
QE_NO_THREAD_SAFETY_ANALYSIS void lock_unchecked(struct mutex *lock)
{
	mutex_lock(lock);
}

QE_NO_THREAD_SAFETY_ANALYSIS void unlock_unchecked(struct mutex *lock)
{
	mutex_unlock(lock);
}

// Sleeps until stopped.
int idle_until_stopped(wait_queue_head *wq)
{
	wait_event(wq, [] { return kthread_should_stop(); });
	return 0;
}

} // namespace

namespace qe::host {
void PrintTo(SchedMode mode, std::ostream *os)
{
	*os << (mode == SchedMode::kFreeRunning ? "free-running" : "deterministic");
}
} // namespace qe::host

namespace {

class SchedTest : public qe::test::PlatformTest, public ::testing::WithParamInterface<SchedMode> {
protected:
	SchedTest() : PlatformTest(Options{.mode = GetParam()}) {}
	bool deterministic() const { return GetParam() == SchedMode::kDeterministic; }
};

INSTANTIATE_TEST_SUITE_P(Modes, SchedTest, ::testing::Values(SchedMode::kFreeRunning, SchedMode::kDeterministic),
			 [](const ::testing::TestParamInfo<SchedMode> &param) {
				 return param.param == SchedMode::kFreeRunning ? "FreeRunning" : "Deterministic";
			 });

TEST_P(SchedTest, ThreadStoppedBeforeItFirstRanNeverRunsItsBody)
{
	std::atomic<bool> ran{false};
	Body body = [&] {
		ran = true;
		return 7;
	};
	task_struct *k = create(body, "never");
	ASSERT_FALSE(IS_ERR_OR_NULL(k));
	EXPECT_EQ(kthread_live_count(), 1u);
	EXPECT_FALSE(ran) << "creation does not start the thread";
	EXPECT_EQ(kthread_stop(k), -EINTR);
	EXPECT_FALSE(ran);
	EXPECT_EQ(kthread_live_count(), 0u);
}

TEST_P(SchedTest, StopWakesTheSleeperAndYieldsItsResult)
{
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	Signal started;
	std::atomic<bool> saw_stop{false};
	Body body = [&] {
		started.raise();
		wait_event(&wq, [] { return kthread_should_stop(); });
		saw_stop = kthread_should_stop();
		return 42;
	};
	task_struct *k = create(body, "sleeper");
	ASSERT_FALSE(IS_ERR_OR_NULL(k));
	EXPECT_EQ(wake_up_process(k), 1) << "starting a created thread changes its state";
	started.wait();
	EXPECT_FALSE(kthread_should_stop()) << "an outside caller is never asked to stop";
	EXPECT_EQ(kthread_stop(k), 42);
	EXPECT_TRUE(saw_stop);
	EXPECT_EQ(kthread_live_count(), 0u);
}

TEST_P(SchedTest, CreationNamesThreadsAndFailsWhenInjected)
{
	Body body = [] { return 0; };
	qe::host::fail_next(qe::host::FaultPoint::kKthreadCreate, 2);
	for (int i = 0; i < 2; ++i) {
		task_struct *k = kthread_create_on_node(run_body, &body, NUMA_NO_NODE, "qe_%s/%d", "dfs", i);
		ASSERT_TRUE(IS_ERR(k));
		EXPECT_EQ(PTR_ERR(k), -ENOMEM);
	}
	EXPECT_EQ(kthread_live_count(), 0u);
	task_struct *a = kthread_create_on_node(run_body, &body, NUMA_NO_NODE, "qe_%s/%d", "dfs", 1);
	task_struct *b = kthread_create_on_node(run_body, &body, NUMA_NO_NODE, "qe_dfs_task");
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	ASSERT_FALSE(IS_ERR_OR_NULL(b));
	EXPECT_EQ(kthread_names(), (std::vector<std::string>{"qe_dfs/1", "qe_dfs_task"}));
	EXPECT_EQ(kthread_stop(a), -EINTR);
	EXPECT_EQ(kthread_names(), std::vector<std::string>{"qe_dfs_task"});
	EXPECT_EQ(kthread_stop(b), -EINTR);
	EXPECT_EQ(kthread_live_count(), 0u);
}

// Each side waits for the other's move; a lost wake-up hangs the test (the
// CTest timeout catches it).  In free-running mode every round races the
// wake against the sleeper's condition test.
TEST_P(SchedTest, NoWakeUpIsLostInAPingPong)
{
	constexpr int kRounds = 2000;
	wait_queue_head ping, pong;
	__init_waitqueue_head(&ping, "ping", &g_key);
	__init_waitqueue_head(&pong, "pong", &g_key);
	std::atomic<int> ball{0};
	Body body = [&] {
		for (int i = 1; i <= kRounds; ++i) {
			wait_event(&ping, [&] { return ball.load() == 2 * i - 1; });
			ball.store(2 * i);
			wake_up_interruptible(&pong);
		}
		return kRounds;
	};
	task_struct *k = create(body, "pinger");
	ASSERT_FALSE(IS_ERR_OR_NULL(k));
	wake_up_process(k);
	for (int i = 1; i <= kRounds; ++i) {
		ball.store(2 * i - 1);
		wake_up_interruptible(&ping);
		wait_event(&pong, [&] { return ball.load() == 2 * i; });
	}
	EXPECT_EQ(kthread_stop(k), kRounds) << "a thread that ended on its own yields its result";
}

TEST_P(SchedTest, MutexExcludesAndHandsOverBetweenThreads)
{
	constexpr int kThreads = 4;
	constexpr int kIterations = 2000;
	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	wait_queue_head done_wq;
	__init_waitqueue_head(&done_wq, "done", &g_key);
	std::atomic<int> done{0};
	std::atomic<bool> inside{false};
	std::atomic<int> overlaps{0};
	long counter = 0; // plain: only the mutex protects it
	Body body = [&] {
		for (int i = 0; i < kIterations; ++i) {
			mutex_lock(&lock);
			if (inside.exchange(true))
				++overlaps;
			++counter;
			inside.store(false);
			mutex_unlock(&lock);
		}
		++done;
		__wake_up(&done_wq, TASK_NORMAL, 0, nullptr);
		return 0;
	};
	std::vector<task_struct *> threads;
	for (int i = 0; i < kThreads; ++i) {
		threads.push_back(create(body, "contender"));
		ASSERT_FALSE(IS_ERR_OR_NULL(threads.back()));
	}
	for (task_struct *k : threads)
		wake_up_process(k);
	wait_event(&done_wq, [&] { return done.load() == kThreads; });
	for (task_struct *k : threads)
		EXPECT_EQ(kthread_stop(k), 0);
	EXPECT_EQ(overlaps.load(), 0);
	EXPECT_EQ(counter, long{kThreads} * kIterations);
}

TEST_P(SchedTest, MisuseOfAMutexIsReported)
{
	struct mutex poisoned;
	memset(&poisoned, qe::host::kAllocPoison, sizeof(poisoned));
	expect_misuse("uninitialised mutex");
	lock_unchecked(&poisoned);

	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	expect_misuse("does not hold");
	unlock_unchecked(&lock);

	mutex_lock(&lock);
	mutex_unlock(&lock); // the reports left the mutex usable
}

TEST_P(SchedTest, PreemptionPointsAreArmedOnlyInDeterministicMode)
{
	bool ran = false;
	if (!deterministic())
		expect_misuse("deterministic mode only");
	qe::host::sched_preempt_at(PreemptPoint::kTeventWrite, [&] { ran = true; });
	qe::host::sched_preemption_point(PreemptPoint::kTeventWrite);
	EXPECT_EQ(ran, deterministic());
	ran = false;
	qe::host::sched_preemption_point(PreemptPoint::kTeventWrite);
	EXPECT_FALSE(ran) << "one-shot";
	EXPECT_EQ(kthread_live_count(), 0u) << "the callback's thread is joined once it ended";
}

// Teardown stops what the module left running, so the process can go on.
// Free-running: now and then a sleep ends with nobody having woken the
// sleeper, as the kernel allows, so a sleeper that does not test its
// condition again shows.  The test wakes the thread only once it sleeps
// (sched_wait_idle()), so a return without such a wake is spurious.
TEST(SchedFreeRunning, SomeSleepsEndInASpuriousWakeUp)
{
	Session session(Options{.mode = SchedMode::kFreeRunning});
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	constexpr int kSleeps = 64;
	std::atomic<int> wakes{0}, spurious{0};
	std::atomic<bool> done{false};
	Body body = [&] {
		wait_queue_entry entry;
		init_wait_entry(&entry, 0);
		for (int i = 0; i < kSleeps; i++) {
			const int before = wakes.load();
			prepare_to_wait_event(&wq, &entry, TASK_INTERRUPTIBLE);
			schedule();
			spurious += wakes.load() == before;
		}
		finish_wait(&wq, &entry);
		done = true;
		return 0;
	};
	task_struct *k = create(body, "sleeper");
	ASSERT_FALSE(IS_ERR_OR_NULL(k));
	wake_up_process(k);
	for (;;) {
		ASSERT_TRUE(qe::host::sched_wait_idle());
		if (done)
			break;
		++wakes;
		__wake_up(&wq, TASK_NORMAL, 0, nullptr);
	}
	EXPECT_EQ(kthread_stop(k), 0);
	EXPECT_GT(spurious.load(), 0);
	EXPECT_EQ(wakes.load() + spurious.load(), kSleeps);
}

// Free-running: as the kernel's mutex, an unlock frees the mutex and wakes
// its first waiter, and a newcomer may take it before that waiter runs; the
// waiter queues again and gets it at the next unlock.  The order is forced:
// the woken waiter, held in the mutex-wait hook, lets the newcomer try and
// goes on only once the newcomer has the mutex (or has queued behind it).
TEST(SchedFreeRunning, ANewcomerTakesTheMutexBeforeTheWaiterAnUnlockWoke)
{
	Session session(Options{.mode = SchedMode::kFreeRunning});
	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	// settled: the waiter queued again behind the newcomer, or the newcomer
	// queued behind it.
	Signal waiter_queued, go, newcomer_tried, settled, newcomer_may_unlock;
	std::atomic<u64> waiter_id{0}, newcomer_id{0};
	std::atomic<int> waiter_queues{0}, waiter_wakes{0};
	std::vector<std::string> order; // touched only with `lock` held
	qe::host::sched_on_mutex_wait([&](qe::host::MutexStep step) {
		const u64 me = qe::host::sched_task_id();
		if (me == newcomer_id.load()) {
			newcomer_tried.raise(); // it queued: no barging
			settled.raise();
			return;
		}
		ASSERT_EQ(me, waiter_id.load());
		if (step == qe::host::MutexStep::kQueued) {
			(waiter_queues++ == 0 ? waiter_queued : settled).raise();
		} else if (waiter_wakes++ == 0) {
			go.raise();
			newcomer_tried.wait();
		}
	});
	Body waiter = [&] {
		waiter_id = qe::host::sched_task_id();
		mutex_lock(&lock);
		order.push_back("waiter");
		mutex_unlock(&lock);
		return 0;
	};
	Body newcomer = [&] {
		newcomer_id = qe::host::sched_task_id();
		wait_event(&go.wq, [&] { return go.raised.load() || kthread_should_stop(); });
		if (!go.raised.load())
			return -1;
		mutex_lock(&lock);
		order.push_back("newcomer");
		newcomer_tried.raise();
		wait_event(&newcomer_may_unlock.wq, [&] { return newcomer_may_unlock.raised.load(); });
		mutex_unlock(&lock);
		return 0;
	};
	task_struct *w = create(waiter, "waiter");
	task_struct *n = create(newcomer, "newcomer");
	ASSERT_FALSE(IS_ERR_OR_NULL(w));
	ASSERT_FALSE(IS_ERR_OR_NULL(n));
	mutex_lock(&lock);
	wake_up_process(n);
	wake_up_process(w);
	waiter_queued.wait();
	mutex_unlock(&lock); // wakes the waiter, whose hook lets the newcomer in
	settled.wait();
	newcomer_may_unlock.raise();
	EXPECT_EQ(kthread_stop(w), 0);
	EXPECT_EQ(kthread_stop(n), 0);
	qe::host::sched_on_mutex_wait(nullptr);
	EXPECT_EQ(order, (std::vector<std::string>{"newcomer", "waiter"}));
	EXPECT_EQ(waiter_queues.load(), 2) << "the waiter queued again behind the newcomer";
	EXPECT_EQ(waiter_wakes.load(), 2);
	mutex_lock(&lock);
	mutex_unlock(&lock); // and it let the mutex go in the end
}

TEST(SchedTeardown, StopsThreadsLeftRunning)
{
	for (SchedMode mode : {SchedMode::kFreeRunning, SchedMode::kDeterministic}) {
		std::atomic<bool> returned{false};
		wait_queue_head wq;
		Signal started;
		Body body = [&] {
			started.raise();
			idle_until_stopped(&wq);
			returned = true;
			return 0;
		};
		{
			Session session(Options{.mode = mode});
			__init_waitqueue_head(&wq, "wq", &g_key);
			task_struct *k = create(body, "leftover");
			ASSERT_FALSE(IS_ERR_OR_NULL(k));
			wake_up_process(k);
			started.wait();
			EXPECT_EQ(qe::host::leaks().threads, 1u);
		}
		EXPECT_TRUE(returned) << "mode " << static_cast<int>(mode);
	}
}

// --- deterministic interleavings ---------------------------------------------

class DeterministicTest : public qe::test::PlatformTest {
protected:
	void SetUp() override { ASSERT_EQ(qe::host::sched_mode(), SchedMode::kDeterministic); }

	wait_queue_head idle_wq_;
	std::vector<std::string> trace_; // one thread runs at a time: no lock needed

	DeterministicTest() { __init_waitqueue_head(&idle_wq_, "idle", &g_key); }

	void note(std::string what) { trace_.push_back(std::move(what)); }
	int idle() { return idle_until_stopped(&idle_wq_); }
};

using Trace = std::vector<std::string>;

TEST_F(DeterministicTest, TheWokenRunsAtOnceAndTheWakerGoesOnWhenItBlocks)
{
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	bool go = false;
	Body b_body = [&] {
		note("B sleeps");
		wait_event(&wq, [&] { return go; });
		note("B woken");
		return idle();
	};
	Body a_body = [&] {
		note("A runs");
		go = true;
		wake_up_interruptible(&wq);
		note("A after wake");
		return idle();
	};
	task_struct *b = create(b_body, "B");
	task_struct *a = create(a_body, "A");
	EXPECT_EQ(wake_up_process(b), 1);
	note("outside");
	EXPECT_EQ(wake_up_process(a), 1);
	note("outside");
	EXPECT_EQ(wake_up_process(a), 1) << "A sleeps; waking it changes its state";
	EXPECT_EQ(trace_, (Trace{"B sleeps", "outside", "A runs", "B woken", "A after wake", "outside"}));
	EXPECT_EQ(kthread_stop(a), 0);
	EXPECT_EQ(kthread_stop(b), 0);
}

TEST_F(DeterministicTest, AWakeBetweenConditionTestAndScheduleIsNotLost)
{
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	bool cond = false;
	Body h_body = [&] {
		cond = true;
		note("H wakes T");
		__wake_up(&wq, TASK_INTERRUPTIBLE, 1, nullptr);
		return 0;
	};
	task_struct *h = create(h_body, "H");
	Body t_body = [&] {
		wait_queue_entry entry;
		init_wait_entry(&entry, 0);
		prepare_to_wait_event(&wq, &entry, TASK_INTERRUPTIBLE);
		if (!cond) {
			wake_up_process(h); // H runs here, between the test and schedule()
			note("T schedules");
			schedule();
		}
		finish_wait(&wq, &entry);
		note("T past schedule");
		return 0;
	};
	task_struct *t = create(t_body, "T");
	wake_up_process(t);
	EXPECT_EQ(trace_, (Trace{"H wakes T", "T schedules", "T past schedule"}));
	EXPECT_EQ(kthread_stop(t), 0);
	EXPECT_EQ(kthread_stop(h), 0);
}

TEST_F(DeterministicTest, UnlockHandsTheMutexOverInArrivalOrderWithoutSuspendingTheUnlocker)
{
	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	auto contender = [&](std::string name) {
		return Body([this, &lock, name] {
			note(name + " locks");
			mutex_lock(&lock);
			note(name + " has lock");
			mutex_unlock(&lock);
			return idle();
		});
	};
	Body b_body = contender("B");
	Body c_body = contender("C");
	task_struct *b = create(b_body, "B");
	task_struct *c = create(c_body, "C");
	Body a_body = [&] {
		mutex_lock(&lock);
		note("A has lock");
		wake_up_process(b);
		wake_up_process(c);
		note("A unlocks");
		mutex_unlock(&lock);
		note("A goes on");
		return idle();
	};
	task_struct *a = create(a_body, "A");
	wake_up_process(a);
	note("outside");
	EXPECT_EQ(trace_, (Trace{"A has lock", "B locks", "C locks", "A unlocks", "A goes on", "B has lock",
				 "C has lock", "outside"}));
	for (task_struct *k : {a, b, c})
		EXPECT_EQ(kthread_stop(k), 0);
}

TEST_F(DeterministicTest, WakeUpHonoursExclusiveCountAndTaskState)
{
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	struct Sleeper {
		const char *name;
		int flags;
		int state;
		Body body;
		task_struct *task;
	};
	std::vector<Sleeper> sleepers{{"X1", 0x01, TASK_INTERRUPTIBLE, {}, nullptr},
				      {"X2", 0x01, TASK_INTERRUPTIBLE, {}, nullptr},
				      {"N1", 0, TASK_INTERRUPTIBLE, {}, nullptr},
				      {"U1", 0, TASK_UNINTERRUPTIBLE, {}, nullptr}};
	for (Sleeper &s : sleepers) {
		s.body = [&, name = std::string(s.name), flags = s.flags, state = s.state] {
			wait_queue_entry entry;
			init_wait_entry(&entry, flags);
			for (;;) {
				prepare_to_wait_event(&wq, &entry, state);
				if (kthread_should_stop())
					break;
				schedule();
				note(name);
			}
			finish_wait(&wq, &entry);
			return 0;
		};
		s.task = create(s.body, s.name);
		wake_up_process(s.task);
	}
	ASSERT_TRUE(trace_.empty());

	// Queue: U1 N1 (non-exclusive, at the head) X1 X2 (exclusive, at the tail).
	wake_up_interruptible(&wq);
	EXPECT_EQ(trace_, (Trace{"N1", "X1"})) << "every non-exclusive and one exclusive interruptible sleeper";

	trace_.clear();
	__wake_up(&wq, TASK_INTERRUPTIBLE, 0, nullptr);
	EXPECT_EQ(trace_.size(), 3u) << "nr_exclusive 0 wakes every interruptible sleeper, U1 stays asleep";
	EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "U1"), 0);

	trace_.clear();
	__wake_up(&wq, TASK_NORMAL, 1, nullptr);
	EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "U1"), 1) << "TASK_NORMAL reaches the uninterruptible one";

	for (Sleeper &s : sleepers)
		EXPECT_EQ(kthread_stop(s.task), 0);
}

TEST_F(DeterministicTest, PreemptionCallbackBlocksOnTheSuspendedThreadsMutex)
{
	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	size_t threads_in_callback = 0;
	qe::host::sched_preempt_at(PreemptPoint::kTeventWrite, [&] {
		note("callback starts");
		threads_in_callback = kthread_live_count();
		mutex_lock(&lock);
		note("callback has lock");
		mutex_unlock(&lock);
	});
	Body w_body = [&] {
		mutex_lock(&lock);
		note("W holds lock");
		qe::host::sched_preemption_point(PreemptPoint::kTeventWrite);
		note("W resumed");
		mutex_unlock(&lock);
		note("W unlocked");
		qe::host::sched_preemption_point(PreemptPoint::kTeventWrite);
		return idle();
	};
	task_struct *w = create(w_body, "W");
	wake_up_process(w);
	note("outside");
	EXPECT_EQ(trace_, (Trace{"W holds lock", "callback starts", "W resumed", "W unlocked", "callback has lock",
				 "outside"}));
	EXPECT_EQ(threads_in_callback, 2u) << "the callback's thread is live while it runs";
	EXPECT_EQ(kthread_live_count(), 1u) << "an ended callback thread is not counted";
	EXPECT_EQ(kthread_stop(w), 0);
}

// A fixed scenario of three threads contending a mutex and waking each
// other; its trace must be the same in every session.
Trace contended_scenario()
{
	Session session;
	Trace trace;
	struct mutex lock;
	__mutex_init(&lock, "lock", &g_key);
	wait_queue_head wq;
	__init_waitqueue_head(&wq, "wq", &g_key);
	int turns = 0;
	std::vector<Body> bodies;
	for (int id = 0; id < 3; ++id)
		bodies.push_back([&, id] {
			for (int round = 0; round < 3; ++round) {
				mutex_lock(&lock);
				trace.push_back(std::to_string(id) + "." + std::to_string(round));
				++turns;
				__wake_up(&wq, TASK_NORMAL, 1, nullptr);
				mutex_unlock(&lock);
				wait_event(
					&wq, [&] { return turns >= 3 * (round + 1) || kthread_should_stop(); }, 0x01);
			}
			return 0;
		});
	std::vector<task_struct *> tasks;
	for (Body &b : bodies)
		tasks.push_back(create(b, "contender"));
	for (task_struct *k : tasks) {
		wake_up_process(k);
		trace.push_back("outside");
	}
	for (task_struct *k : tasks)
		kthread_stop(k);
	EXPECT_TRUE(qe::host::leaks().clean()) << qe::host::leaks().describe();
	return trace;
}

TEST(DeterministicRepeat, SameInputGivesTheSameTrace)
{
	Trace first = contended_scenario();
	EXPECT_EQ(std::count(first.begin(), first.end(), "outside"), 3);
	EXPECT_EQ(first.size(), 3u + 9u) << ::testing::PrintToString(first);
	EXPECT_EQ(contended_scenario(), first);
}

TEST(DeterministicDeathTest, OutsideWaitingForAMutexHeldByASleeperIsADeadlock)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
		{
			Session session;
			struct mutex lock;
			__mutex_init(&lock, "lock", &g_key);
			wait_queue_head wq;
			__init_waitqueue_head(&wq, "wq", &g_key);
			Body body = [&] {
				lock_unchecked(&lock);
				return idle_until_stopped(&wq);
			};
			task_struct *k = create(body, "holder");
			wake_up_process(k);
			lock_unchecked(&lock);
		},
		"deadlock.*outside.*waiting for a mutex");
}

} // namespace
