/* SPDX-License-Identifier: GPL-2.0-only */
/* Load and unload of the module. */
#pragma once

#include <platform/compiler.h>

/* Allocates and sets up the shared state record and publishes it in
 * dfs_info: lock, plug-out reset, charger-online probe, wait queue and wake
 * word.  Yields -ENOMEM (dfs_info null) when the record cannot be had. */
int init_qe_dfs_info(void);

/* Stops the worker if one runs (its last pass reports whatever is pending),
 * frees the state record and sets dfs_info to null.  Nothing may reach the
 * record any more: both subscriptions must be gone. */
void qe_dfs_release_info(void);

extern "C" {
QE_MODULE_ENTRY int init_module(void);
QE_MODULE_ENTRY void cleanup_module(void);
}
