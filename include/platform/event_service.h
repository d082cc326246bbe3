/* SPDX-License-Identifier: GPL-2.0-only */
/* Event-reporting service: one record per upload, created for an event code,
 * filled with named text or 64-bit integer fields, written, destroyed. */
#pragma once

#include <platform/types.h>
#include <platform/declare.h>

/* Opaque: a record of the service. */
struct tevent;

extern "C" {
#include <platform/event_service.syms>
}
