/* SPDX-License-Identifier: GPL-2.0-only */
/* Error numbers, with the kernel's values: the one list of them for the
 * module, the host platform and the tests.  Hosted code may also have the C
 * library's, which name the same numbers. */
#pragma once

#define ENOENT 2
#define EINTR 4
#define EIO 5
#define ENOMEM 12
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ERANGE 34
#define ENODATA 61

/* The largest error number a pointer can carry (ERR_PTR). */
#define MAX_ERRNO 4095
