// SPDX-License-Identifier: GPL-2.0-only
// Host kmalloc()/kfree() on the C library's allocator (so AddressSanitizer
// watches the module's blocks), with every live block tracked.
#include <qe_host/memory.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"
#include "lock.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace qe::host {
namespace {

internal::Mutex g_mem_mutex;
std::unordered_map<const void *, size_t> g_live QE_GUARDED_BY(g_mem_mutex); // block → size
u64 g_total_allocs QE_GUARDED_BY(g_mem_mutex) = 0;

} // namespace

size_t mem_live_blocks()
{
	internal::MutexLock guard(g_mem_mutex);
	return g_live.size();
}

u64 mem_total_allocs()
{
	internal::MutexLock guard(g_mem_mutex);
	return g_total_allocs;
}

namespace internal {

// Blocks still live here were leaks, already visible through leaks(); they
// are freed so LeakSanitizer reports only what the platform cannot see.
void mem_reset(const Options &)
{
	MutexLock guard(g_mem_mutex);
	for (const auto &entry : g_live)
		std::free(const_cast<void *>(entry.first));
	g_live.clear();
	g_total_allocs = 0;
}

} // namespace internal
} // namespace qe::host

extern "C" void *kmalloc(size_t size, gfp_t flags) noexcept
{
	qe::host::internal::sched_point();
	(void)flags;
	using namespace qe::host;
	if (internal::fault_hit(FaultPoint::kKmalloc))
		return nullptr;
	void *block = std::malloc(size);
	if (!block)
		return nullptr;
	std::memset(block, kAllocPoison, size);
	internal::MutexLock guard(g_mem_mutex);
	g_live.emplace(block, size);
	++g_total_allocs;
	return block;
}

// A pointer that is not a live block (freed already, or never from kmalloc)
// is reported and left alone.
extern "C" void kfree(const void *block) noexcept
{
	qe::host::internal::sched_point();
	if (!block)
		return;
	using namespace qe::host;
	{
		internal::MutexLock guard(g_mem_mutex);
		if (g_live.erase(block) == 0) {
			report_misuse("kfree(%p): not a live block (freed twice, or not from kmalloc)", block);
			return;
		}
	}
	std::free(const_cast<void *>(block));
}
