// SPDX-License-Identifier: GPL-2.0-only
/*
 * The C half of the kCFI negative control: the chain, its registration and
 * the call.  qe_cfi_probe_cb is declared here with the type the chain
 * calls; the C++ half defines it with another, so its type hash differs
 * from the one the call site checks.  Without kCFI the call simply
 * returns and the load succeeds, which the test counts as a failure.
 */
#include <linux/module.h>
#include <linux/notifier.h>

int qe_cfi_probe_cb(struct notifier_block *nb, unsigned long event, void *data);

static BLOCKING_NOTIFIER_HEAD(qe_cfi_probe_chain);

static struct notifier_block qe_cfi_probe_nb = {
	.notifier_call = qe_cfi_probe_cb,
};

static int __init qe_cfi_probe_init(void)
{
	int ret = blocking_notifier_chain_register(&qe_cfi_probe_chain, &qe_cfi_probe_nb);

	if (ret)
		return ret;
	pr_info("qe_cfi_probe: calling a callback of the wrong type\n");
	blocking_notifier_call_chain(&qe_cfi_probe_chain, 1, NULL);
	pr_info("qe_cfi_probe: the call returned: no CFI check\n");
	blocking_notifier_chain_unregister(&qe_cfi_probe_chain, &qe_cfi_probe_nb);
	return 0;
}

static void __exit qe_cfi_probe_exit(void)
{
}

module_init(qe_cfi_probe_init);
module_exit(qe_cfi_probe_exit);
MODULE_DESCRIPTION("kCFI negative control of the qe_smart_chg kernel test");
MODULE_LICENSE("GPL");
