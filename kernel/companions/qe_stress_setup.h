/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The world the stress run starts from (qe_stress.c, after its "reset") and
 * the VM's load loop under traffic starts its traffic in (qe_vm_run.c):
 * lines of the test world's psy control file, a charger in, the battery
 * charging.  Plain C string literals, so the kernel module and the VM's
 * user-space program can both take them.
 */
#ifndef QE_STRESS_SETUP_H
#define QE_STRESS_SETUP_H

#define QE_STRESS_SETUP_LINES                                                                      \
	"set battery status=1 online=1 capacity=50 voltage_now=3800000 cycle_count=100 temp=250", \
		"set bms temp=300", "set primary_chg status=1 online=1",                          \
		"set mtk-master-charger online=1", "set usb online=1", "bm raw_soc=57"

#endif
