// SPDX-License-Identifier: GPL-2.0-only
// The kernel check: the plans made from scenarios (every step kind, the rule
// for a set that registers a supply, runs stopping at a bad line), and the
// comparison of a console with the host run, on consoles built from the host
// run itself and then altered the ways a kernel can differ.
#include <kcheck/kcheck.h>
#include <sim/replay/text.h>

#include <qe_host/loader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <streambuf>
#include <string_view>

namespace {

using namespace qe::sim::kcheck;

// Runs scenario text in the host with the default module. Refusals quote the file name, name +
// ".scn" (as in "t.scn:3: ..."), while plans and consoles use the bare name, so a test that
// matches text depends on which of the two it reads.
HostRun run(const std::string &text, const std::string &name = "t")
{
	std::istringstream in(text);
	return run_host(in, name + ".scn", name, qe::host::default_module_path());
}

// A closing newline adds no empty last element, so back() on a plan is its real last line, such as
// "end t".
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

// /dev/kmsg's escaping.
std::string kmsg_escape(const std::string &text)
{
	std::string out;
	for (const char ch : text) {
		// Plain char may be signed. Without the cast a byte of 0x80 or more could turn negative
		// and print with more than two hex digits.
		const auto c = static_cast<unsigned char>(ch);
		// The backslash is escaped along with the unprintable bytes, or a reader could not tell a
		// literal one from the start of an escape: a\b goes out as a\x5cb.
		if (c < 0x20 || c >= 0x7f || c == '\\') {
			char buf[8];
			std::snprintf(buf, sizeof buf, "\\x%02x", c);
			out += buf;
		} else {
			out += ch;
		}
	}
	return out;
}

// Runs one scenario through the step kinds and compares the whole plan, so a change of order,
// spacing or default shows up here. The first event number is 2^64 - 1, which survives only if the
// number is carried as an unsigned 64-bit value.
TEST(KcheckPlan, EveryStepKind)
{
	const HostRun r = run("set primary_chg online=1 status=Charging\n"
			      "remove nothing\n"
			      "load\n"
			      "@2 set usb online=1 status=Full   # registers usb while loaded\n"
			      "set usb online=0 temp=none\n"
			      "change bms temp=250\n"
			      "remove usb\n"
			      "set usb\n"
			      "bm raw_soc=77\n"
			      "bm no-gauge\n"
			      "bm none\n"
			      "charger enabled=0\n"
			      "charger enabled=fail\n"
			      "charger none\n"
			      "charger enabled=1\n"
			      "event 18446744073709551615\n"
			      "event 1 sender=pd adapter_id=-1\n"
			      "event 10 sender=none master_ok=5\n"
			      "kaev alloc=fail\n"
			      "kaev alloc=ok\n"
			      "+1\n",
			      "kinds");
	// A run that stopped early would give a shorter plan. Checking these first prints the reason
	// before the long comparison below fails.
	EXPECT_TRUE(r.stopped.empty()) << r.stopped;
	EXPECT_TRUE(r.failure.empty()) << r.failure;
	const std::vector<std::string> want = {
		"scenario kinds",
		"step 0 1000000000 1",
		"write clock 1000000000",
		"write psy set primary_chg online=1 status=1",
		"step 1 1000000000 2",
		"write clock 1000000000",
		"write psy remove nothing",
		"step 2 1000000000 3",
		"write clock 1000000000",
		"insmod",
		"step 3 2000000000 4",
		"write clock 2000000000",
		"write psy change usb online=1 status=4",
		"step 4 2000000000 5",
		"write clock 2000000000",
		"write psy set usb online=0 temp=none",
		"step 5 2000000000 6",
		"write clock 2000000000",
		"write psy change bms temp=250",
		"step 6 2000000000 7",
		"write clock 2000000000",
		"write psy remove usb",
		"step 7 2000000000 8",
		"write clock 2000000000",
		"write psy change usb",
		"step 8 2000000000 9",
		"write clock 2000000000",
		"write psy bm raw_soc=77",
		"step 9 2000000000 10",
		"write clock 2000000000",
		"write psy bm no-gauge",
		"step 10 2000000000 11",
		"write clock 2000000000",
		"write psy bm none",
		"step 11 2000000000 12",
		"write clock 2000000000",
		"write charger enabled=0",
		"step 12 2000000000 13",
		"write clock 2000000000",
		"write charger enabled=fail",
		"step 13 2000000000 14",
		"write clock 2000000000",
		"write charger none",
		"step 14 2000000000 15",
		"write clock 2000000000",
		"write charger enabled=1",
		"step 15 2000000000 16",
		"write clock 2000000000",
		"write chain event 18446744073709551615",
		"step 16 2000000000 17",
		"write clock 2000000000",
		"write chain event 1 sender=pd adapter_id=-1 master_ok=0",
		"step 17 2000000000 18",
		"write clock 2000000000",
		"write chain event 10 sender=none adapter_id=0 master_ok=5",
		"step 18 2000000000 19",
		"write clock 2000000000",
		"write kaev alloc=fail",
		"step 19 2000000000 20",
		"write clock 2000000000",
		"write kaev alloc=ok",
		"step 20 3000000000 21",
		"write clock 3000000000",
		"step 21 3000000000 0",
		"write clock 3000000000",
		"rmmod",
		"end kinds",
	};
	EXPECT_EQ(lines_of(plan_text(r)), want);
}

// A load fault is armed by a write of its own before insmod, and the chain fault goes through the
// chain file, not the fail file. The unload that follows is still accepted after each of them, so
// a faulted load counts as loaded for the steps after it.
TEST(KcheckPlan, LoadFailures)
{
	const struct {
		const char *option;
		std::vector<std::string> commands;
	} cases[] = {
		{"", {"insmod"}},
		{" fail=alloc", {"write fail alloc", "insmod"}},
		{" fail=thread", {"write fail thread", "insmod"}},
		{" fail=psy", {"write fail psy", "insmod"}},
		{" fail=chain", {"write chain fail=chain", "insmod"}},
	};
	for (const auto &c : cases) {
		const HostRun r = run(std::string("load") + c.option + "\nunload\n");
		SCOPED_TRACE(c.option);
		ASSERT_EQ(r.steps.size(), 2u); // no final unload: the scenario unloaded
		// A step's commands leave out the clock write, which appears only once the plan text is
		// made.
		EXPECT_EQ(r.steps[0].commands, c.commands);
		EXPECT_EQ(r.steps[1].commands, std::vector<std::string>{"rmmod"});
		EXPECT_EQ(r.steps[1].line, 2u);
	}
}

// A supply registered while the module is loaded notifies it once, so the
// host run must hear it as a change too.
TEST(KcheckPlan, SetRegisteringASupply)
{
	// The command depends on two things at the moment of the step: whether the module is loaded
	// and whether usb is already registered. "change" replaces "set" only when it is loaded and
	// usb is absent, which a remove makes true again.
	const struct {
		const char *scenario; // the last line is the step looked at
		const char *command;
		bool heard; // the host module logs the notification
	} cases[] = {
		{"set usb online=1\n", "write psy set usb online=1", false},
		{"load\nset usb online=1\n", "write psy change usb online=1", true},
		{"load\nset usb\nset usb online=1\n", "write psy set usb online=1", false},
		{"load\nchange usb\n", "write psy change usb", true},
		{"load\nunload\nset usb\n", "write psy set usb", false},
		{"set usb\nload\nremove usb\nset usb\n", "write psy change usb", true},
		{"load fail=alloc\nset usb\n", "write psy change usb", false}, // loaded, but inert
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scenario);
		const HostRun r = run(c.scenario);
		// Every scenario line ends in a newline, so their count is the number of the last line.
		// The step is looked up by that number, because steps.back() is the added unload whenever
		// the module is still loaded.
		const std::size_t last = std::count(c.scenario, c.scenario + std::strlen(c.scenario), '\n');
		const auto step =
			std::find_if(r.steps.begin(), r.steps.end(), [&](const HostStep &s) { return s.line == last; });
		ASSERT_NE(step, r.steps.end());
		EXPECT_EQ(step->commands, std::vector<std::string>{c.command});
		// The trailing space belongs to the logged text, and LogLine is compared whole. Any
		// nonzero count becomes true.
		const bool heard = std::count(step->log.begin(), step->log.end(),
					      LogLine{6, "Receive power supply change from [usb] "});
		EXPECT_EQ(heard, c.heard);
	}
}

