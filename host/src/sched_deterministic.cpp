// SPDX-License-Identifier: GPL-2.0-only
// Deterministic mode: one simulated CPU, as a token (sched_token.h) that
// only the task holding it may run platform code with.  A task gives the
// token away when it blocks, ends or wakes another; the next holder is the
// top of the stack of ready platform tasks, and an outside task only when
// that stack is empty.  Outside tasks take the token when they enter a platform call
// and, before they return to their caller, let every ready platform task
// run until it blocks.
#include "sched_policy.h"
#include "sched_token.h"

#include <cstdlib>
#include <string>

namespace qe::host::sched {
namespace {

CpuToken g_token QE_GUARDED_BY(g_lock); // ready platform tasks: a stack, top last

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

Task *pick_next() QE_REQUIRES(g_lock)
{
	if (!g_token.ready.empty()) {
		Task *t = g_token.ready.back();
		g_token.ready.pop_back();
		return t;
	}
	return g_token.take_outside();
}

[[noreturn]] void deadlock() QE_REQUIRES(g_lock)
{
	std::string who;
	auto describe = [&who](const Task *t) QE_REQUIRES(g_lock) {
		if (t->run != Run::kBlocked)
			return;
		who += who.empty() ? "" : ", ";
		who += "\"" + t->name + "\" " + wait_text(t->wait);
	};
	for (const Task *t : g_outside)
		describe(t);
	for (const Task *t : g_threads)
		describe(t);
	g_lock.unlock();
	report_misuse("deterministic scheduler deadlock: an outside caller waits and no thread can run (%s)",
		      who.c_str());
	std::abort();
}

// The caller has given up the token (blocked, ended or ready); hand it on.
// Nothing ready while an outside caller waits means nothing can ever wake
// that caller: a deadlock, reported instead of hanging.
void switch_away() QE_REQUIRES(g_lock)
{
	Task *next = pick_next();
	if (!next && outside_caller_blocked())
		deadlock();
	g_token.give(next);
}

// The running task steps aside, ready to go on when its turn comes.
void suspend(Task *self) QE_REQUIRES(g_lock)
{
	self->run = Run::kReady;
	if (self->kind == Kind::kOutside)
		g_token.ready_outside.push_front(self);
	else
		g_token.ready.push_back(self);
}

class Deterministic final : public Policy {
public:
	void enter(Task *self) override QE_REQUIRES(g_lock) { g_token.enter(self); }

	// The outside caller gets control back only once every platform task
	// that can run has run and blocked.
	void leave(Task *self) override QE_REQUIRES(g_lock)
	{
		while (!g_token.ready.empty()) {
			suspend(self);
			g_token.give(pick_next());
			g_token.wait(self);
		}
		self->run = Run::kIdle;
		g_token.current = nullptr;
		if (!g_token.ready_outside.empty())
			g_token.give(pick_next());
	}

	void block(Task *self) override QE_REQUIRES(g_lock)
	{
		self->run = Run::kBlocked;
		switch_away();
		g_token.wait(self);
	}

	void make_ready(Task *t) override QE_REQUIRES(g_lock)
	{
		if (t->run != Run::kBlocked)
			return;
		t->run = Run::kReady;
		if (t->kind == Kind::kOutside)
			g_token.ready_outside.push_back(t);
		else
			g_token.ready.push_back(t);
	}

	// A woken outside task waits for its turn; a woken platform task runs
	// before the waker goes on.
	void wake(Task *t, std::vector<Task *> &woken) override QE_REQUIRES(g_lock)
	{
		if (t->run != Run::kBlocked)
			return;
		if (t->kind == Kind::kOutside) {
			make_ready(t);
		} else {
			t->run = Run::kReady;
			woken.push_back(t);
		}
	}

	void run_woken(Task *self, const std::vector<Task *> &woken) override QE_REQUIRES(g_lock)
	{
		if (woken.empty())
			return;
		suspend(self);
		for (size_t i = woken.size(); i-- > 1;)
			g_token.ready.push_back(woken[i]);
		g_token.give(woken[0]);
		g_token.wait(self);
	}

	void run_helper(Task *self, Task *helper) override QE_REQUIRES(g_lock)
	{
		suspend(self);
		g_token.give(helper);
		g_token.wait(self);
	}

	void first_run(Task *t) override QE_REQUIRES(g_lock) { g_token.wait(t); }

	void finished(Task *t) override QE_REQUIRES(g_lock)
	{
		t->run = Run::kDead;
		switch_away();
	}

	void reset() override QE_REQUIRES(g_lock) { g_token.clear(); }

	// One task runs at a time: a handoff need not cost a thread switch.
	bool runs_tasks_as_contexts() const override { return true; }
};

} // namespace

Policy &deterministic_policy()
{
	static Deterministic policy;
	return policy;
}

} // namespace qe::host::sched
