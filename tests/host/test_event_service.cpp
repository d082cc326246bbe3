// SPDX-License-Identifier: GPL-2.0-only
// Host event-reporting service: records, delivery to subscribers, fault
// injection, misuse detection and the JSON Lines form.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/fault.h>
#include <qe_host/record_json.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

namespace qe::host::testing {
namespace {

using TeventTest = qe::test::PlatformTest;

TeventField text_field(std::string name, std::string value)
{
	return {std::move(name), std::move(value)};
}

// The s64 parameter widens plain int arguments such as 570 before the field is built, so a field
// is either a text or a 64-bit integer.
TeventField int_field(std::string name, s64 value)
{
	return {std::move(name), value};
}

TEST_F(TeventTest, WrittenRecordCarriesCodeFieldsInOrderAndTheTimeOfWrite)
{
	TeventCapture capture;
	tevent *ev = cdev_tevent_alloc(909009001);
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(tevent_live_records(), 1u);
	EXPECT_EQ(cdev_tevent_add_str(ev, "chgStatInfo", "TbatHot"), 0);
	EXPECT_EQ(cdev_tevent_add_int(ev, "tbat", 570), 0);
	EXPECT_EQ(cdev_tevent_add_int(ev, "tbatMin", -1), 0);
	EXPECT_EQ(cdev_tevent_add_int(ev, "wide", INT64_MIN), 0);
	EXPECT_EQ(cdev_tevent_add_str(ev, "tbat", "570"), 0); // same name, a text this time
	// The clock moves only after the fields are in. A record stamped at allocation or at the first
	// add would carry start_ns, while the expected one carries start_ns + 1'234.
	clock_advance_ns(1'234);
	EXPECT_EQ(cdev_tevent_write(ev), 0);
	cdev_tevent_destroy(ev);
	EXPECT_EQ(tevent_live_records(), 0u);

	TeventRecord expected{Options{}.start_ns + 1'234,
			      909009001,
			      {text_field("chgStatInfo", "TbatHot"), int_field("tbat", 570), int_field("tbatMin", -1),
			       int_field("wide", INT64_MIN), text_field("tbat", "570")}};
	EXPECT_EQ(capture.records(), std::vector<TeventRecord>{expected});
}

TEST_F(TeventTest, TextsAreCopiedWhenAdded)
{
	TeventCapture capture;
	char key[16] = "chgErrInfo";
	char value[32] = "noneStandartChg";
	tevent *ev = cdev_tevent_alloc(909001001);
	cdev_tevent_add_str(ev, key, value);
	// Each memset stops one byte short of its array (15 of 16, 31 of 32), so both buffers stay
	// terminated strings. A service that had kept the pointers would then deliver x's and y's
	// instead of the texts given.
	std::memset(key, 'x', sizeof key - 1);
	std::memset(value, 'y', sizeof value - 1);
	cdev_tevent_write(ev);
	cdev_tevent_destroy(ev);
	// Asserted, not just expected, because the next line indexes the first record.
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].fields, std::vector<TeventField>{text_field("chgErrInfo", "noneStandartChg")});
}

TEST_F(TeventTest, EverySubscriberGetsItsOwnCopyOfEachWrite)
{
	std::vector<TeventRecord> kept;
	int id = tevent_subscribe([&kept](const TeventRecord &r) { kept.push_back(r); });
	// The optional lets this subscriber end in mid-test: reset() destroys the capture before the
	// third write, while the one subscribed by id stays.
	std::optional<TeventCapture> capture(std::in_place);
	tevent *ev = cdev_tevent_alloc(909005001);
	cdev_tevent_add_int(ev, "cycleCnt", 300);
	cdev_tevent_write(ev);
	cdev_tevent_add_int(ev, "more", 1); // the delivered copy does not change
	cdev_tevent_write(ev);
	capture.reset();
	cdev_tevent_write(ev); // only the remaining subscriber
	cdev_tevent_destroy(ev);
	// The callback holds a reference to the local kept, so it has to be unsubscribed before the
	// test returns.
	tevent_unsubscribe(id);

	ASSERT_EQ(kept.size(), 3u);
	EXPECT_EQ(kept[0].fields, std::vector<TeventField>{int_field("cycleCnt", 300)});
	EXPECT_EQ(kept[1].fields, (std::vector<TeventField>{int_field("cycleCnt", 300), int_field("more", 1)}));
	// No field is added and the clock does not move between the second and third writes, so the
	// two deliveries compare equal as whole records. It also shows that a write leaves the record
	// live and writable again.
	EXPECT_EQ(kept[2], kept[1]);
}

TEST_F(TeventTest, FaultInjectionYieldsNoHandleWhileOn)
{
	// Two allocations follow, to show that this count does not run down after the first failure.
	// The live count then shows that a failed allocation leaves no record behind.
	fail_next(FaultPoint::kTeventAlloc, kFailAlways);
	EXPECT_EQ(cdev_tevent_alloc(909009001), nullptr);
	EXPECT_EQ(cdev_tevent_alloc(909009001), nullptr);
	EXPECT_EQ(tevent_live_records(), 0u);
	// A count of 0 clears the point, so the next allocation succeeds within the same session.
	fail_next(FaultPoint::kTeventAlloc, 0);
	tevent *ev = cdev_tevent_alloc(909009001);
	EXPECT_NE(ev, nullptr);
	cdev_tevent_destroy(ev);
}

TEST_F(TeventTest, LeftoverRecordShowsInTheLeakReport)
{
	tevent *ev = cdev_tevent_alloc(1);
	// Read while the record is still held. The destroy comes after it, so that the test itself
	// leaves nothing live.
	EXPECT_EQ(leaks().tevent_records, 1u);
	cdev_tevent_destroy(ev);
}

// Each misuse is reported and refused; nothing reaches a subscriber.
TEST_F(TeventTest, MisuseOfHandlesIsDetected)
{
	TeventCapture capture;
	tevent *dead = cdev_tevent_alloc(909009001);
	cdev_tevent_destroy(dead);
	alignas(16) unsigned char foreign[64] = {};
	// An aligned address that cdev_tevent_alloc() never returned. It stands for a handle that is
	// neither null nor destroyed.
	auto *never = reinterpret_cast<tevent *>(foreign);

	struct Case {
		const char *what;
		// Held as a callable so that the loop can read the misuse count before the call runs.
		std::function<int()> call;
		const char *report;
	};
	// Gives destroy the int result that the table's callables need. The -EINVAL is fixed here, so
	// for the destroy rows the misuse count and the report text are what test the service.
	auto destroy = [](tevent *ev) {
		cdev_tevent_destroy(ev);
		return -EINVAL;
	};
	const Case cases[] = {
		{"add_str on null", [] { return cdev_tevent_add_str(nullptr, "k", "v"); },
		 "cdev_tevent_add_str: null handle"},
		{"add_int on null", [] { return cdev_tevent_add_int(nullptr, "k", 1); },
		 "cdev_tevent_add_int: null handle"},
		{"write on null", [] { return cdev_tevent_write(nullptr); }, "cdev_tevent_write: null handle"},
		{"destroy on null", [&] { return destroy(nullptr); }, "cdev_tevent_destroy: null handle"},
		{"add_str after destroy", [&] { return cdev_tevent_add_str(dead, "k", "v"); }, "cdev_tevent_add_str("},
		{"add_int after destroy", [&] { return cdev_tevent_add_int(dead, "k", 1); }, "cdev_tevent_add_int("},
		{"write after destroy", [&] { return cdev_tevent_write(dead); }, "cdev_tevent_write("},
		{"destroy twice", [&] { return destroy(dead); }, "cdev_tevent_destroy("},
		{"write of a handle never allocated", [&] { return cdev_tevent_write(never); }, "not a live record"},
		{"destroy of a handle never allocated", [&] { return destroy(never); }, "not a live record"},
	};
	for (const Case &c : cases) {
		size_t before = misuse_count();
		// Announced right before its call, so the announcements keep the order in which the
		// reports arise. A new row needs a text that its own report contains.
		expect_misuse(c.report);
		EXPECT_EQ(c.call(), -EINVAL) << c.what;
		// Exactly one more: a call that reported nothing, or reported the same misuse twice, fails
		// here.
		EXPECT_EQ(misuse_count(), before + 1) << c.what;
	}
	EXPECT_TRUE(capture.records().empty());
	EXPECT_EQ(tevent_live_records(), 0u);
}

TEST(TeventJson, RendersOneObjectWithFieldsInOrderAndProperEscaping)
{
	struct Case {
		TeventRecord record;
		const char *json;
	};
	// Beyond plain records, the rows pin down that fields keep their insertion order (z, a, m),
	// that a repeated name is written twice, that '/' is not escaped, and that an invalid byte
	// becomes U+FFFD (ef bf bd) while the valid "(" after it stays. The "C" after the degree sign
	// is a separate literal because a hex escape would otherwise take it as another digit.
	const Case cases[] = {
		{{5'905'564'769'000,
		  909009001,
		  {text_field("chgStatInfo", "TbatHot"), int_field("tbat", 570), int_field("tbatMax", 570),
		   int_field("isCharging", 0), int_field("tboard", 311)}},
		 R"({"time":5905564769000,"code":909009001,"fields":{"chgStatInfo":"TbatHot","tbat":570,"tbatMax":570,"isCharging":0,"tboard":311}})"},
		{{1, -7, {}}, R"({"time":1,"code":-7,"fields":{}})"},
		{{2, 909003001, {int_field("z", -1), int_field("a", INT64_MIN), text_field("m", "")}},
		 R"({"time":2,"code":909003001,"fields":{"z":-1,"a":-9223372036854775808,"m":""}})"},
		{{3, 1, {text_field("k\"ey", "q\"b\\s\n\t\x01\x1f/")}},
		 R"({"time":3,"code":1,"fields":{"k\"ey":"q\"b\\s\n\t\u0001\u001f/"}})"},
		{{4, 1, {int_field("dup", 1), text_field("dup", "x")}},
		 R"({"time":4,"code":1,"fields":{"dup":1,"dup":"x"}})"},
		{{5, 1, {text_field("bad\xff", "\xc3(")}},
		 "{\"time\":5,\"code\":1,\"fields\":{\"bad\xef\xbf\xbd\":\"\xef\xbf\xbd(\"}}"},
		{{6,
		  1,
		  {text_field("temp", "57.0\xc2\xb0"
				      "C")}},
		 "{\"time\":6,\"code\":1,\"fields\":{\"temp\":\"57.0\xc2\xb0"
		 "C\"}}"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(tevent_to_json(c.record), c.json);
}

// The records files have always held strings as the JSON library writes
// them; the one escaper's records form must stay that, byte for byte, for
// every kind of byte run.  Its page form must stay inside a <script>, read
// back as the text when it is valid UTF-8, and replace each byte that is not.
TEST(TeventJson, RecordFormIsTheLibrarysAndPageFormStaysInAScript)
{
	struct Case {
		std::string text;
		std::size_t page_replaced; // bytes that are not part of valid UTF-8
	};
	// The second text gives its length, 11, because it starts with a NUL that would otherwise end
	// it at once. Replacements are counted per byte, not per sequence: three overlong bytes and
	// two more make 5. In the last row only the first c3 counts, since the second one and a9 form
	// a valid character.
	const Case cases[] = {
		{"plain", 0},
		{std::string("\x00\b\f\r\n\t\x1f\x7f\"\\/", 11), 0},
		{"</script>&", 0},
		{"\xc2\xb0 \xe2\x82\xac \xf0\x9f\x94\x8b \xf4\x8f\xbf\xbf", 0}, // 2, 3, 4 bytes, U+10FFFF
		{"\xe2\x82"
		 "A",
		 2},			      // a sequence cut short by ASCII
		{"\xe0\x80\x80 \xc0\xaf", 5}, // overlong
		{"\xed\xa0\x80", 3},	      // a surrogate
		{"\xf4\x90\x80\x80", 4},      // past U+10FFFF
		{"\x80\xbf\xfe\xff", 4},      // stray continuation and never-valid bytes
		{"end \xf0\x9f\x94", 3},      // cut short by the end
		{"\xc3\xc3\xa9", 1},	      // a lead byte where a continuation was due
	};
	for (const Case &c : cases) {
		std::string record;
		json::append_string(record, c.text, json::Escape::kRecord);
		// Indent -1 gives the compact form, false leaves non-ASCII characters unescaped, and the
		// replace handler substitutes invalid bytes where the library's default would throw.
		EXPECT_EQ(record, nlohmann::ordered_json(c.text).dump(-1, ' ', false,
								      nlohmann::ordered_json::error_handler_t::replace))
			<< c.text;
		std::string page;
		json::append_string(page, c.text, json::Escape::kPage);
		EXPECT_EQ(page.find_first_of("<>&\x7f"), std::string::npos) << page;
		// With exceptions off, a page form that is not JSON parses to a discarded value, so the
		// assertion below fails and prints the text.
		const auto back = nlohmann::ordered_json::parse(page, nullptr, false);
		ASSERT_TRUE(back.is_string()) << page;
		std::size_t replaced = 0;
		// Counts the six-character escape as written in the page. This works only while no row's
		// text contains U+FFFD itself, which would be counted too.
		for (std::size_t at = page.find("\\ufffd"); at != std::string::npos; at = page.find("\\ufffd", at + 1))
			replaced++;
		EXPECT_EQ(replaced, c.page_replaced) << page;
		if (c.page_replaced == 0) {
			EXPECT_EQ(back.get<std::string>(), c.text) << page;
		}
	}
}

TEST(TeventJson, ReadsBackWhatItWritesAndRefusesWhatIsNoRecord)
{
	const TeventRecord records[] = {
		{5,
		 909009001,
		 {text_field("chgStatInfo", "TbatHot"), int_field("tbat", 570), int_field("x", INT64_MIN)}},
		{0, -7, {}},
		{INT64_MAX, INT32_MIN, {text_field("k\"ey", "q\n\x01\xc2\xb0"), int_field("max", INT64_MAX)}},
	};
	for (const TeventRecord &want : records) {
		// Each record is written with and without its time and read back in the same mode, where a
		// missing time reads as 0. Reading in the opposite mode must fail, so a time is refused
		// where none is due and required where one is.
		for (const bool with_time : {true, false}) {
			std::string text;
			json::append_record(text, want, with_time, json::Escape::kRecord);
			TeventRecord got;
			ASSERT_TRUE(json::read_record(text, with_time, got)) << text;
			EXPECT_EQ(got, (TeventRecord{with_time ? want.time_ns : 0, want.code, want.fields})) << text;
			EXPECT_FALSE(json::read_record(text, !with_time, got)) << text;
		}
	}
	// All are read without a time, so its absence is not what refuses them. 2147483648 is one past
	// the 32-bit code's maximum and 9223372036854775808 one past the 64-bit field's. The last two
	// are an object missing its closing brace and a raw invalid byte, which the reader refuses
	// although the writer would replace it.
	for (const char *bad : {R"([1])", R"({"code":1})", R"({"code":1,"fields":[]})", R"({"code":"1","fields":{}})",
				R"({"code":2147483648,"fields":{}})", R"({"code":1,"fields":{},"more":0})",
				R"({"code":1,"fields":{"a":9223372036854775808}})", R"({"code":1,"fields":{"a":1.5}})",
				R"({"code":1,"fields":{"a":null}})", R"({"code":1,"fields":{"a":{}}})",
				R"({"code":1,"fields":{})", "{\"code\":1,\"fields\":{\"a\":\"\xff\"}}"}) {
		TeventRecord got;
		EXPECT_FALSE(json::read_record(bad, false, got)) << bad;
	}
}

} // namespace
} // namespace qe::host::testing
