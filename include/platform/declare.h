/* SPDX-License-Identifier: GPL-2.0-only */
/* Turns a *.syms list into C-linkage declarations: include a list inside
 * extern "C" { } after this header.
 *
 * The backend's qe_backend/symbols.h comes first, so a backend whose kernel
 * has an operation only as an inline function or a macro can map its name
 * onto an out-of-line equivalent of its own. */
#pragma once

#include <qe_backend/symbols.h>

#define QE_PLATFORM_FN(ret, name, params) ret name params noexcept;
