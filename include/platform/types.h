/* Fixed-width types and basic definitions for freestanding module code.
 *
 * Built on the compiler's own predefined macros only, so it works under
 * -nostdinc in both builds.  The host build may include this next to the C
 * library's headers: every typedef here names the same type as the C
 * library's, so the redeclarations are compatible.
 */
#pragma once

typedef __INT8_TYPE__ s8;
typedef __UINT8_TYPE__ u8;
typedef __INT16_TYPE__ s16;
typedef __UINT16_TYPE__ u16;
typedef __INT32_TYPE__ s32;
typedef __UINT32_TYPE__ u32;
typedef __INT64_TYPE__ s64;
typedef __UINT64_TYPE__ u64;

typedef __SIZE_TYPE__ size_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef __builtin_va_list va_list;

/* Monotonic time in nanoseconds. */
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
