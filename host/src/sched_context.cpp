// SPDX-License-Identifier: GPL-2.0-only
// The user-space context primitive (sched_context.h): the x86-64 switch or
// the C library's contexts, a new context's stack and first frame, and the
// sanitizers' and Valgrind's fiber hooks.
#include "sched_context.h"

#include <cstdint>
#include <sys/mman.h>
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

// Room for the module's calls and the host's services beneath them, with
// the sanitizers' larger frames; pages are only taken as they are touched.
constexpr size_t kStackSize = size_t{1} << 20;

#ifndef QE_SCHED_SWITCH_ASM
// makecontext() passes ints: the entry and its argument in halves.
void (*t_entry)(void *) = nullptr;
void context_start(unsigned hi, unsigned lo)
{
	t_entry(reinterpret_cast<void *>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

} // namespace

ContextStack::~ContextStack()
{
	if (!map_)
		return;
#ifdef QE_SCHED_TSAN
	if (ctx_->tsan)
		__tsan_destroy_fiber(ctx_->tsan);
#endif
#ifdef QE_SCHED_VALGRIND
	VALGRIND_STACK_DEREGISTER(valgrind_id_);
#endif
#ifdef QE_SCHED_ASAN
	// Frames left poisoned must not outlive the stack, or a later mapping
	// at the same place would seem poisoned.
	__asan_unpoison_memory_region(map_, map_size_);
#endif
	munmap(map_, map_size_);
}

bool ContextStack::make(Context &ctx, void (*entry)(void *), void *arg, const char *name)
{
	(void)name;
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
	ctx_ = &ctx;
	map_ = map;
	map_size_ = size;
	char *bottom = static_cast<char *>(map) + page;
	ctx.stack_bottom = bottom;
	ctx.stack_size = kStackSize;
#ifdef QE_SCHED_VALGRIND
	valgrind_id_ = VALGRIND_STACK_REGISTER(bottom, bottom + kStackSize);
#endif
#ifdef QE_SCHED_TSAN
	ctx.tsan = __tsan_create_fiber(0);
	__tsan_set_fiber_name(ctx.tsan, name);
#endif
#ifdef QE_SCHED_SWITCH_ASM
	// What qe_sched_switch() pops: the MXCSR and x87 control words (the
	// caller's), r15, r14, r13 = arg, r12 = entry, rbx, rbp = 0 (the end of
	// frame chains), and the return into qe_sched_start, which then finds
	// the stack 16-byte aligned for its call.
	uint32_t mxcsr;
	uint16_t fpucw;
	asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(fpucw));
	auto *frame = reinterpret_cast<uint64_t *>(bottom + kStackSize - 80);
	frame[0] = mxcsr | static_cast<uint64_t>(fpucw) << 32;
	frame[1] = 0;						// r15
	frame[2] = 0;						// r14
	frame[3] = reinterpret_cast<uint64_t>(arg);		// r13
	frame[4] = reinterpret_cast<uint64_t>(entry);		// r12
	frame[5] = 0;						// rbx
	frame[6] = 0;						// rbp
	frame[7] = reinterpret_cast<uint64_t>(&qe_sched_start); // return address
	ctx.sp = frame;
#else
	if (getcontext(&ctx.uc) != 0)
		return false;
	ctx.uc.uc_stack.ss_sp = bottom;
	ctx.uc.uc_stack.ss_size = kStackSize;
	ctx.uc.uc_link = nullptr;
	t_entry = entry; // one entry for every context
	const auto a = reinterpret_cast<uintptr_t>(arg);
	makecontext(&ctx.uc, reinterpret_cast<void (*)()>(&context_start), 2, static_cast<unsigned>(a >> 32),
		    static_cast<unsigned>(a));
#endif
	return true;
}

void context_switch(Context *from, Context *to, bool exiting)
{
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
}

void context_landed(Context *self, Context *from)
{
#ifdef QE_SCHED_ASAN
	__sanitizer_finish_switch_fiber(self->fake_stack, &from->stack_bottom, &from->stack_size);
#else
	(void)self;
	(void)from;
#endif
}

} // namespace qe::host::sched
