// SPDX-License-Identifier: GPL-2.0-only
// The upload: a report text becomes typed fields of one record.
#include <qe_host/event_service.h>
#include <qe_host/fault.h>

#include "module_fixture.h"
#include "report/qe_dfs_upload.h"

namespace qe::test {
namespace {

using host::TeventField;
using Fields = std::vector<TeventField>;

// Builds the expected field for a value that stays text; wrapping it in std::string makes the
// field hold text and not an integer.
TeventField text(const char *name, const char *value)
{
	return {name, std::string(value)};
}
// Builds the expected field for a value that was read as a number. The field is 64 bits wide,
// although the upload accepts only 32-bit values as integers.
TeventField integer(const char *name, s64 value)
{
	return {name, value};
}

struct UploadCase {
	const char *name;
	const char *text;
	Fields fields;
	std::vector<std::string> log; // without level; see LevelsOfOneField
};

class UploadTest : public ModuleTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, FieldsAndLogLines)
{
	const UploadCase &c = GetParam();
	// The code is handed in by the caller and does not depend on the text, so one code serves all
	// the rows.
	kaevent_upload(909003001, c.text);

	const auto written = records();
	// One call writes one record however many items the text has; even the empty text yields a
	// record, with no fields.
	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].code, 909003001);
	EXPECT_EQ(written[0].fields, c.fields);
	EXPECT_EQ(log_texts(), c.log);
}

// Commas separate items and colons separate the parts of an item. Parts are taken in pairs and a
// later pair replaces an earlier one, so "a:b:c:d" logs both pairs but writes c=d. A key left
// without a value, as in "a:b:c", gets "None". An empty item in front or in the middle becomes a
// field with an empty key, while a trailing comma adds no item.
INSTANTIATE_TEST_SUITE_P(
	Texts, UploadTest,
	::testing::Values(UploadCase{"SingleItem",
				     "chgErrInfo:noneStandartChg",
				     {text("chgErrInfo", "noneStandartChg")},
				     {"[CHG_DFX] key:chgErrInfo\n", "[CHG_DFX] value:noneStandartChg\n",
				      "code:909003001 key:chgErrInfo value:noneStandartChg \n"}},
			  UploadCase{"TextThenInteger",
				     "chgStatInfo:chgBattCycle,cycleCnt:300",
				     {text("chgStatInfo", "chgBattCycle"), integer("cycleCnt", 300)},
				     {"[CHG_DFX] key:chgStatInfo\n", "[CHG_DFX] value:chgBattCycle\n",
				      "code:909003001 key:chgStatInfo value:chgBattCycle \n", "[CHG_DFX] key:cycleCnt\n",
				      "[CHG_DFX] value:300\n", "code:909003001 key:cycleCnt value:300 \n"}},
			  UploadCase{"FourPartsKeepTheLastPair",
				     "a:b:c:d",
				     {text("c", "d")},
				     {"[CHG_DFX] key:a\n", "[CHG_DFX] value:b\n", "[CHG_DFX] key:c\n",
				      "[CHG_DFX] value:d\n", "code:909003001 key:c value:d \n"}},
			  UploadCase{"ThreePartsLastKeyHasNoValue",
				     "a:b:c",
				     {text("c", "None")},
				     {"[CHG_DFX] key:a\n", "[CHG_DFX] value:b\n", "[CHG_DFX] key:c\n",
				      "[CHG_DFX] none value\n", "code:909003001 key:c value:None \n"}},
			  UploadCase{"ItemWithoutColon",
				     "noColon",
				     {text("noColon", "None")},
				     {"[CHG_DFX] key:noColon\n", "[CHG_DFX] none value\n",
				      "code:909003001 key:noColon value:None \n"}},
			  UploadCase{"TrailingCommaAddsNothing",
				     "chgErrInfo:SocNotFull,",
				     {text("chgErrInfo", "SocNotFull")},
				     {"[CHG_DFX] key:chgErrInfo\n", "[CHG_DFX] value:SocNotFull\n",
				      "code:909003001 key:chgErrInfo value:SocNotFull \n"}},
			  UploadCase{"LeadingCommaIsAnEmptyItem",
				     ",a:1",
				     {text("", "None"), integer("a", 1)},
				     {"[CHG_DFX] key:\n", "[CHG_DFX] none value\n", "code:909003001 key: value:None \n",
				      "[CHG_DFX] key:a\n", "[CHG_DFX] value:1\n", "code:909003001 key:a value:1 \n"}},
			  UploadCase{"DoubleCommaIsAnEmptyItem",
				     "a:1,,b:x",
				     {integer("a", 1), text("", "None"), text("b", "x")},
				     {"[CHG_DFX] key:a\n", "[CHG_DFX] value:1\n", "code:909003001 key:a value:1 \n",
				      "[CHG_DFX] key:\n", "[CHG_DFX] none value\n", "code:909003001 key: value:None \n",
				      "[CHG_DFX] key:b\n", "[CHG_DFX] value:x\n", "code:909003001 key:b value:x \n"}},
			  UploadCase{"EmptyTextWritesAnEmptyRecord", "", {}, {}}),
	[](const auto &tp) { return std::string(tp.param.name); });

