// SPDX-License-Identifier: GPL-2.0-only
// Free-running mode: every task runs on its own, in parallel with the others
// and with outside callers.  A blocked task sleeps until it is told to look
// again; nothing decides who runs next.
#include "sched_policy.h"
#include "sched_thread.h"

namespace qe::host::sched {
namespace {

class FreeRunning final : public Policy {
public:
	void enter(Task *) override QE_REQUIRES(g_lock) {}
	void leave(Task *) override QE_REQUIRES(g_lock) {}
	void block(Task *self) override QE_REQUIRES(g_lock) { park(self); }
	void make_ready(Task *t) override QE_REQUIRES(g_lock) { unpark(t); }
	void wake(Task *t, std::vector<Task *> &) override QE_REQUIRES(g_lock) { unpark(t); }
	void run_woken(Task *, const std::vector<Task *> &) override QE_REQUIRES(g_lock) {}
	// Preemption helpers exist in deterministic mode only.
	void run_helper(Task *, Task *) override QE_REQUIRES(g_lock) {}

	void first_run(Task *t) override QE_REQUIRES(g_lock)
	{
		while (!t->started)
			park(t);
	}

	void finished(Task *) override QE_REQUIRES(g_lock) {}
	void reset() override QE_REQUIRES(g_lock) {}
	bool runs_tasks_as_contexts() const override { return false; }
};

} // namespace

Policy &free_running_policy()
{
	static FreeRunning policy;
	return policy;
}

} // namespace qe::host::sched
