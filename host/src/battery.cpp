// SPDX-License-Identifier: GPL-2.0-only
// Host battery driver: the driver data of the "battery" supply, in storage
// that lives for the whole process, so a pointer the module read stays
// valid whatever a test sets next.
#include <qe_host/battery.h>
#include <qe_host/power_supply.h>

#include "internal.h"

#include <cstring>

namespace qe::host {
namespace {

battery_bm g_bm;
battery_gauge g_gauge;

// The driver's other data, never read by the module, holds a recognisable
// pattern rather than zeros.
constexpr unsigned char kOpaqueFill = 0xa5;

void fill_opaque()
{
	std::memset(g_bm.opaque0, kOpaqueFill, sizeof g_bm.opaque0);
	std::memset(g_gauge.opaque0, kOpaqueFill, sizeof g_gauge.opaque0);
}

} // namespace

void battery_bm_absent()
{
	psy_set_drvdata("battery", nullptr);
}

void battery_bm_without_gauge()
{
	fill_opaque();
	g_bm.gauge = nullptr;
	psy_set_drvdata("battery", &g_bm);
}

void battery_bm_with_gauge(s32 raw_soc)
{
	fill_opaque();
	g_gauge.raw_soc = raw_soc;
	g_bm.gauge = &g_gauge;
	psy_set_drvdata("battery", &g_bm);
}

namespace internal {

void battery_reset(const Options &)
{
	battery_bm_absent();
}

} // namespace internal
} // namespace qe::host
