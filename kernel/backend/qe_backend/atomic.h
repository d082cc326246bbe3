/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel backend of <platform/atomic.h>: the read-modify-write operations
 * are the kernel's own (its set_bit, clear_bit and atomic_cmpxchg are inline
 * assembly in its headers, so the glue calls them for the module); single
 * reads and stores are volatile accesses, as the kernel's READ_ONCE,
 * WRITE_ONCE, atomic_read and atomic_set are. */
#pragma once

#include <platform/types.h>

typedef struct {
	int counter;
} atomic_t;

extern "C" {
void qe_glue_set_bit(long nr, volatile unsigned long *addr) noexcept;
void qe_glue_clear_bit(long nr, volatile unsigned long *addr) noexcept;
int qe_glue_atomic_cmpxchg(atomic_t *v, int old, int new_value) noexcept;
}

#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) (*(volatile __typeof__(x) *)&(x) = (val))

static inline void set_bit(long nr, volatile unsigned long *addr)
{
	qe_glue_set_bit(nr, addr);
}

static inline void clear_bit(long nr, volatile unsigned long *addr)
{
	qe_glue_clear_bit(nr, addr);
}

static inline bool test_bit(long nr, const volatile unsigned long *addr)
{
	return (addr[nr / BITS_PER_LONG] >> (nr % BITS_PER_LONG)) & 1UL;
}

static inline int atomic_read(const atomic_t *v)
{
	return READ_ONCE(v->counter);
}

static inline void atomic_set(atomic_t *v, int i)
{
	WRITE_ONCE(v->counter, i);
}

static inline int atomic_cmpxchg(atomic_t *v, int old, int new_value)
{
	return qe_glue_atomic_cmpxchg(v, old, new_value);
}
