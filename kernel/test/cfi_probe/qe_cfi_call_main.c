// SPDX-License-Identifier: GPL-2.0-only
/*
 * The C half of the call-site control: hands qe_cfi_call_target to the C++
 * half, which calls it through a pointer of the wrong type.  Without kCFI
 * in the C++ the call simply returns and the load succeeds, which the test
 * counts as a failure.
 */
#include <linux/module.h>

long qe_cfi_call_wrong(void *target);

static noinline int qe_cfi_call_target(void *unused)
{
	return 0;
}

static int __init qe_cfi_call_init(void)
{
	pr_info("qe_cfi_call: calling from C++ through a pointer of the wrong type\n");
	qe_cfi_call_wrong(qe_cfi_call_target);
	pr_info("qe_cfi_call: the call returned: no CFI check in the C++\n");
	return 0;
}

static void __exit qe_cfi_call_exit(void)
{
}

module_init(qe_cfi_call_init);
module_exit(qe_cfi_call_exit);
MODULE_DESCRIPTION("kCFI call-site control of the qe_smart_chg kernel test");
MODULE_LICENSE("GPL");
