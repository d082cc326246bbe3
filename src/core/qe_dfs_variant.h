/* SPDX-License-Identifier: GPL-2.0-only */
/* Test variants of the module: the host tests build the module again with
 * one behaviour changed at compile time (a threshold, a rate-limit window),
 * to see that comparing two builds shows exactly what that change does.  A
 * variant build defines QE_TEST_VARIANT (its name, a string) and the one
 * value it changes; the value's own definition stands under #ifndef where it
 * is.  Only such a build may give those values: the kernel build refuses
 * QE_TEST_VARIANT (here and in kernel/Kbuild), and the host build checks
 * that the module it ships carries no variant's name (src/CMakeLists.txt).
 * A file of the module includes this before <qe_dfs_vocab.h>, which gives
 * QE_DFS_HOT_DC its value when no variant has.
 */
#pragma once

#ifdef QE_TEST_VARIANT
#ifdef __KERNEL__
#error "QE_TEST_VARIANT makes a test variant of the module for the host tests: the kernel build refuses it"
#endif
#elif defined(QE_DFS_HOT_DC) || defined(QE_DFS_HOT_COLD_INTERVAL_NS)
#error "a value of the module changed from outside, without QE_TEST_VARIANT: only a test variant may"
#endif
