/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel backend of the module metadata the kernel's own build writes: its
 * modpost puts name= and depends= (computed from the symbols the module
 * imports) into .modinfo itself, so they are not recorded here; the test
 * script checks that modpost's depends= is the list declared. */
#pragma once

#define MODULE_NAME(n)
#define MODULE_DEPENDS(list)
