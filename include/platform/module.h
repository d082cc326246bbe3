/* SPDX-License-Identifier: GPL-2.0-only */
/* Module metadata, as the kernel's MODULE_* entries: "tag=value" strings in
 * the object's .modinfo section, which the loader (or modinfo) reads back. */
#pragma once

#define __QE_MODINFO_CAT2(a, b) a##b
#define __QE_MODINFO_CAT(a, b) __QE_MODINFO_CAT2(a, b)
#define MODULE_INFO(tag, info)                                                                       \
	[[gnu::used, gnu::section(".modinfo"), gnu::aligned(1)]] static const char __QE_MODINFO_CAT( \
		__modinfo_, __COUNTER__)[] = #tag "=" info

#define MODULE_LICENSE(l) MODULE_INFO(license, l)
#define MODULE_DESCRIPTION(d) MODULE_INFO(description, d)
#define MODULE_SOFTDEP(s) MODULE_INFO(softdep, s)

/* MODULE_NAME(name) and MODULE_DEPENDS("a,b"): the module's name and the
 * modules it needs loaded first.  The kernel's build computes both itself
 * (the name from the object, the dependencies from the symbols the module
 * imports), so what they record is the backend's business. */
#include <qe_backend/module.h>
