/* SPDX-License-Identifier: GPL-2.0-only */
/* Fixed-width types and basic definitions for freestanding module code.
 *
 * The integer types are the kernel's own (its int-ll64 set: s64 and u64 are
 * long long, not long, even where both are 64 bits wide), in both builds:
 * a callback the kernel calls through a pointer is checked against the type
 * of that pointer under the kernel's control-flow integrity, and the check
 * tells long from long long.  The kernel build pins each of them against the
 * kernel being built against.  size_t, uintptr_t and va_list come from the
 * compiler's predefined macros, so this works under -nostdinc, and name the
 * same types as the C library's where the host build includes both.
 */
#pragma once

typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;
typedef long long s64;
typedef unsigned long long u64;

typedef __SIZE_TYPE__ size_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef __builtin_va_list va_list;

/* Monotonic time in nanoseconds, as the kernel has it. */
typedef s64 ktime_t;

/* Hosted code may already have the C library's, which is the same builtin. */
#ifndef offsetof
#define offsetof(type, member) __builtin_offsetof(type, member)
#endif
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define BITS_PER_LONG (8 * sizeof(unsigned long))
#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)

static_assert(sizeof(s32) == 4 && sizeof(s64) == 8 && sizeof(u8) == 1, "fixed-width types");
static_assert(sizeof(unsigned long) == 8, "the module targets LP64 only (arm64 kernel, x86_64/arm64 host)");
static_assert(sizeof(void *) == 8, "the module targets LP64 only");
static_assert(sizeof(bool) == 1, "bool is the kernel's 8-bit boolean");
