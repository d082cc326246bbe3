/* SPDX-License-Identifier: GPL-2.0-only */
/* Compiler attributes shared by module and platform code. */
#pragma once

#define __printf(a, b) __attribute__((format(printf, a, b)))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/* Symbols the loader looks up in the module (entry points only); everything
 * else in the module is hidden and binds inside it. */
#define QE_MODULE_ENTRY __attribute__((visibility("default")))

/* Clang thread-safety annotations; empty elsewhere (g++ is the default). */
#if defined(__clang__)
#define QE_CAPABILITY(x) __attribute__((capability(x)))
#define QE_SCOPED_CAPABILITY __attribute__((scoped_lockable))
#define QE_GUARDED_BY(x) __attribute__((guarded_by(x)))
#define QE_REQUIRES(...) __attribute__((requires_capability(__VA_ARGS__)))
#define QE_EXCLUDES(...) __attribute__((locks_excluded(__VA_ARGS__)))
#define QE_ACQUIRE(...) __attribute__((acquire_capability(__VA_ARGS__)))
#define QE_RELEASE(...) __attribute__((release_capability(__VA_ARGS__)))
#define QE_ACQUIRE_SHARED(...) __attribute__((acquire_shared_capability(__VA_ARGS__)))
#define QE_RELEASE_SHARED(...) __attribute__((release_shared_capability(__VA_ARGS__)))
#define QE_NO_THREAD_SAFETY_ANALYSIS __attribute__((no_thread_safety_analysis))
#else
#define QE_CAPABILITY(x)
#define QE_SCOPED_CAPABILITY
#define QE_GUARDED_BY(x)
#define QE_REQUIRES(...)
#define QE_EXCLUDES(...)
#define QE_ACQUIRE(...)
#define QE_RELEASE(...)
#define QE_ACQUIRE_SHARED(...)
#define QE_RELEASE_SHARED(...)
#define QE_NO_THREAD_SAFETY_ANALYSIS
#endif