// A bad line ends the run but not the plan: the module is still unloaded and the plan still
// closed. In the first case load and event 2 run at 1 s, "+1 load" moves the clock to 2 s and is
// refused, and the unload is the third step, at 2 s.
TEST(KcheckPlan, StopsAtABadLine)
{
	const struct {
		const char *scenario;
		std::size_t steps;   // including the final unload
		long long unload_ns; // when the final unload runs
		const char *stopped;
	} cases[] = {
		// Refused by the runner: its time was reached before the refusal.
		{"load\nevent 2\n+1 load\nevent 3\n", 3, 2'000'000'000, "t.scn:3: load while the module is loaded"},
		// Refused by the reader: nothing of the line happened.
		{"load\n+1 frobnicate\nevent 3\n", 2, 1'000'000'000, "t.scn:2: unknown step 'frobnicate'"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scenario);
		const HostRun r = run(c.scenario);
		// Only the start is compared, so the message may go on after the part given here.
		EXPECT_TRUE(r.stopped.starts_with(c.stopped)) << r.stopped;
		ASSERT_EQ(r.steps.size(), c.steps);
		const HostStep &unload = r.steps.back();
		EXPECT_EQ(unload.line, 0u);
		EXPECT_EQ(unload.time_ns, c.unload_ns);
		EXPECT_EQ(unload.commands, std::vector<std::string>{"rmmod"});
		EXPECT_EQ(lines_of(plan_text(r)).back(), "end t");
	}
}

// The shipped module's plans: every load is the shipped module's, and a run
// that needs the virtual clock or a fault point is refused with the step.
TEST(KcheckPlan, Shipped)
{
	// Fit for the shipped module: no step moves the clock or asks for a fault. It loads twice, so
	// the check below sees that a later load is rewritten too, not just the first.
	const HostRun fit = run("set primary_chg online=1\nload\nevent 2\nunload\nload\nchange usb online=0\n");
	EXPECT_EQ(shipped_unfit(fit), "");
	std::vector<std::string> loads;
	for (const std::string &line : lines_of(shipped_plan_text(fit)))
		if (line.starts_with("insmod"))
			loads.push_back(line);
	EXPECT_EQ(loads, (std::vector<std::string>{"insmod shipped", "insmod shipped"}));
	std::vector<std::string> plain = lines_of(plan_text(fit)), shipped = lines_of(shipped_plan_text(fit));
	// The replacement works on whole lines equal to "insmod". After it the two plans must match
	// line for line, so nothing but the loads may differ.
	std::replace(plain.begin(), plain.end(), std::string("insmod"), std::string("insmod shipped"));
	EXPECT_EQ(shipped, plain);

	const struct {
		const char *scenario;
		const char *why;
	} unfit[] = {
		{"load\n+1 event 2\n", "t line 2: the clock moves (the shipped module runs on the kernel's own)"},
		{"load fail=alloc\n", "t line 1: 'write fail alloc' needs a fault point of the test build"},
		{"load fail=chain\n", "t line 1: 'write chain fail=chain' needs a fault point of the test build"},
		{"load\nkaev alloc=fail\n", "t line 2: 'write kaev alloc=fail' needs a fault point of the test build"},
	};
	// The reason quotes the first command that does not fit. For "load fail=alloc" that is the
	// arming write, not the insmod after it.
	for (const auto &c : unfit) {
		SCOPED_TRACE(c.scenario);
		EXPECT_EQ(shipped_unfit(run(c.scenario)), c.why);
	}
}

// Yields one line, then fails as a read() error would.
class FailingBuf : public std::streambuf {
protected:
	// The stream calls this when its buffer is empty. The first call hands over one whole line;
	// the second throws, which the standard input functions catch and turn into badbit, since the
	// stream's exception mask is left at its default.
	int_type underflow() override
	{
		if (done_)
			throw std::ios_base::failure("I/O error");
		done_ = true;
		// The last byte of the array is the string's terminator, so 6 - 1 = 5 characters are
		// offered. Offering the sixth would put a NUL at the start of the next line.
		setg(line_, line_, line_ + sizeof(line_) - 1);
		return traits_type::to_int_type(line_[0]);
	}

private:
	char line_[6] = "load\n";
	bool done_ = false;
};

// To a loop that tests only whether a line was read, a failed read looks like the end of input.
// run_host must tell the two apart and throw, or a half-read scenario would pass for a complete,
// shorter one.
TEST(KcheckPlan, ReadFailureIsNotABadLine)
{
	FailingBuf buf;
	std::istream in(&buf);
	EXPECT_THROW(run_host(in, "t.scn", "t", qe::host::default_module_path()), ReadError);
}

// What the VM would print for a scenario, built from a host run: the kernel
// doing exactly what `steps` say, with other console output around.
struct Console {
	std::string name;
	// A copy of the host's steps, so a test can alter the console without touching the run it is
	// compared with.
	std::vector<HostStep> steps;
	std::map<std::size_t, std::vector<std::string>> extra; // more @@ lines of a step
	std::size_t stop_in = SIZE_MAX;			       // the VM dies in this step
	bool crlf = false;

	// Prints a step as its log, then its extra lines, then its records. The unmarked lines, the
	// reset's kernel line before step 0 and the loop line after the end are noise that the
	// comparison must pass over.
	std::string text() const
	{
		std::string out;
		const char *eol = crlf ? "\r\n" : "\n";
		auto line = [&](const std::string &l) { out += l + eol; };
		line("@@vm started");
		line("@@scenario " + name);
		line("@@kernel 6 a line of the reset");
		for (const HostStep &s : steps) {
			line("@@step " + std::to_string(s.index));
			line("[   12.345678] a kernel console line");
			for (const LogLine &l : s.log)
				line("@@log " + std::to_string(l.level) + " " + kmsg_escape(l.text));
			if (const auto it = extra.find(s.index); it != extra.end())
				for (const std::string &l : it->second)
					line(l);
			// The cut comes after the step's log and before its records. The last line has no line
			// end and no "@@end" follows, as when a machine dies while printing.
			if (s.index == stop_in)
				return out + "[   13.000000] Unable to handle kernel paging request";
			for (const std::string &r : s.records)
				line("@@record " + r);
		}
		line("@@end " + name);
		line("@@loop 100");
		return out;
	}
};

std::string compare_text(const HostRun &host, const std::string &console)
{
	std::istringstream in(console);
	const auto parsed = parse_console(in);
	const auto it = parsed.find(host.name);
	// A scenario absent from the console is passed as a null pointer, which compare reports as a
	// difference. The map outlives the call, so the pointer stays valid.
	return compare(host, it == parsed.end() ? nullptr : &it->second);
}

// The golden comparison: the kernel against the files the simulator wrote,
// with the kernel form's registration notification allowed for and nothing
// else; a fault the host and the kernel share shows against the golden.
TEST(KcheckGolden, AgainstTheSimulatorsFiles)
{
	const std::string scenario = "load\n"
				     "set primary_chg online=1 status=Charging\n" // registers: a change in kernel form
				     "set bms temp=250\n"
				     "bm raw_soc=77\n"
				     "+1 change battery status=Full capacity=98 voltage_now=4000000 cycle_count=100\n"
				     "+1 event 2 sender=pd\n";
	// Two streams over the same text, because a run reads its stream to the end.
	std::istringstream a(scenario), b(scenario);
	const std::string module = qe::host::default_module_path();
	const HostRun kernel_form = run_host(a, "g.scn", "g", module);
	// The last argument keeps a "set" as written even where it registers a supply with the module
	// loaded. This is the form the golden files are in; the run above it has those steps as
	// changes.
	const HostRun as_written = run_host(b, "g.scn", "g", module, true);
	const std::string golden_log = host_log_text(as_written), golden_records = host_records_text(as_written);
	ASSERT_NE(host_log_text(kernel_form), golden_log) << "the scenario must show the kernel form's effect";
	// Step 4 is the battery change. The swap below needs two records in it.
	ASSERT_GE(kernel_form.steps[4].records.size(), 2u);

	// Both host runs stay fixed; each call varies what the kernel printed or what the golden files
	// hold.
	auto check = [&](const std::vector<HostStep> &steps, const std::string &log, const std::string &records) {
		std::istringstream in(Console{"g", steps}.text());
		const auto parsed = parse_console(in);
		return compare_golden(kernel_form, as_written, &parsed.at("g"), log, records);
	};
	EXPECT_EQ(check(kernel_form.steps, golden_log, golden_records), "");

	// Records of one time in another order, a pass opening fewer: allowed.
	std::vector<HostStep> steps = kernel_form.steps;
	std::swap(steps[4].records[0], steps[4].records[1]);
	const auto opening = std::find(steps[5].log.begin(), steps[5].log.end(), LogLine{6, "start. "});
	// Guards the erase: erasing the end iterator is undefined, and with no opening to remove the
	// case would prove nothing.
	ASSERT_NE(opening, steps[5].log.end());
	steps[5].log.erase(opening);
	EXPECT_EQ(check(steps, golden_log, golden_records), "");

	// The kernel doing what the scenario says literally lacks the
	// registration's notification.
	EXPECT_TRUE(check(as_written.steps, golden_log, golden_records).starts_with("missing log line"));

	// A golden file the host run does not match: the kernel is held to it.
	std::string other_records = golden_records;
	const std::size_t at = other_records.find("\"cycleCnt\":100");
	ASSERT_NE(at, std::string::npos);
	// The text replaced, "cycleCnt":100 with its quotes, is 14 characters long: 10 for the quoted
	// name, 1 for the colon and 3 for the number.
	other_records.replace(at, 14, "\"cycleCnt\":101");
	// The kernel and the host still agree on 100 here, so only the comparison with the golden text
	// can fail. The kernel's record has no match there and is reported as extra; the expected text
	// takes it to be the last record of step 4.
	EXPECT_EQ(check(kernel_form.steps, golden_log, other_records),
		  "extra record " + qe::sim::quote(kernel_form.steps[4].records.back()))
		<< kernel_form.steps[4].records.back();
	EXPECT_EQ(compare_golden(kernel_form, as_written, nullptr, golden_log, golden_records),
		  "no @@scenario g on the console");
}

// One host run serves every test of the suite. Tests must only read it and alter copies of its
// steps, or one case would change what the next is measured against.
class KcheckCompare : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The supplies are set before the load, so no registration notification enters this run.
		// The battery change is there to give a step with several records, and the sender a\b to
		// put a backslash in the log.
		host_ = new HostRun(
			run("set primary_chg online=1 status=Charging\n"
			    "set bms temp=250\n"
			    "load\n"
			    "bm raw_soc=77\n"
			    "+1 change battery status=Full capacity=98 voltage_now=4000000 cycle_count=100\n"
			    "+1 event 2 sender=a\\b\n",
			    "cmp"));
	}
	static void TearDownTestSuite()
	{
		delete host_;
		host_ = nullptr;
	}

	// The first step with a line satisfying `pred`.
	static std::size_t step_with(const std::function<bool(const HostStep &)> &pred)
	{
		const auto it = std::find_if(host_->steps.begin(), host_->steps.end(), pred);
		EXPECT_NE(it, host_->steps.end());
		// EXPECT does not end the function, so a failed search returns 0, which is still a valid
		// position, instead of reading through end(). The index returned is also used as a
		// position in steps, which holds because steps are numbered from 0.
		return it == host_->steps.end() ? 0 : it->index;
	}
	static std::string where(std::size_t index)
	{
		const HostStep &s = host_->steps[index];
		return "step " + std::to_string(index) +
		       (s.line ? " (line " + std::to_string(s.line) + ")" : std::string(" (final unload)")) + ": ";
	}

	static HostRun *host_;
};

