// SPDX-License-Identifier: GPL-2.0-only
// One platform call into the host scheduler in the one-CPU modes (Ctx):
// taking g_lock and the calling task's record (an outside caller's made on
// its first call), an outside caller's entry
// and exit through the mode's policy; and the misuse reports of any mode,
// held until the call's locks are let go.
#include "sched_call.h"
#include "sched_policy.h"
#include "sched_thread.h"

#include "internal.h"

#include <cstdarg>

namespace qe::host::sched {

// An outside record is valid only in the generation it was made in (a
// reset frees it).
Task *self_locked()
{
	if (Task *t = current_task(g_generation))
		return t;
	Task *t = new Task(Kind::kOutside, "outside");
	g_outside.push_back(t);
	set_current_task(t);
	return t;
}

Ctx::Ctx()
{
	g_lock.lock();
	self_ = self_locked();
	if (self_->kind == Kind::kOutside)
		policy().enter(self_);
	else if (g_exploring)
		policy().step(self_);
}

Ctx::~Ctx()
{
	std::vector<Task *> ended;
	if (self_->kind == Kind::kOutside) {
		policy().leave(self_);
		ended.swap(g_zombies);
	} else if (g_exploring) {
		policy().step(self_); // the call's return is a choice too
	}
	g_lock.unlock();
	for (Task *t : ended)
		reap(t);
}

void Misuse::report()
{
	report_misuse("%s", misuse_.c_str());
}

void Misuse::misuse(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (!misuse_.empty())
		misuse_ += "; ";
	misuse_ += internal::vformat(fmt, args).value_or(fmt);
	va_end(args);
}

void Ctx::block()
{
	policy().block(self_);
}

void Ctx::run_woken(const std::vector<Task *> &woken)
{
	policy().run_woken(self_, woken);
}

void Ctx::run_helper(Task *helper)
{
	policy().run_helper(self_, helper);
}

} // namespace qe::host::sched
