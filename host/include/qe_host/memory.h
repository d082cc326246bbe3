/* SPDX-License-Identifier: GPL-2.0-only */
// Host kmalloc()/kfree(): fresh blocks are poisoned, so a field the module
// forgets to set shows up; every block is tracked, so a leak, a double free
// or a foreign pointer is caught.
#pragma once

#include <platform/types.h>

namespace qe::host {

inline constexpr u8 kAllocPoison = 0x5a;

// kmalloc() is made to fail with fail_next(FaultPoint::kKmalloc, n) (fault.h).

size_t mem_live_blocks();
u64 mem_total_allocs(); // successful kmalloc() calls since set-up

} // namespace qe::host
