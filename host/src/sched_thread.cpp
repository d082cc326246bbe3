// How a simulated thread runs.
//
// Free-running mode: every platform task is an operating-system thread.  A
// task's body runs on a std::thread of its own, a task parks on a condition
// variable of its own under g_lock, and an ended task is joined before it
// is freed.
//
// Deterministic mode: only one simulated thread runs at a time, so a
// platform task (a kernel thread or a helper) is a user-space context with
// a stack of its own, run by the operating-system thread that hands it the
// CPU.  Handing the CPU to a context is a switch of stacks, the cost of a
// function call: unpark() notes the context on the calling thread, and that
// thread's next park() switches to it.  A context that parks with no one to
// hand to switches back to its thread's own stack, where the outside caller
// of that thread waits as before, on its condition variable.  An outside
// caller is always its own thread.  With two outside threads a context can
// be resumed by another thread than the one it left: a switch lets g_lock
// go, and a context is resumed only once the thread that left it has saved
// it (Context::running).  Platform code that may block must therefore keep
// no thread-local state across the block (the module keeps none at all).
//
// The calling task is found through a thread-local pointer (the context
// running on the thread, else the thread's own task).  The task bodies (a
// kernel thread's function, a helper's callback) are run here too.
#include "sched_policy.h"
#include "sched_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QE_SCHED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QE_SCHED_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QE_SCHED_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QE_SCHED_TSAN 1
#endif
#endif

#ifdef QE_SCHED_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef QE_SCHED_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QE_SCHED_VALGRIND 1
#endif

// The switch itself: x86-64 saves and loads its callee-saved registers and
// the stack pointer here; other machines use the C library's contexts.
#if defined(__x86_64__)
#define QE_SCHED_SWITCH_ASM 1
#else
#include <ucontext.h>
#endif

#ifdef QE_SCHED_SWITCH_ASM
extern "C" {
// Saves the caller's registers on its stack and its stack pointer in
// *save, then continues on the stack at `load`, as it was saved there.
void qe_sched_switch(void **save, void *load);
// Where a new context begins: calls r12(r13); that call never returns.
void qe_sched_start();
}

asm(R"(
	.text
	.p2align 4
	.globl qe_sched_switch
	.hidden qe_sched_switch
	.type qe_sched_switch, @function
qe_sched_switch:
	.cfi_startproc
	pushq %rbp
	.cfi_adjust_cfa_offset 8
	pushq %rbx
	.cfi_adjust_cfa_offset 8
	pushq %r12
	.cfi_adjust_cfa_offset 8
	pushq %r13
	.cfi_adjust_cfa_offset 8
	pushq %r14
	.cfi_adjust_cfa_offset 8
	pushq %r15
	.cfi_adjust_cfa_offset 8
	subq $8, %rsp
	.cfi_adjust_cfa_offset 8
	stmxcsr (%rsp)
	fnstcw 4(%rsp)
	movq %rsp, (%rdi)
	movq %rsi, %rsp
	ldmxcsr (%rsp)
	fldcw 4(%rsp)
	addq $8, %rsp
	.cfi_adjust_cfa_offset -8
	popq %r15
	.cfi_adjust_cfa_offset -8
	popq %r14
	.cfi_adjust_cfa_offset -8
	popq %r13
	.cfi_adjust_cfa_offset -8
	popq %r12
	.cfi_adjust_cfa_offset -8
	popq %rbx
	.cfi_adjust_cfa_offset -8
	popq %rbp
	.cfi_adjust_cfa_offset -8
	ret
	.cfi_endproc
	.size qe_sched_switch, .-qe_sched_switch

	.p2align 4
	.globl qe_sched_start
	.hidden qe_sched_start
	.type qe_sched_start, @function
qe_sched_start:
	.cfi_startproc
	.cfi_undefined rip
	movq %r13, %rdi
	callq *%r12
	ud2
	.cfi_endproc
	.size qe_sched_start, .-qe_sched_start
)");
#endif

namespace qe::host::sched {
namespace {

// A place a thread of execution can be left and resumed: an operating-system
// thread's own stack, or a platform task's.
struct Context {
#ifdef QE_SCHED_SWITCH_ASM
	void *sp = nullptr; // where qe_sched_switch() left it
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

// Room for the module's calls and the host's services beneath them, with
// the sanitizers' larger frames; pages are only taken as they are touched.
constexpr size_t kStackSize = size_t{1} << 20;

// What an operating-system thread runs, in deterministic mode.
struct Cpu {
	Cpu() { native.running.store(true, std::memory_order_relaxed); }

