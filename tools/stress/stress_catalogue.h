/* SPDX-License-Identifier: GPL-2.0-only */
// The module's catalogue as the stress checker knows it: the category, label
// and code each event's record carries, by event number.
#pragma once

#include <stress/stress_trace.h>

#include <array>
#include <cstdint>

namespace qe::test::stress::internal {

struct CatalogueRow {
	const char *category;
	const char *label;
	std::int32_t code;
};

// What the module's catalogue reports, by event number.
inline constexpr std::array<CatalogueRow, kEvents> kCatalogue = {{
	{"DEFAULT_NAME", "DEFAULT_TEXT", 0},
	{"chgErrInfo", "pdAuthFail", 909001004},
	{"chgErrInfo", "noneStandartChg", 909002001},
	{"chgErrInfo", "corrosionDischarge", 909002002},
	{"chgErrInfo", "lpdDischarge", 909002003},
	{"chgErrInfo", "CpIbusOcp", 909002005},
	{"chgErrInfo", "CpIbatOcp", 909002007},
	{"chgStatInfo", "chgBattCycle", 909003001},
	{"chgErrInfo", "SocNotFull", 909003002},
	{"chgErrInfo", "fgI2cErr", 909005001},
	{"chgErrInfo", "CpI2CErr", 909005002},
	{"chgErrInfo", "BattLinkerAbsent", 909005003},
	{"chgErrInfo", "BattAuthFail", 909007001},
	{"chgErrInfo", "lpdDischargeReset", 909002003},
	{"chgErrInfo", "NotChgInLowTemp", 909005007},
	{"chgErrInfo", "NotChgInHighTemp", 909005008},
	{"chgStatInfo", "TbatHot", 909009001},
	{"chgStatInfo", "TbatCold", 909009002},
}};

} // namespace qe::test::stress::internal