HostRun *KcheckCompare::host_ = nullptr;

TEST_F(KcheckCompare, Cases)
{
	const HostRun &host = *host_;
	ASSERT_TRUE(host.failure.empty()) << host.failure;
	const LogLine opening{6, "start. "};
	const std::size_t two_records = step_with([](const HostStep &s) { return s.records.size() >= 2; });
	const std::size_t opens =
		step_with([&](const HostStep &s) { return std::count(s.log.begin(), s.log.end(), opening) > 0; });
	const std::size_t backslash = step_with([](const HostStep &s) {
		return std::any_of(s.log.begin(), s.log.end(),
				   [](const LogLine &l) { return l.text.find('\\') != std::string::npos; });
	});
	const std::size_t last = host.steps.size() - 1;
	// The cases below take the second log line of this step, so it must exist.
	ASSERT_GE(host.steps[two_records].log.size(), 2u);
	// This line must not be the pass opening, whose loss is tolerated; the missing-line cases
	// would then find no difference.
	const LogLine gone = host.steps[two_records].log[1];

	// Each case alters a faithful console in one way. Reordered records, CR LF ends and a pass
	// opening fewer must pass, but an opening more must not. A changed line has no partner on
	// either side, so it is reported as one missing and one extra.
	const struct {
		const char *what;
		std::function<void(Console &)> alter;
		std::string want; // empty: passes; otherwise the whole difference
	} cases[] = {
		{"identical", [](Console &) {}, ""},
		{"CR LF line ends", [](Console &c) { c.crlf = true; }, ""},
		{"records of a step reordered",
		 [&](Console &c) {
			 std::reverse(c.steps[two_records].records.begin(), c.steps[two_records].records.end());
		 },
		 ""},
		{"one pass opening fewer",
		 [&](Console &c) {
			 auto &log = c.steps[opens].log;
			 log.erase(std::find(log.begin(), log.end(), opening));
		 },
		 ""},
		{"a loader line that is not the module's",
		 [&](Console &c) {
			 // Step 2 is the load, where the kernel's loader may print lines of its own. It is
			 // tolerated although its prefix looks like the module's.
			 c.extra[2].push_back("@@log 4 qe_smart_chg: loading out-of-tree module taints kernel.");
		 },
		 ""},
		{"one pass opening more", [&](Console &c) { c.steps[0].log.push_back(opening); },
		 where(0) + "extra log line '<6>start. '"},
		{"a missing log line",
		 [&](Console &c) {
			 auto &log = c.steps[two_records].log;
			 log.erase(log.begin() + 1);
		 },
		 where(two_records) + "missing log line '<" + std::to_string(gone.level) + ">" + gone.text + "'"},
		{"an extra log line",
		 [&](Console &c) {
			 // The final unload has no scenario line, so this also checks how the difference names
			 // such a step.
			 c.steps[last].log.push_back({3, "oops"});
		 },
		 where(last) + "extra log line '<3>oops'"},
		{"a changed log line", [&](Console &c) { c.steps[two_records].log[1].text += "!"; },
		 where(two_records) + "missing log line '<" + std::to_string(gone.level) + ">" + gone.text +
			 "'; extra log line '<" + std::to_string(gone.level) + ">" + gone.text + "!'"},
		{"a changed log level",
		 [&](Console &c) { c.steps[two_records].log[1].level = gone.level == 3 ? 6 : 3; },
		 where(two_records) + "missing log line '<" + std::to_string(gone.level) + ">" + gone.text +
			 "'; extra log line '<" + (gone.level == 3 ? "6" : "3") + ">" + gone.text + "'"},
		{"a missing record", [&](Console &c) { c.steps[two_records].records.pop_back(); },
		 where(two_records) + "missing record " + host.steps[two_records].records.back()},
		{"an error", [](Console &c) { c.extra[2].push_back("@@error insmod x.ko: File exists"); },
		 where(2) + "error 'insmod x.ko: File exists'"},
		{"a raw backslash", [&](Console &c) { c.extra[backslash].push_back("@@log 6 a\\b"); },
		 where(backslash) + "bad console line '@@log 6 a\\b'"},
		{"the VM dies in a step", [&](Console &c) { c.stop_in = two_records; },
		 where(two_records) + "the VM stopped in step " + std::to_string(two_records) + " (no @@end cmp)"},
		{"a step missing", [](Console &c) { c.steps.pop_back(); }, where(last) + "missing from the console"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh copy for each case, so alterations do not add up.
		Console console{host.name, host.steps};
		c.alter(console);
		// The whole text is compared, so a case also fails if a second, unexpected difference is
		// reported. When the VM dies in a step, for example, the records it did not print are not
		// listed as well.
		EXPECT_EQ(compare_text(host, console.text()), c.want);
	}
}

TEST_F(KcheckCompare, FilesOfAFaithfulKernel)
{
	const HostRun &host = *host_;
	std::istringstream in(Console{host.name, host.steps}.text());
	const auto parsed = parse_console(in);
	// at() below throws if the name is missing; this stops the test with a plain failure first.
	ASSERT_EQ(parsed.count(host.name), 1u);
	const ConsoleScenario &kernel = parsed.at(host.name);
	// The kernel's \x5c came back as the sender's backslash.
	const std::string log = console_log_text(host, kernel);
	// Looks for the sender with a single real backslash. Comparing the two logs alone would not
	// show that this run holds one.
	EXPECT_NE(log.find("from [a\\b]"), std::string::npos);
	EXPECT_EQ(log, host_log_text(host));
	EXPECT_EQ(console_records_text(kernel), host_records_text(host));
	// Two empty texts would be equal, so the comparison above means something only if there are
	// records.
	EXPECT_FALSE(host_records_text(host).empty());
}

TEST(KcheckCompareConsole, MissingOrRepeatedScenario)
{
	const HostRun host = run("load\n", "one");
	EXPECT_EQ(compare_text(host, "@@scenario other\n@@end other\n"), "no @@scenario one on the console");
	const std::string section = Console{host.name, host.steps}.text();
	EXPECT_EQ(compare_text(host, section + section), "the console holds scenario one 2 times");
	// An error printed before any step is reported as such. It takes precedence over the missing
	// "@@end", which this console lacks too.
	EXPECT_EQ(compare_text(host, "@@scenario one\n@@error reset of psy: Invalid argument\n"),
		  "before step 0: error 'reset of psy: Invalid argument'");
	// A bare header means the VM stopped before the first step, and the message names that step
	// and its scenario line.
	EXPECT_EQ(compare_text(host, "@@scenario one\n"),
		  "step 0 (line 1): the VM stopped before step 0 (no @@end one)");
}

// A scenario written from a capture names each step's capture line, and a
// difference found at a step names it too.
TEST(KcheckCompareConsole, DifferenceNamesTheCaptureLine)
{
	const HostRun host = run("# heading\n"
				 "@5 load  # from phone/dmesg.txt:12\n"
				 "change usb online=1  # an ordinary comment\n"
				 "@7 event 2 sender=x  # from phone/dmesg.txt:40\n",
				 "cap");
	ASSERT_EQ(host.steps.size(), 4u);
	EXPECT_EQ(host.steps[0].from, "phone/dmesg.txt:12");
	EXPECT_EQ(host.steps[1].from, "");
	EXPECT_EQ(host.steps[3].from, "phone/dmesg.txt:40"); // the final unload's: the last step's
	// Puts the same stray line in each step in turn. A step with an origin shows it beside its
	// line, a step without shows the line alone, and the final unload says "after", since the
	// capture line it names belongs to the step before it.
	for (std::size_t i = 0; i < host.steps.size(); ++i) {
		Console console{host.name, host.steps};
		console.steps[i].log.push_back({3, "oops"});
		const char *where[] = {"step 0 (line 2, from phone/dmesg.txt:12)", "step 1 (line 3)",
				       "step 2 (line 4, from phone/dmesg.txt:40)",
				       "step 3 (final unload, after phone/dmesg.txt:40)"};
		EXPECT_EQ(compare_text(host, console.text()), std::string(where[i]) + ": extra log line '<3>oops'");
	}
}

} // namespace

