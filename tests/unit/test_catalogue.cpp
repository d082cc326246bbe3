// SPDX-License-Identifier: GPL-2.0-only
// The event vocabulary: every row of the catalogue as reports carry it.
#include <gtest/gtest.h>

#include <string>

#include "core/qe_dfs_catalogue.h"

namespace {

// Holds the event vocabulary as literal rows and compares it with the report tables the module
// indexes by event number. Each row runs as its own parameterised test; two plain tests then pin
// the table sizes and the code that events 4 and 13 share.
struct CatalogueRow {
	unsigned n;
	const char *category;
	const char *label;
	int code;
};

// Separate from the module's tables, so changing a text or code on one side alone fails that row's
// test.
constexpr CatalogueRow kCatalogue[] = {
	{0, "DEFAULT_NAME", "DEFAULT_TEXT", 0},		  {1, "chgErrInfo", "pdAuthFail", 909001004},
	{2, "chgErrInfo", "noneStandartChg", 909002001},  {3, "chgErrInfo", "corrosionDischarge", 909002002},
	{4, "chgErrInfo", "lpdDischarge", 909002003},	  {5, "chgErrInfo", "CpIbusOcp", 909002005},
	{6, "chgErrInfo", "CpIbatOcp", 909002007},	  {7, "chgStatInfo", "chgBattCycle", 909003001},
	{8, "chgErrInfo", "SocNotFull", 909003002},	  {9, "chgErrInfo", "fgI2cErr", 909005001},
	{10, "chgErrInfo", "CpI2CErr", 909005002},	  {11, "chgErrInfo", "BattLinkerAbsent", 909005003},
	{12, "chgErrInfo", "BattAuthFail", 909007001},	  {13, "chgErrInfo", "lpdDischargeReset", 909002003},
	{14, "chgErrInfo", "NotChgInLowTemp", 909005007}, {15, "chgErrInfo", "NotChgInHighTemp", 909005008},
	{16, "chgStatInfo", "TbatHot", 909009001},	  {17, "chgStatInfo", "TbatCold", 909009002},
};

class CatalogueRowTest : public ::testing::TestWithParam<CatalogueRow> {};

TEST_P(CatalogueRowTest, TextsAndCode)
{
	const CatalogueRow &row = GetParam();
	EXPECT_STREQ(qe_dfx_chg_report_text[row.n].category, row.category);
	EXPECT_STREQ(qe_dfx_chg_report_text[row.n].label, row.label);
	EXPECT_EQ(qe_dfx_chg_report_code[row.n], row.code);
}

// The label becomes the test's name, so labels must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryEvent, CatalogueRowTest, ::testing::ValuesIn(kCatalogue),
			 [](const auto &tp) { return std::string(tp.param.label); });

TEST(Catalogue, CoversExactlyTheEighteenEvents)
{
	// A changed event count stops the build; the sizes below catch a table that no longer matches
	// it.
	static_assert(QE_DFS_EVT_MAX == 18);
	EXPECT_EQ(sizeof(qe_dfx_chg_report_text) / sizeof(qe_dfx_chg_report_text[0]), 18u);
	EXPECT_EQ(sizeof(kCatalogue) / sizeof(kCatalogue[0]), 18u);
}

TEST(Catalogue, LpdEventsShareOneCodeUnderTwoLabels)
{
	EXPECT_EQ(qe_dfx_chg_report_code[4], qe_dfx_chg_report_code[13]);
	EXPECT_STRNE(qe_dfx_chg_report_text[4].label, qe_dfx_chg_report_text[13].label);
}

} // namespace