struct ValueCase {
	const char *name;
	const char *value;
	// Input as well as expectation: its name is also the key put in front of the value in the
	// uploaded text.
	TeventField field;
};

class UploadValueTest : public ModuleTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(UploadValueTest, IntegerOnlyWhenItReadsAsA32BitDecimal)
{
	const ValueCase &c = GetParam();
	// The temporary string lives until the end of this statement, so the pointer stays valid for
	// the whole call.
	kaevent_upload(909001004, (std::string(c.field.name) + ":" + c.value).c_str());
	const auto written = records();
	ASSERT_EQ(written.size(), 1u);
	ASSERT_EQ(written[0].fields.size(), 1u);
	EXPECT_EQ(written[0].fields[0], c.field);
}

// Adapter ids are sent in hexadecimal: 10007 becomes "2717", which reads as the integer 2717,
// while 171 becomes "ab" and stays text. The 32-bit limits are tried exactly and one beyond; a
// number outside them is kept as text instead of being cut. A colon followed by nothing gives an
// empty text, unlike an item without a colon, which gives "None".
INSTANTIATE_TEST_SUITE_P(Values, UploadValueTest,
			 ::testing::Values(ValueCase{"HexAdapterIdOfDecimalDigits", "2717", integer("adapterId", 2717)},
					   ValueCase{"HexAdapterIdWithLetters", "ab", text("adapterId", "ab")},
					   ValueCase{"Negative", "-1", integer("tbatMin", -1)},
					   ValueCase{"Smallest", "-2147483648", integer("v", -2147483648LL)},
					   ValueCase{"Largest", "2147483647", integer("v", 2147483647)},
					   ValueCase{"BeyondThirtyTwoBits", "2147483648", text("v", "2147483648")},
					   ValueCase{"BelowThirtyTwoBits", "-2147483649", text("v", "-2147483649")},
					   ValueCase{"Empty", "", text("v", "")}),
			 [](const auto &tp) { return std::string(tp.param.name); });

class UploadGuardTest : public ModuleTest {};

TEST_F(UploadGuardTest, LevelsOfOneField)
{
	kaevent_upload(909002001, "chgErrInfo:noneStandartChg");
	const auto logged = log_records();
	ASSERT_EQ(logged.size(), 3u);
	// The key and value lines are logged at level 3, the line that sums up the written field at
	// level 6.
	EXPECT_EQ(logged[0].level, 3);
	EXPECT_EQ(logged[1].level, 3);
	EXPECT_EQ(logged[2].level, 6);
}

// The working copy holds 127 characters and the NUL: exact fit, one over.
TEST_F(UploadGuardTest, LongestTextThatFitsIsUploaded)
{
	// The prefix "k:" takes 2 characters, so 125 of 'x' bring the text to exactly 127.
	const std::string value(127 - 2, 'x');
	kaevent_upload(909002001, ("k:" + value).c_str());
	const auto written = records();
	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].fields, (Fields{text("k", value.c_str())}));
}

TEST_F(UploadGuardTest, TextOneOverIsRefusedWithoutARecord)
{
	// 126 of 'x' and the prefix make 128 characters, the length the refusal line prints.
	const std::string value(128 - 2, 'x');
	kaevent_upload(909002001, ("k:" + value).c_str());
	// A text that is too long is dropped whole, not shortened: a cut could end in the middle of a
	// value and report a wrong number.
	EXPECT_TRUE(records().empty());
	const auto logged = log_records();
	ASSERT_EQ(logged.size(), 1u);
	EXPECT_EQ(logged[0].level, 3);
	EXPECT_EQ(logged[0].text, "[CHG_DFX] code:909002001 text too long (128), not uploaded\n");
	// Nothing may be left allocated at the service either, so the refusal has to come before a
	// record is taken or give it back.
	EXPECT_EQ(host::tevent_live_records(), 0u);
}

TEST_F(UploadGuardTest, NoRecordFromTheServiceAbandonsTheUpload)
{
	// Makes all allocations fail, not just the next one, so a second attempt would fail as well.
	host::fail_next(host::FaultPoint::kTeventAlloc, host::kFailAlways);
	kaevent_upload(909002001, "chgErrInfo:noneStandartChg");
	// Disarms the fault again before anything else uses the service.
	host::fail_next(host::FaultPoint::kTeventAlloc, 0);
	EXPECT_TRUE(records().empty());
	const auto logged = log_records();
	// The single line shows that the record is requested before the text is taken apart; otherwise
	// key and value lines would come first.
	ASSERT_EQ(logged.size(), 1u);
	EXPECT_EQ(logged[0].level, 3);
	EXPECT_EQ(logged[0].text, "[CHG_DFX] code:909002001 no event record, not uploaded\n");
}

TEST_F(UploadGuardTest, CallersTextIsLeftAlone)
{
	// A writable array, so splitting the text in place would go through and show up as a change.
	char original[] = "chgStatInfo:chgBattCycle,cycleCnt:300";
	const std::string before = original;
	kaevent_upload(909003001, original);
	// The explicit length matters: a string built from the bare pointer would end at the first NUL
	// that splitting had written, and the rest would go unchecked.
	EXPECT_EQ(std::string(original, sizeof(original) - 1), before);
}

} // namespace
} // namespace qe::test
