// SPDX-License-Identifier: GPL-2.0-only
// Seeded exploration: deterministic mode with the fixed order replaced by a
// schedule a seed chooses.  Platform tasks (kernel threads, helpers, and
// the callers a test spawns with sched_spawn()) are user-space contexts on
// one operating-system thread, as in deterministic mode, so exactly one runs
// at a time and a seed gives one interleaving, the same on every run.
//
// The choice is probabilistic concurrency testing's: every task gets a
// random priority when it is first made ready, and at every scheduling
// point (the entry and the return of each platform call a platform task
// makes: lock, unlock, wait, wake, thread calls, allocation, supply read,
// log line, event record...) the ready task of highest priority runs.  At depth - 1 points drawn from the first `steps`, the
// running task's priority drops below every other; a fault that shows
// only when d such orderings happen in a run of n tasks and k points is
// hit by one seed with a probability of at least 1 / (n * k^(d-1)).
//
// Simulated CPUs: at most `cpus` tasks hold a CPU; only they are chosen
// from.  A task that blocks or ends frees its CPU for the task that has
// waited longest for one; at a priority change the running task gives its
// CPU up, when another waits for one, as a time slice ending would.
//
// Outside callers (test threads) take the CPU when no platform task holds
// it and, before they return to their caller, let every ready task run
// until none is left, as in deterministic mode.
#include "sched_policy.h"
#include "sched_token.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>

namespace qe::host::sched {
namespace {

struct State {
	std::mt19937_64 rng;
	Explore options;
	u64 step = 0;
	std::vector<u64> change_points; // ascending
	size_t next_change = 0;
	unsigned cpus_held = 0;
	std::deque<Task *> cpu_wait; // ready tasks waiting for a CPU, in turn
};

State g_state QE_GUARDED_BY(g_lock);
CpuToken g_token QE_GUARDED_BY(g_lock);

// Priorities above the change points' (1 .. depth - 1): distinct with
// overwhelming likelihood, ties going to the older task.
void give_priority(Task *t) QE_REQUIRES(g_lock)
{
	if (t->priority == 0)
		t->priority = g_state.options.depth + (g_state.rng() >> 2);
}

void fill_cpus() QE_REQUIRES(g_lock)
{
	while (g_state.cpus_held < g_state.options.cpus && !g_state.cpu_wait.empty()) {
		Task *t = g_state.cpu_wait.front();
		g_state.cpu_wait.pop_front();
		t->has_cpu = true;
		g_state.cpus_held++;
	}
}

void release_cpu(Task *t) QE_REQUIRES(g_lock)
{
	if (t->has_cpu) {
		t->has_cpu = false;
		g_state.cpus_held--;
	} else {
		std::erase(g_state.cpu_wait, t);
	}
	fill_cpus();
}

void want_cpu(Task *t) QE_REQUIRES(g_lock)
{
	give_priority(t);
	if (!t->has_cpu && std::find(g_state.cpu_wait.begin(), g_state.cpu_wait.end(), t) == g_state.cpu_wait.end())
		g_state.cpu_wait.push_back(t);
	fill_cpus();
}

void ready(Task *t) QE_REQUIRES(g_lock)
{
	t->run = Run::kReady;
	if (t->kind == Kind::kOutside) {
		g_token.ready_outside.push_back(t);
		return;
	}
	g_token.ready.push_back(t);
	want_cpu(t);
}

// The ready platform task that holds a CPU and has the highest priority;
// the oldest on a tie.
std::vector<Task *>::iterator best() QE_REQUIRES(g_lock)
{
	auto found = g_token.ready.end();
	for (auto it = g_token.ready.begin(); it != g_token.ready.end(); ++it) {
		if (!(*it)->has_cpu)
			continue;
		if (found == g_token.ready.end() || (*it)->priority > (*found)->priority ||
		    ((*it)->priority == (*found)->priority && (*it)->id < (*found)->id))
			found = it;
	}
	return found;
}

Task *take_best() QE_REQUIRES(g_lock)
{
	auto it = best();
	if (it == g_token.ready.end())
		return g_token.take_outside();
	Task *t = *it;
	g_token.ready.erase(it);
	return t;
}

[[noreturn]] void deadlock() QE_REQUIRES(g_lock)
{
	const unsigned long long seed = g_state.options.seed;
	g_lock.unlock();
	report_misuse("explored schedule (seed %llu) deadlocks: an outside caller waits and no thread can run", seed);
	std::abort();
}

void switch_away() QE_REQUIRES(g_lock)
{
	Task *next = take_best();
	if (!next && outside_caller_blocked())
		deadlock();
	g_token.give(next);
}

// The running platform task `self` may go on, or hand the CPU to a ready
// task of higher priority, staying ready itself.
void choose(Task *self) QE_REQUIRES(g_lock)
{
	auto it = best();
	if (self->has_cpu && (it == g_token.ready.end() || (*it)->priority < self->priority ||
			      ((*it)->priority == self->priority && (*it)->id > self->id)))
		return;
	if (it == g_token.ready.end() && g_token.ready_outside.empty())
		return; // nobody else can run: the task goes on, with or without a CPU
	ready(self);
	switch_away();
	g_token.wait(self);
}

class Explorer final : public Policy {
public:
	void enter(Task *self) override QE_REQUIRES(g_lock) { g_token.enter(self); }

