/* SPDX-License-Identifier: GPL-2.0-only */
/* Host backend: every platform operation is an out-of-line function of the
 * host platform under its kernel name, so no name is mapped. */
#pragma once
