/* SPDX-License-Identifier: GPL-2.0-only */
// The user-space context primitive of deterministic mode: a place a thread
// of execution can be left and resumed, a stack of its own for a new one,
// and the switch between two, with the hooks that let AddressSanitizer,
// ThreadSanitizer and Valgrind follow a switch of stacks.  It knows nothing
// of tasks or of the scheduler's lock (sched_thread.cpp builds on it).
#pragma once

#include <atomic>
#include <cstddef>

// The switch itself: x86-64 saves and loads its callee-saved registers and
// the stack pointer (sched_context.cpp); other machines, or a build with
// QE_SCHED_UCONTEXT defined, use the C library's contexts.
#if defined(__x86_64__) && !defined(QE_SCHED_UCONTEXT)
#define QE_SCHED_SWITCH_ASM 1
#else
#include <ucontext.h>
#endif

namespace qe::host::sched {

// An operating-system thread's own stack, or a platform task's.
struct Context {
#ifdef QE_SCHED_SWITCH_ASM
	void *sp = nullptr; // where the switch left it
#else
	ucontext_t uc;
#endif
	// Some thread runs on it, or has switched away from it and not yet
	// saved it: no other thread may resume it meanwhile.
	std::atomic<bool> running{false};
	// AddressSanitizer: the stack's bounds, and its fake stack while it is
	// switched away.
	const void *stack_bottom = nullptr;
	size_t stack_size = 0;
	void *fake_stack = nullptr;
	// ThreadSanitizer: its fiber.
	void *tsan = nullptr;
};

// A context's own stack (guard page first) and the debugging tools' record
// of it; unmapped when destroyed.
class ContextStack {
public:
	ContextStack() = default;
	~ContextStack();
	ContextStack(const ContextStack &) = delete;
	ContextStack &operator=(const ContextStack &) = delete;

	// Maps the stack and makes `ctx` begin in entry(arg) on it, its
	// ThreadSanitizer fiber named `name`; false when no stack can be had.
	// entry never returns: it ends by switching away for good.
	bool make(Context &ctx, void (*entry)(void *), void *arg, const char *name);
	bool mapped() const { return map_ != nullptr; }

private:
	Context *ctx_ = nullptr;
	void *map_ = nullptr;
	size_t map_size_ = 0;
	unsigned valgrind_id_ = 0;
};

// Leaves `from`, running on this thread, for `to`: returns when some thread
// switches back to `from`.  A context `exiting` is never switched back to.
// The caller keeps the running flags (Context::running).
void context_switch(Context *from, Context *to, bool exiting);
// First thing on `self` after a switch came to it from `from`.
void context_landed(Context *self, Context *from);

} // namespace qe::host::sched