namespace {

// The concurrent run's console: one caller's accepted event, decided and
// reported by the worker, whose record arrives.
constexpr const char *kStressRun =
	"boot noise\n"
	"@@stress-expect temps=250,300 cycles=5\n"
	"@@stress-call 11 2 chg_type_det\n"
	"@@stress-log 11 Receive event:2 from [chg_type_det].\n"
	"@@stress-done 11 1\n"
	"@@stress-log 9 start. \n"
	"@@stress-log 9  evt:2 Start. \n"
	"@@stress-log 9 evt:2 condition: 1 0 1 1 0  \n"
	"@@stress-log 9  evt:2 conds_met:1 end. \n"
	"@@stress-log 9 CHG:DFX: report noneStandartChg\n"
	"@@stress-record 9\n"
	"@@stress-idle\n"
	"@@stress-end\n"
	"@@stress-json {\"code\":909002001,\"fields\":{\"chgErrInfo\":\"noneStandartChg\"}}\n";

// Replaces the first occurrence and fails the test if there is none. Otherwise a case whose text
// had drifted from the console would quietly test the unaltered run.
std::string edited(std::string text, const std::string &from, const std::string &to)
{
	const std::size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	// EXPECT does not stop here, and replace() at npos would throw, so the text is returned
	// unchanged.
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

TEST(KcheckStress, Verdicts)
{
	// Within this test the name hides the helper function run.
	const std::string run = kStressRun;
	// The worker's lines from its decision to the written record. They must match the console byte
	// for byte to be found. The "start. " line before them stays, so the worker has woken but
	// decided nothing.
	const std::string decided = "@@stress-log 9  evt:2 Start. \n@@stress-log 9 evt:2 condition: 1 0 1 1 0  \n"
				    "@@stress-log 9  evt:2 conds_met:1 end. \n@@stress-log 9 CHG:DFX: report "
				    "noneStandartChg\n@@stress-record 9\n";
	// The slept case removes this too. A record received with none written would be a second fault
	// and could hide the one being tested.
	const std::string json = "@@stress-json {\"code\":909002001,\"fields\":{\"chgErrInfo\":\"noneStandartChg\"}}\n";
	const struct {
		const char *what;
		std::string console;
		const char *want; // in the verdict; "" for a pass
	} cases[] = {
		{"the faithful run", run, ""},
		{"the worker slept with the event pending", edited(edited(run, decided, ""), json, ""),
		 "still pending"},
		{"the caller's Receive line names another sender",
		 edited(run, "from [chg_type_det]", "from [pd_policy]"), "does not show the number and sender"},
		{"a record written but never received", edited(run, json, ""), "1 records written but 0 received"},
		{"a record of another code", edited(run, "909002001", "909002002"), "malformed"},
		{"a record that does not read", edited(run, "}}\n", "}\n"), "a record that does not read"},
		{"a value list that does not read", edited(run, "cycles=5", "cycles=five"), "value list"},
		{"a log line without its thread", edited(run, "@@stress-log 9 start. ", "@@stress-log start. "),
		 "no thread number"},
		{"the run cut short", edited(run, "@@stress-end\n", ""), "did not complete"},
		{"no concurrent run at all", "boot noise\n", "printed nothing"},
	};
	for (const auto &c : cases) {
		std::istringstream in(c.console);
		const StressConsole console = parse_stress(in);
		std::string summary;
		const std::string why = stress_verdict(console, &summary);
		// An empty want needs its own branch: find("") succeeds in any string, so the test below
		// would accept every verdict for the faithful run.
		if (*c.want == '\0') {
			EXPECT_EQ(why, "") << c.what;
			// One call line and its done line with result 1 make one intake call, accepted.
			EXPECT_NE(summary.find("1 intake calls (1 accepted"), std::string::npos)
				<< c.what << ": " << summary;
			EXPECT_NE(summary.find("1 records"), std::string::npos) << c.what << ": " << summary;
		} else {
			EXPECT_NE(why.find(c.want), std::string::npos) << c.what << ": " << why;
		}
	}
}

TEST(KcheckStress, RecordsAsTheServiceWritesThem)
{
	qe::host::TeventRecord r;
	// The raw string holds JSON escapes, which the parser must decode: the name becomes a"b, and
	// the value x, a backslash, y, a newline and the byte 0x01.
	ASSERT_TRUE(parse_record_json(R"({"code":-7,"fields":{"a\"b":"x\\y\n\u0001","n":-12,"e":""}})", r));
	EXPECT_EQ(r.code, -7);
	ASSERT_EQ(r.fields.size(), 3u);
	EXPECT_EQ(r.fields[0], (qe::host::TeventField{"a\"b", std::string("x\\y\n\x01")}));
	// Numbers are kept as signed 64-bit values, apart from strings; the empty value below must
	// stay a string and not be dropped.
	EXPECT_EQ(r.fields[1], (qe::host::TeventField{"n", static_cast<s64>(-12)}));
	EXPECT_EQ(r.fields[2], (qe::host::TeventField{"e", std::string()}));
	// The record from above is reused on purpose: parsing must clear its three fields, not add to
	// them.
	ASSERT_TRUE(parse_record_json(R"({"code":1,"fields":{}})", r));
	EXPECT_TRUE(r.fields.empty());
	// In order: text after the record, a code too large for 32 bits, a missing value, an unknown
	// escape, a missing comma, an unclosed string and no text.
	for (const char *bad : {R"({"code":1,"fields":{}}x)", R"({"code":99999999999,"fields":{}})",
				R"({"code":1,"fields":{"a":}})", R"({"code":1,"fields":{"a":"\q"}})",
				R"({"code":1,"fields":{"a":1 "b":2}})", R"({"code":1,"fields":{"a":"open}})", ""})
		EXPECT_FALSE(parse_record_json(bad, r)) << bad;
	// JSON the library reads, but not as the kernel's writer prints a
	// record: each is refused, not read as if it were.
	for (const char *other_form :
	     {R"({"code": 1,"fields":{}})", R"({"fields":{},"code":1})", R"({"code":1,"fields":{"a":"\u0041"}})",
	      R"({"code":1,"fields":{"a":"\/"}})", R"({"code":1,"fields":{"a":1,"a":2}})",
	      R"({"code":1,"fields":{"a":01}})", R"({"code":1,"fields":{"a":1.0}})", R"({"code":1,"fields":{}} )"})
		EXPECT_FALSE(parse_record_json(other_form, r)) << other_form;
}