	Context native;		 // the thread's own stack
	Task *on = nullptr;	 // the platform task running on the thread; null: its own stack
	Task *next = nullptr;	 // handed the CPU: switched to at the thread's next park()
	Context *from = nullptr; // the context the last switch to this thread came from
};

thread_local Cpu t_cpu;

// The calling thread's Cpu, its address taken afresh on every call: after
// a switch the caller may be running on another thread than before it.
__attribute__((noinline)) Cpu &this_cpu()
{
	asm volatile("");
	return t_cpu;
}

} // namespace

struct Thread {
	Thread() = default;
	~Thread();
	Thread(const Thread &) = delete;
	Thread &operator=(const Thread &) = delete;

	std::condition_variable cv; // its task parks on it, others notify it (a thread of its own)
	std::thread os;		    // a platform task's thread; joined by whoever reaps it
	// Deterministic mode: a platform task's context and stack (guard page
	// first).
	Context ctx;
	void *map = nullptr;
	size_t map_size = 0;
	unsigned valgrind_id = 0;

	bool is_context() const { return map != nullptr; }
};

Thread::~Thread()
{
	if (!map)
		return;
#ifdef QE_SCHED_TSAN
	if (ctx.tsan)
		__tsan_destroy_fiber(ctx.tsan);
#endif
#ifdef QE_SCHED_VALGRIND
	VALGRIND_STACK_DEREGISTER(valgrind_id);
#endif
#ifdef QE_SCHED_ASAN
	// Frames left poisoned must not outlive the stack, or a later mapping
	// at the same place would seem poisoned.
	__asan_unpoison_memory_region(map, map_size);
#endif
	munmap(map, map_size);
}

namespace {

// The calling thread's task; an outside record is valid only in the
// generation it was made in (a reset frees it).
thread_local Task *t_self = nullptr;
thread_local u64 t_self_generation = 0;

// `self` runs again, on this thread, after a switch: the context the switch
// came from is saved, and any thread may resume it from here on.  A context
// that starts has no fake stack yet.
__attribute__((noinline)) void landed(Context *self)
{
	Cpu &cpu = this_cpu();
	Context *from = cpu.from;
#ifdef QE_SCHED_ASAN
	__sanitizer_finish_switch_fiber(self->fake_stack, &from->stack_bottom, &from->stack_size);
#else
	(void)self;
#endif
	from->running.store(false, std::memory_order_release);
}

// Leaves the running context `from` (on this thread) for `to`, g_lock let go
// meanwhile; returns, g_lock held again, once some thread switches back to
// `from`.  A context `exiting` is never switched back to.
void switch_to(Context *from, Context *to, bool exiting) QE_REQUIRES(g_lock)
{
	this_cpu().from = from;
	g_lock.unlock();
	while (to->running.exchange(true, std::memory_order_acquire))
		std::this_thread::yield(); // another thread is still leaving it
#ifdef QE_SCHED_ASAN
	__sanitizer_start_switch_fiber(exiting ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#else
	(void)exiting;
#endif
#ifdef QE_SCHED_TSAN
	if (!from->tsan) // a thread's own stack, left for the first time
		from->tsan = __tsan_get_current_fiber();
	__tsan_switch_to_fiber(to->tsan, 0);
#endif
#ifdef QE_SCHED_SWITCH_ASM
	qe_sched_switch(&from->sp, to->sp);
#else
	swapcontext(&from->uc, &to->uc);
#endif
	landed(from);
	g_lock.lock();
}

// A kernel thread stopped before it first ran never runs its body, as in
// the kernel; a helper's callback that throws is misuse.  Called, and
// returns, with g_lock held; the body runs without it.
int run_body(Task *t) QE_REQUIRES(g_lock)
{
	if (t->kind == Kind::kKthread) {
		if (t->should_stop)
			return -EINTR;
		g_lock.unlock();
		const int result = t->fn(t->data);
		g_lock.lock();
		return result;
	}
	g_lock.unlock();
	try {
		t->helper_fn();
	} catch (...) {
		report_misuse("preemption callback at \"%s\" threw", t->name.c_str());
	}
	g_lock.lock();
	return 0;
}

// A platform task's life on a thread of its own.
void task_main(Task *t)
{
	g_lock.lock();
	set_current_task(t);
	policy().first_run(t);
	t->wait = Wait::kNone;
	finish_task(t, run_body(t));
	g_lock.unlock();
}

// A platform task's life as a context; the task's end hands the CPU on,
// and the last switch leaves the context for good.
[[noreturn]] QE_NO_THREAD_SAFETY_ANALYSIS void context_main(void *arg)
{
	Task *t = static_cast<Task *>(arg);
	landed(&t->thread->ctx);
	g_lock.lock();
	policy().first_run(t);
	t->wait = Wait::kNone;
	finish_task(t, run_body(t));
	Cpu &cpu = this_cpu();
	Task *next = cpu.next;
	cpu.next = nullptr;
	cpu.on = next;
	switch_to(&t->thread->ctx, next ? &next->thread->ctx : &cpu.native, true);
	__builtin_unreachable();
}

#ifndef QE_SCHED_SWITCH_ASM
void context_start(unsigned hi, unsigned lo)
{
	context_main(reinterpret_cast<void *>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

// Gives t a stack and a context that begins in context_main(t).
bool make_context(Task *t)
{
	Thread &th = *t->thread;
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	const size_t size = kStackSize + page;
	void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
			 -1, 0);
	if (map == MAP_FAILED)
		return false;
	if (mprotect(map, page, PROT_NONE) != 0) {
		munmap(map, size);
		return false;
	}
	th.map = map;
	th.map_size = size;
	char *bottom = static_cast<char *>(map) + page;
	th.ctx.stack_bottom = bottom;
	th.ctx.stack_size = kStackSize;
#ifdef QE_SCHED_VALGRIND
	th.valgrind_id = VALGRIND_STACK_REGISTER(bottom, bottom + kStackSize);
#endif
#ifdef QE_SCHED_TSAN
	th.ctx.tsan = __tsan_create_fiber(0);
	__tsan_set_fiber_name(th.ctx.tsan, t->name.c_str());
#endif
#ifdef QE_SCHED_SWITCH_ASM
	// What qe_sched_switch() pops: the MXCSR and x87 control words (the
	// caller's), r15, r14, r13 = t, r12 = context_main, rbx, rbp = 0 (the
	// end of frame chains), and the return into qe_sched_start, which then
	// finds the stack 16-byte aligned for its call.
	u32 mxcsr;
	u16 fpucw;
	asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(fpucw));
	auto *frame = reinterpret_cast<u64 *>(bottom + kStackSize - 80);
	frame[0] = mxcsr | static_cast<u64>(fpucw) << 32;
	frame[1] = 0;					   // r15
	frame[2] = 0;					   // r14
	frame[3] = reinterpret_cast<u64>(t);		   // r13
	frame[4] = reinterpret_cast<u64>(&context_main);   // r12
	frame[5] = 0;					   // rbx
	frame[6] = 0;					   // rbp
	frame[7] = reinterpret_cast<u64>(&qe_sched_start); // return address
	th.ctx.sp = frame;
#else
	if (getcontext(&th.ctx.uc) != 0)
		return false;
	th.ctx.uc.uc_stack.ss_sp = bottom;
	th.ctx.uc.uc_stack.ss_size = kStackSize;
	th.ctx.uc.uc_link = nullptr;
	const auto arg = reinterpret_cast<uintptr_t>(t);
	makecontext(&th.ctx.uc, reinterpret_cast<void (*)()>(&context_start), 2, static_cast<unsigned>(arg >> 32),
		    static_cast<unsigned>(arg));
#endif
	return true;
}

} // namespace

Task::Task(Kind task_kind, std::string task_name)
    : kind(task_kind), name(std::move(task_name)), generation(g_generation), id(++g_task_seq), thread(new Thread)
{
}

Task::~Task() = default;

Task *current_task(u64 generation)
{
	if (Task *t = this_cpu().on)
		return t;
	return t_self && t_self_generation == generation ? t_self : nullptr;
}

void set_current_task(Task *t)
{
	t_self = t;
	t_self_generation = t->generation;
}

bool start_task(Task *t)
{
	if (policy().runs_tasks_as_contexts())
		return make_context(t);
	try {
		t->thread->os = std::thread(task_main, t);
	} catch (...) {
		return false;
	}
	return true;
}

void park(Task *self)
{
	Cpu &cpu = this_cpu();
	Context *from = cpu.on ? &cpu.on->thread->ctx : &cpu.native;
	if (Task *next = cpu.next) {
		cpu.next = nullptr;
		cpu.on = next;
		switch_to(from, &next->thread->ctx, false);
	} else if (cpu.on) {
		// Nothing to hand to on this thread: back to its own stack, whose
		// task waits for its turn there.
		cpu.on = nullptr;
		switch_to(from, &cpu.native, false);
	} else {
		g_lock.wait(self->thread->cv);
	}
}

// A context runs on the thread that hands it the CPU, at that thread's
// next park(); a task of its own thread is told through its condition
// variable, unless it is the caller's thread, which is running.
void unpark(Task *t)
{
	if (t->thread->is_context()) {
		Cpu &cpu = this_cpu();
		if (cpu.on != t)
			cpu.next = t;
		return;
	}
	if (t != t_self || t_self_generation != t->generation)
		t->thread->cv.notify_one();
}

void reap(Task *t)
{
	if (!t)
		return;
	if (t->thread->is_context()) {
		while (t->thread->ctx.running.load(std::memory_order_acquire))
			std::this_thread::yield(); // its last switch is still leaving it
	} else if (t->thread->os.joinable()) {
		t->thread->os.join();
	}
	delete t;
}

} // namespace qe::host::sched
