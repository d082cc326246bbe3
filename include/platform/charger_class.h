/* SPDX-License-Identifier: GPL-2.0-only */
/* Charger-class devices, looked up by name.  The class offers no release
 * for a looked-up device. */
#pragma once

#include <platform/types.h>
#include <platform/declare.h>

/* Opaque: the charger class's device record. */
struct charger_device;

extern "C" {
#include <platform/charger_class.syms>
}