	void leave(Task *self) override QE_REQUIRES(g_lock)
	{
		while (!g_token.ready.empty()) {
			self->run = Run::kReady;
			g_token.ready_outside.push_front(self);
			g_token.give(take_best());
			g_token.wait(self);
		}
		self->run = Run::kIdle;
		g_token.current = nullptr;
		if (!g_token.ready_outside.empty())
			g_token.give(g_token.take_outside());
	}

	void step(Task *self) override QE_REQUIRES(g_lock)
	{
		State &s = g_state;
		s.step++;
		if (s.next_change < s.change_points.size() && s.change_points[s.next_change] == s.step) {
			s.next_change++;
			self->priority = s.options.depth - s.next_change; // below every initial priority
			if (!s.cpu_wait.empty()) {
				release_cpu(self);
				want_cpu(self);
			}
		}
		choose(self);
	}

	void block(Task *self) override QE_REQUIRES(g_lock)
	{
		self->run = Run::kBlocked;
		if (self->kind != Kind::kOutside)
			release_cpu(self);
		switch_away();
		g_token.wait(self);
	}

	void make_ready(Task *t) override QE_REQUIRES(g_lock)
	{
		if (t->run == Run::kBlocked)
			ready(t);
	}

	void wake(Task *t, std::vector<Task *> &) override QE_REQUIRES(g_lock) { make_ready(t); }

	// The woken are ready already; who runs now is the schedule's choice.
	void run_woken(Task *self, const std::vector<Task *> &) override QE_REQUIRES(g_lock)
	{
		if (self->kind != Kind::kOutside)
			choose(self);
	}

	// A preemption point's helper runs at once, as in deterministic mode.
	void run_helper(Task *self, Task *helper) override QE_REQUIRES(g_lock)
	{
		if (self->kind == Kind::kOutside) {
			self->run = Run::kReady;
			g_token.ready_outside.push_front(self);
		} else {
			ready(self);
		}
		give_priority(helper);
		g_token.give(helper);
		g_token.wait(self);
	}

	void first_run(Task *t) override QE_REQUIRES(g_lock) { g_token.wait(t); }

	void finished(Task *t) override QE_REQUIRES(g_lock)
	{
		t->run = Run::kDead;
		release_cpu(t);
		switch_away();
	}

	void reset() override QE_REQUIRES(g_lock)
	{
		g_token.clear();
		g_state.cpu_wait.clear();
		g_state.cpus_held = 0;
	}

	bool runs_tasks_as_contexts() const override { return true; }
};

} // namespace

Policy &explore_policy()
{
	static Explorer policy;
	return policy;
}

void explore_reset(const Options &options)
{
	State &s = g_state;
	s.options = options.explore;
	s.options.cpus = std::max(1u, s.options.cpus);
	s.options.depth = std::max(1u, s.options.depth);
	s.options.steps = std::max<u64>(1, s.options.steps);
	s.rng.seed(s.options.seed);
	s.step = 0;
	s.next_change = 0;
	s.change_points.clear();
	while (s.change_points.size() + 1 < s.options.depth) {
		const u64 at = 1 + s.rng() % s.options.steps;
		if (std::find(s.change_points.begin(), s.change_points.end(), at) == s.change_points.end())
			s.change_points.push_back(at);
		if (s.change_points.size() >= s.options.steps)
			break;
	}
	std::sort(s.change_points.begin(), s.change_points.end());
}

u64 explore_steps_taken()
{
	return g_state.step;
}

} // namespace qe::host::sched
