/* SPDX-License-Identifier: GPL-2.0-only */
/* Host backend of <platform/atomic.h>: compiler atomics, so that every access
 * to shared data is a C++ atomic access (ThreadSanitizer-clean).  The
 * orderings are the kernel's: bit operations are relaxed, atomic_cmpxchg is
 * fully ordered.
 *
 * Built with QE_EXPLORE_ATOMICS (the module's second host build, for seeded
 * exploration only), every operation first calls qe_explore_point(), the
 * host's scheduling point, so a seed may switch tasks at each bit operation,
 * atomic and once-access as at any platform call.  The module proper is
 * built without it: its atomics stay inline, with no call and no symbol
 * beyond the platform's. */
#pragma once

#include <platform/types.h>

#ifdef QE_EXPLORE_ATOMICS
extern "C" void qe_explore_point(void) noexcept;
#define QE_ATOMIC_POINT() qe_explore_point()
#else
#define QE_ATOMIC_POINT() ((void)0)
#endif

typedef struct {
	int counter;
} atomic_t;

static inline void set_bit(long nr, volatile unsigned long *addr)
{
	QE_ATOMIC_POINT();
	__atomic_fetch_or(&addr[nr / BITS_PER_LONG], 1UL << (nr % BITS_PER_LONG), __ATOMIC_RELAXED);
}

static inline void clear_bit(long nr, volatile unsigned long *addr)
{
	QE_ATOMIC_POINT();
	__atomic_fetch_and(&addr[nr / BITS_PER_LONG], ~(1UL << (nr % BITS_PER_LONG)), __ATOMIC_RELAXED);
}

static inline bool test_bit(long nr, const volatile unsigned long *addr)
{
	QE_ATOMIC_POINT();
	return (__atomic_load_n(&addr[nr / BITS_PER_LONG], __ATOMIC_RELAXED) >> (nr % BITS_PER_LONG)) & 1UL;
}

static inline int atomic_read(const atomic_t *v)
{
	QE_ATOMIC_POINT();
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}

static inline void atomic_set(atomic_t *v, int i)
{
	QE_ATOMIC_POINT();
	__atomic_store_n(&v->counter, i, __ATOMIC_RELAXED);
}

static inline int atomic_cmpxchg(atomic_t *v, int old, int new_value)
{
	QE_ATOMIC_POINT();
	__atomic_compare_exchange_n(&v->counter, &old, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return old;
}

#ifdef QE_EXPLORE_ATOMICS
#define READ_ONCE(x) (QE_ATOMIC_POINT(), __atomic_load_n(&(x), __ATOMIC_RELAXED))
#define WRITE_ONCE(x, val) (QE_ATOMIC_POINT(), __atomic_store_n(&(x), (val), __ATOMIC_RELAXED))
#else
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)
#endif