// The test world reads the plan's "write psy" lines in the VM by its own C
// list of property names, each naming the kernel's property of that name:
// it must be the simulator's list, in its order, or the kernel would refuse
// (or mistake) a property the host run set.
TEST(KcheckPlan, TheTestWorldsPropertiesAreTheSimulatorsList)
{
	std::ifstream in(QE_WORLD_SOURCE);
	ASSERT_TRUE(in) << QE_WORLD_SOURCE;
	// Reads the C source as plain text. The braces keep this from being parsed as a function
	// declaration.
	const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	// Cuts from the array's name to the first "};" after it. An array that is not found gives an
	// empty text, since substr() at npos would throw, and the comparison at the end then fails as
	// well.
	const auto initializer = [&](const std::string &array) {
		const std::size_t at = source.find(array + "[WORLD_NR_PROPS] = {");
		EXPECT_NE(at, std::string::npos) << array;
		return at == std::string::npos ? std::string() : source.substr(at, source.find("};", at) - at);
	};
	// Each run of the characters `word` allows that follows `lead` (and,
	// when `tail` is given, ends at it), in order.
	const auto all = [](const std::string &text, std::string_view lead, bool (*word)(char), char tail) {
		std::vector<std::string> out;
		for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
			std::size_t end = at + lead.size();
			while (end < text.size() && word(text[end]))
				++end;
			const std::size_t from = at + lead.size();
			// A tail of 0 means any ending will do. With a tail, a word broken off by another
			// character, such as a digit, is left out, and the lists then differ.
			if (end > from && (!tail || (end < text.size() && text[end] == tail)))
				out.push_back(text.substr(from, end - from));
			// The search goes on from where the word stopped. In "online", "temp" it stops at the
			// closing quote, which is next taken as a lead; the comma after it gives an empty
			// word, which is dropped, and the search then reaches the opening quote of temp.
			at = end;
		}
		return out;
	};
	const std::vector<std::string> names = all(
		initializer("world_prop_names"), "\"", [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }, '"');
	// Takes what follows the common prefix, so POWER_SUPPLY_PROP_ONLINE gives ONLINE.
	const std::vector<std::string> props = all(
		initializer("world_props"), "POWER_SUPPLY_PROP_",
		[](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }, 0);
	std::vector<std::string> want_names, want_props;
	for (const qe::sim::PropName &p : qe::sim::kPropNames) {
		want_names.emplace_back(p.name);
		std::string upper(p.name);
		// The lambda takes unsigned char because toupper is undefined for a negative char.
		// voltage_now becomes VOLTAGE_NOW, the form the kernel constants use.
		std::transform(upper.begin(), upper.end(), upper.begin(),
			       [](unsigned char c) { return std::toupper(c); });
		want_props.push_back(upper);
	}
	// Equality covers length and order. With both arrays equal to the same list, the entries at
	// one index name the same property; an entry added, dropped or swapped in either array fails
	// here.
	EXPECT_EQ(names, want_names);
	EXPECT_EQ(props, want_props);
}

} // namespace
