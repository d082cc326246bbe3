/* SPDX-License-Identifier: GPL-2.0-only */
/* Atomic bit operations, atomic_t and once-accessors.
 *
 * Facade: the operations themselves come from the build's backend, which maps
 * them to the kernel's own in the kernel build and to compiler atomics in the
 * host build (so the host build is free of data races in the C++ sense).
 *
 *   set_bit(nr, addr) / clear_bit(nr, addr)  atomic, unordered RMW of one bit
 *   test_bit(nr, addr)                        a single read of the word
 *   atomic_read(v) / atomic_set(v, i)         single read / single store
 *   atomic_cmpxchg(v, old, new)               fully ordered; yields the old value
 *   READ_ONCE(x) / WRITE_ONCE(x, val)         a single untorn read / store of a
 *                                             plain value shared between threads
 */
#pragma once

#include <platform/types.h>
#include <qe_backend/atomic.h>
