/* SPDX-License-Identifier: GPL-2.0-only */
/* Host backend of the module metadata the kernel's own build writes itself:
 * the host loader reads the name and the modules needed first from
 * .modinfo, so they are recorded there as the kernel's modpost records
 * them. */
#pragma once

#define MODULE_NAME(n) MODULE_INFO(name, n)
#define MODULE_DEPENDS(list) MODULE_INFO(depends, list)
