// Host kmalloc()/kfree() on the C library's allocator (so AddressSanitizer
// watches the module's blocks), with every live block tracked.
#include <qe_host/memory.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qe::host {
namespace {

// g_mem_mutex guards everything below it.
std::mutex g_mem_mutex;
std::unordered_map<const void *, size_t> g_live; // block → size
unsigned g_fail_next = 0;
u64 g_total_allocs = 0;

} // namespace

void mem_fail_next(unsigned n)
{
	std::lock_guard<std::mutex> guard(g_mem_mutex);
	g_fail_next = n;
}

size_t mem_live_blocks()
{
	std::lock_guard<std::mutex> guard(g_mem_mutex);
	return g_live.size();
}

u64 mem_total_allocs()
{
	std::lock_guard<std::mutex> guard(g_mem_mutex);
	return g_total_allocs;
}

namespace internal {

// Blocks still live here were leaks, already visible through leaks(); they
// are freed so LeakSanitizer reports only what the platform cannot see.
void mem_reset()
{
	std::lock_guard<std::mutex> guard(g_mem_mutex);
	for (const auto &entry : g_live)
		std::free(const_cast<void *>(entry.first));
	g_live.clear();
	g_fail_next = 0;
	g_total_allocs = 0;
}

} // namespace internal
} // namespace qe::host

extern "C" void *kmalloc(size_t size, gfp_t flags) noexcept
{
	(void)flags;
	using namespace qe::host;
	{
		std::lock_guard<std::mutex> guard(g_mem_mutex);
		if (g_fail_next > 0) {
			--g_fail_next;
			return nullptr;
		}
	}
	void *block = std::malloc(size);
	if (!block)
		return nullptr;
	std::memset(block, kAllocPoison, size);
	std::lock_guard<std::mutex> guard(g_mem_mutex);
	g_live.emplace(block, size);
	++g_total_allocs;
	return block;
}

// A pointer that is not a live block (freed already, or never from kmalloc)
// is reported and left alone.
extern "C" void kfree(const void *block) noexcept
{
	if (!block)
		return;
	using namespace qe::host;
	{
		std::lock_guard<std::mutex> guard(g_mem_mutex);
		if (g_live.erase(block) == 0) {
			report_misuse("kfree(%p): not a live block (freed twice, or not from kmalloc)", block);
			return;
		}
	}
	std::free(const_cast<void *>(block));
}
