// SPDX-License-Identifier: GPL-2.0-only
// The kernel differential check: scenario -> plan through the simulator's own
// reader and runner, and the step-by-step comparison of the kernel's console
// output with the host run of the same scenario.
#include <kcheck/kcheck.h>

#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>

#include <charconv>
#include <filesystem>
#include <sstream>
#include <utility>

namespace qe::sim::kcheck {

namespace {

// The worker's thread and pass openings.  The host's worker opens a pass
// for every wake-up; the kernel's may fold wake-ups that arrive while it
// still runs into one pass, so the kernel may print fewer of these.
const LogLine kPassOpening{6, "start. "};

// Kernel log lines that are not the module's, whatever their level:
// "<module>: " and then one of these (the module loader's one-time taint
// warnings, printed on the first load of such a module).
constexpr std::string_view kForeignAfterModuleName[] = {
	"loading out-of-tree module taints kernel.",
	"loading test module taints kernel.",
	"module verification failed: signature and/or required key missing - tainting kernel",
};

// The platform hands over a log text with its newline, while the console's lines have none, so one
// trailing newline is cut to make the two compare equal. Only the last one goes: "a\n\n" keeps its
// first newline.
std::string without_line_end(std::string_view text)
{
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	return std::string(text);
}

// Puts the level in front of the text, so that two lines differing only in level look different in
// a message: level 6 and text "x" give <6>x, quoted.
std::string shown(const LogLine &line)
{
	return quote("<" + std::to_string(line.level) + ">" + printable(line.text));
}

// Both the host's and the console's logs pass through here before the golden comparison, which
// matches whole lines; a change of the format must therefore match the golden files too.
std::string raw_log_line(int level, TimeNs time_ns, const std::string &text)
{
	return host::format_log_line(host::LogRecord{level, time_ns, text}, true) + "\n";
}

// A property without a value is spelled NAME=none, which keeps it apart from one whose value is 0.
std::string prop_value(const PropValue &pv)
{
	return std::string(prop_sysfs_name(pv.prop)) + "=" + (pv.value ? std::to_string(*pv.value) : "none");
}

// The log and records the module produced while one step ran.
struct Collected {
	std::vector<LogLine> log;
	std::vector<std::string> records;
};

// The first line of `host` the kernel lacks and the first line of `kernel`
// the host lacks, as multisets; `may_lack` lines may be fewer on the kernel
// side, never more.
template <typename T, typename Show>
std::string multiset_difference(const std::vector<T> &host, const std::vector<T> &kernel, const char *what,
				const T *may_lack, Show show)
{
	// One signed count per distinct line covers both directions. Host {A, A, B} against kernel {A,
	// B, C} leaves A at 1, B at 0 and C at -1, which reads "missing A; extra C". Order within the
	// step plays no part.
	std::map<T, long> balance; // host count minus kernel count
	for (const T &line : host)
		balance[line]++;
	for (const T &line : kernel)
		balance[line]--;
	std::string out;
	// Walking the vector instead of the map reports the line that comes first in the log, not the
	// one that sorts first.
	for (const T &line : host) {
		// Only a shortage is excused here. With three pass openings on the host, two on the kernel
		// leave a balance of 1 and pass; four leave -1 and are reported by the loop below.
		if (balance[line] > 0 && !(may_lack && line == *may_lack)) {
			out = std::string("missing ") + what + " " + show(line);
			break;
		}
	}
	for (const T &line : kernel) {
		if (balance[line] < 0) {
			out += (out.empty() ? "" : "; ") + std::string("extra ") + what + " " + show(line);
			break;
		}
	}
	return out;
}

std::string where(const HostStep &step)
{
	std::string out = "step " + std::to_string(step.index);
	if (step.line == 0)
		return out + (step.from.empty() ? " (final unload)" : " (final unload, after " + step.from + ")");
	out += " (line " + std::to_string(step.line);
	if (!step.from.empty())
		out += ", from " + step.from;
	return out + ")";
}

// Drops the module loader's own lines from a console log; the host run has no counterpart for
// them, and each would count as an extra line.
std::vector<LogLine> module_lines(const std::vector<LogLine> &log)
{
	std::vector<LogLine> out;
	for (const LogLine &line : log)
		if (!foreign_log_line(line.text))
			out.push_back(line);
	return out;
}

// What went wrong in a console step besides its log and records.
std::string step_trouble(const ConsoleStep &step)
{
	// Errors go before unreadable lines, and only the first of either is told, as the verdict is a
	// single line.
	if (!step.errors.empty())
		return "error " + quote(printable(step.errors.front()));
	if (!step.bad.empty())
		return "bad console line " + quote(printable(step.bad.front()));
	return {};
}

// Trouble on the console is looked at first, because a step with an error or an unreadable line
// would mostly show up as a misleading log difference. The log comes next, then the records, and
// the first that differs decides.
std::string compare_step(const HostStep &host, const ConsoleStep &kernel)
{
	if (std::string trouble = step_trouble(kernel); !trouble.empty())
		return trouble;
	const std::string log =
		multiset_difference(host.log, module_lines(kernel.log), "log line", &kPassOpening, shown);
	if (!log.empty())
		return log;
	// Records get no allowance: with a null may_lack each one has to occur as often on the kernel
	// side as on the host.
	return multiset_difference(host.records, kernel.records, "record", static_cast<const std::string *>(nullptr),
				   [](const std::string &r) { return printable(r); });
}

} // namespace

// Drops the directory and a final ".scn": "a/load.scn" gives "load". The length test keeps a file
// called just ".scn" from ending up with an empty name.
std::string scenario_name(const std::string &path)
{
	std::string name = std::filesystem::path(path).filename().string();
	if (name.size() > 4 && name.ends_with(".scn"))
		name.resize(name.size() - 4);
	return name;
}

// Registering a power supply with the kernel's class notifies once.  So a
// set or change that creates its supply while the module is loaded is, in
// the kernel, one change notification the module hears, whichever of the
// two the scenario says: the host carries it out as a change to do the same.
// Without the module loaded the registration's notification reaches nobody,
// and a set stays a set.
Step kernel_form(const Step &step, bool supply_exists, bool loaded)
{
	Step out = step;
	// All three conditions are needed: a set on an existing supply, or one made before the module
	// is loaded, stays a set. A change is already in the form wanted and passes through as it is.
	if (step.kind == StepKind::kSet && !supply_exists && loaded)
		out.kind = StepKind::kChange;
	return out;
}

// Turns one step into the lines that make the kernel do the same. The clock is not among them:
// plan_text() writes it ahead of each step's commands, so a step that only moves time yields an
// empty list.
std::vector<std::string> plan_commands(const Step &step)
{
	std::vector<std::string> out;
	switch (step.kind) {
	case StepKind::kTime:
		break;
	case StepKind::kLoad:
		// The fault has to be armed before the insmod line, since it is the load that is to run
		// into it. The chain fault goes through "write chain", unlike the other three, and
		// shipped_unfit() looks for both spellings.
		switch (step.load_fail) {
		case LoadFail::kNone:
			break;
		case LoadFail::kAlloc:
			out.push_back("write fail alloc");
			break;
		case LoadFail::kThread:
			out.push_back("write fail thread");
			break;
		case LoadFail::kPsy:
			out.push_back("write fail psy");
			break;
		case LoadFail::kChain:
			out.push_back("write chain fail=chain");
			break;
		}
		out.push_back("insmod");
		break;
	case StepKind::kUnload:
		out.push_back("rmmod");
		break;
	case StepKind::kSet:
	case StepKind::kChange: {
		std::string cmd =
			std::string("write psy ") + (step.kind == StepKind::kSet ? "set " : "change ") + step.supply;
		for (const PropValue &pv : step.props)
			cmd += " " + prop_value(pv);
		out.push_back(cmd);
		break;
	}
	case StepKind::kRemove:
		out.push_back("write psy remove " + step.supply);
		break;
	case StepKind::kBm:
		// Only the state with a gauge carries a raw_soc; the other two are bare words.
		if (step.bm == BmState::kWithGauge)
			out.push_back("write psy bm raw_soc=" + std::to_string(step.raw_soc));
		else
			out.push_back(step.bm == BmState::kNoGauge ? "write psy bm no-gauge" : "write psy bm none");
		break;
	case StepKind::kCharger:
		switch (step.charger) {
		case ChargerState::kEnabled:
			out.push_back("write charger enabled=1");
			break;
		case ChargerState::kDisabled:
			out.push_back("write charger enabled=0");
			break;
		case ChargerState::kFails:
			out.push_back("write charger enabled=fail");
			break;
		case ChargerState::kAbsent:
			out.push_back("write charger none");
			break;
		}
		break;
	case StepKind::kEvent: {
		std::string cmd = "write chain event " + std::to_string(step.event);
		// An event without payload ends after its number, while a payload that has no sender says
		// "sender=none", so the two cases stay distinct in the plan.
		if (step.has_payload)
			cmd += " sender=" + (step.sender ? *step.sender : std::string("none")) +
			       " adapter_id=" + std::to_string(step.adapter_id) +
			       " master_ok=" + std::to_string(step.master_ok);
		out.push_back(cmd);
		break;
	}
	case StepKind::kKaev:
		out.push_back(step.kaev_fail_alloc ? "write kaev alloc=fail" : "write kaev alloc=ok");
		break;
	}
	return out;
}

HostRun run_host(std::istream &in, const std::string &file, const std::string &name, const std::string &module_path,
		 bool as_written)
{
	HostRun run;
	run.name = name;
	bool read_failed = false;

	// The clock starts at 1 ns, the same value console_log_text() gives to lines printed before
	// the first step.
	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	// Deterministic mode: everything a step causes is logged and written
	// before execute() returns, so what arrives belongs to the current step.
	Collected current;
	// The sink and the subscriber write into the local `current` by reference, so both are taken
	// off again before the function returns or throws ReadError.
	const int sink = host::add_log_sink([&current](const host::LogRecord &record) {
		current.log.push_back(LogLine{record.level, without_line_end(record.text)});
	});
	const int subscriber = host::tevent_subscribe([&current](const host::TeventRecord &record) {
		current.records.push_back(host::tevent_to_json(record));
	});
	// Files everything collected since the last call under one step, so it has to run right after
	// the step was carried out. The index is the number of steps so far, which keeps indexes
	// gapless from 0, as compare() expects of the console.
	auto close_step = [&](TimeNs time_ns, std::size_t line, std::string from, std::vector<std::string> commands) {
		HostStep step;
		step.index = run.steps.size();
		step.time_ns = time_ns;
		step.line = line;
		step.from = std::move(from);
		step.commands = std::move(commands);
		step.log = std::move(current.log);
		step.records = std::move(current.records);
		// The vectors were moved from, which leaves their contents unspecified; a fresh value
		// makes sure the next step starts with nothing.
		current = Collected{};
		run.steps.push_back(std::move(step));
	};
	{
		// The runner lives in its own block so that it is destroyed before the leaks are counted
		// below; otherwise what it still holds could be counted as left behind.
		Runner runner(module_path);
		try {
			ScenarioSource source(in, file);
			Step step;
			while (source.next(step)) {
				// Supply and module state are asked before execute(), because the kernel form
				// depends on whether this very step creates the supply. Afterwards it would exist
				// either way.
				const Step kernel =
					as_written ? step
						   : kernel_form(step, host::psy_exists(step.supply), runner.loaded());
				runner.execute(kernel, file);
				close_step(kernel.time_ns, kernel.line, std::string(provenance_of(source.line_text())),
					   plan_commands(kernel));
			}
		} catch (const InputError &e) {
			// A refused step did nothing but move the clock.
			current = Collected{};
			// A broken stream and a bad line both arrive as InputError; the stream's bad bit tells
			// them apart. The throw is put off until the module is unloaded and the sink and
			// subscriber are removed.
			if (in.bad())
				read_failed = true;
			run.stopped = e.what();
		} catch (const std::exception &e) {
			run.failure = e.what();
		}
		try {
			if (runner.loaded()) {
				// The time is read before finish(), so the added step carries the moment at which
				// the unload begins.
				const TimeNs now = host::clock_now_ns();
				runner.finish();
				close_step(now, 0, run.steps.empty() ? std::string() : run.steps.back().from,
					   {"rmmod"});
			}
		} catch (const std::exception &e) {
			// An earlier failure is kept, since trouble while unloading may just follow from it.
			// The leak check below holds to the same rule.
			if (run.failure.empty())
				run.failure = std::string("unloading the module: ") + e.what();
		}
	}
	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean() && run.failure.empty())
		run.failure = "the module misused the platform or left resources behind: " + leaks.describe();
	if (read_failed)
		throw ReadError(run.stopped);
	return run;
}

std::string plan_text(const HostRun &run)
{
	std::string out = "scenario " + run.name + "\n";
	for (const HostStep &step : run.steps) {
		out += "step " + std::to_string(step.index) + " " + std::to_string(step.time_ns) + " " +
		       std::to_string(step.line) + "\n";
		out += "write clock " + std::to_string(step.time_ns) + "\n";
		for (const std::string &cmd : step.commands)
			out += cmd + "\n";
	}
	return out + "end " + run.name + "\n";
}

// Returns why a scenario cannot run on the shipped module, or an empty string if nothing stands
// against it. The checks work on the finished commands, so a new fault command in plan_commands()
// needs its prefix added here as well.
std::string shipped_unfit(const HostRun &run)
{
	// Time need not be zero, only constant: every step must share the first one's time. A run
	// without steps passes.
	const TimeNs start = run.steps.empty() ? 0 : run.steps.front().time_ns;
	for (const HostStep &step : run.steps) {
		const std::string where = run.name + " line " + std::to_string(step.line);
		if (step.time_ns != start)
			return where + ": the clock moves (the shipped module runs on the kernel's own)";
		for (const std::string &cmd : step.commands)
			if (cmd.starts_with("write fail ") || cmd.starts_with("write kaev ") ||
			    cmd.starts_with("write chain fail="))
				return where + ": " + quote(cmd) + " needs a fault point of the test build";
	}
	return {};
}

// Derives the plan from plan_text() so that both stay alike except for the load. Only a line that
// is exactly "insmod" is changed; a scenario of that name has its header left alone, because that
// line reads "scenario insmod".
std::string shipped_plan_text(const HostRun &run)
{
	std::string out;
	const std::string plan = plan_text(run);
	std::string_view text = plan;
	while (!text.empty()) {
		const std::size_t nl = text.find('\n');
		const std::string_view line = text.substr(0, nl);
		out += line == "insmod" ? "insmod shipped" : std::string(line);
		out += '\n';
		text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
	}
	return out;
}

// Undoes the \xNN escapes: a\x09b becomes a, a tab, b. Every backslash must open a full escape, so
// a literal one has to come as \x5c. On failure `out` holds what was decoded up to that point.
bool decode_kmsg(std::string_view text, std::string &out)
{
	out.clear();
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\\') {
			out += text[i];
			continue;
		}
		// An escape takes four characters, so this test must come before the reads at i + 2 and i
		// + 3.
		if (text.size() - i < 4)
			return false;
		const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
		if (text[i + 1] != 'x' || hi < 0 || lo < 0)
			return false;
		out += static_cast<char>(hi << 4 | lo);
		// Three here and one from the loop step over the whole escape.
		i += 3;
	}
	return true;
}

// True only for a single word without blanks, then ": ", then exactly one of the known texts. A
// line that merely contains such a text, or goes on after it, still counts as the module's and is
// compared.
bool foreign_log_line(std::string_view text)
{
	const std::size_t colon = text.find(": ");
	if (colon == 0 || colon == std::string_view::npos ||
	    text.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
		return false;
	const std::string_view rest = text.substr(colon + 2);
	for (const std::string_view known : kForeignAfterModuleName)
		if (rest == known)
			return true;
	return false;
}

// Sorts the console's "@@" lines into scenarios and steps; whatever else is printed there is
// ignored. `scenario` is null outside a section, and `step` is where the next line belongs: first
// the scenario's `before`, then its latest step. Lines that do not read are kept in that step's
// `bad`, so that the comparison fails on them instead of losing them.
std::map<std::string, ConsoleScenario> parse_console(std::istream &in)
{
	std::map<std::string, ConsoleScenario> out;
	ConsoleScenario *scenario = nullptr;
	ConsoleStep *step = nullptr;
	std::string line;
	while (std::getline(in, line)) {
		while (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (!line.starts_with("@@"))
			continue;
		const std::size_t space = line.find(' ');
		const std::string tag = line.substr(0, space);
		const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
		if (tag == "@@scenario") {
			// The pointer stays good while more scenarios are added, as inserting into a std::map
			// does not move its elements.
			scenario = &out[rest];
			// A second section of the same name fails the scenario; the
			// latest one is kept.
			const unsigned sections = scenario->sections + 1;
			*scenario = ConsoleScenario{};
			scenario->name = rest;
			scenario->sections = sections;
			step = &scenario->before;
			continue;
		}
		if (!scenario)
			continue;
		if (tag == "@@step") {
			const auto index = parse_u64(rest);
			if (!index) {
				step->bad.push_back(line);
				continue;
			}
			scenario->steps.push_back(ConsoleStep{});
			// Has to be taken anew after each push_back, which may move all the steps.
			step = &scenario->steps.back();
			step->index = *index;
		} else if (tag == "@@log") {
			std::string text;
			// The form is one level digit from 0 to 7, a blank and the escaped text; the text may
			// be empty, so "6 " is accepted.
			if (rest.size() < 2 || rest[0] < '0' || rest[0] > '7' || rest[1] != ' ' ||
			    !decode_kmsg(std::string_view(rest).substr(2), text)) {
				step->bad.push_back(line);
				continue;
			}
			step->log.push_back(LogLine{rest[0] - '0', std::move(text)});
		} else if (tag == "@@record") {
			step->records.push_back(rest);
		} else if (tag == "@@error") {
			step->errors.push_back(rest);
		} else if (tag == "@@end") {
			// "end" in the plan without a name prints a bare @@end.
			if (!rest.empty() && rest != scenario->name) {
				// The section stays open when another name ends it, so it counts as ended only if
				// its own @@end follows.
				step->bad.push_back(line);
				continue;
			}
			scenario->ended = true;
			scenario = nullptr;
			step = nullptr;
		}
	}
	return out;
}

// Empty when the kernel did what the host did, otherwise the first difference. The order matters:
// a host run that failed is no measure for anything, so it is reported before the console is
// looked at.
std::string compare(const HostRun &host, const ConsoleScenario *console)
{
	if (!host.failure.empty())
		return "host run: " + printable(host.failure);
	if (!console)
		return "no @@scenario " + host.name + " on the console";
	if (console->sections > 1)
		return "the console holds scenario " + host.name + " " + std::to_string(console->sections) + " times";

	// Nothing of the scenario has been carried out before step 0, so any module line or record
	// here is one too many.
	const ConsoleStep &before = console->before;
	if (std::string trouble = step_trouble(before); !trouble.empty())
		return "before step 0: " + trouble;
	if (const auto log = module_lines(before.log); !log.empty())
		return "before step 0: extra log line " + shown(log.front());
	if (!before.records.empty())
		return "before step 0: extra record " + printable(before.records.front());

	const auto &steps = console->steps;
	const std::string no_end = " (no @@end " + host.name + ")";
	for (std::size_t i = 0; i < host.steps.size(); ++i) {
		const HostStep &want = host.steps[i];
		// With no @@end this is reached only if the console has no step at all: otherwise the
		// check further down has already returned at the last step it holds. With @@end, the
		// kernel finished but printed fewer steps.
		if (i >= steps.size()) {
			if (!console->ended)
				return where(want) + ": the VM stopped before step 0" + no_end;
			return where(want) + ": missing from the console";
		}
		const ConsoleStep &got = steps[i];
		// Steps are matched by position, and the printed index must agree, so a lost or repeated
		// header is named where it happens instead of shifting all later comparisons.
		if (got.index != i)
			return where(want) + ": the console has step " + std::to_string(got.index) + " here";
		if (!console->ended && i + 1 == steps.size()) {
			// The VM stopped while carrying out this step (or collecting
			// what it did): what it printed of it is not the whole.
			std::string why = where(want) + ": the VM stopped in step " + std::to_string(i) + no_end;
			if (std::string trouble = step_trouble(got); !trouble.empty())
				why += "; " + trouble;
			return why;
		}
		if (std::string diff = compare_step(want, got); !diff.empty())
			return where(want) + ": " + diff;
	}
	if (steps.size() > host.steps.size())
		return "step " + std::to_string(steps[host.steps.size()].index) + ": extra step on the console";
	if (!console->ended)
		return "the VM stopped" + std::string(steps.empty() ? " before step 0" : " after the last step") +
		       no_end;
	return {};
}

std::string host_records_text(const HostRun &host)
{
	std::string out;
	for (const HostStep &step : host.steps)
		for (const std::string &record : step.records)
			out += record + "\n";
	return out;
}

std::string host_log_text(const HostRun &host)
{
	std::string out;
	for (const HostStep &step : host.steps)
		for (const LogLine &line : step.log)
			out += raw_log_line(line.level, step.time_ns, line.text);
	return out;
}

std::string console_records_text(const ConsoleScenario &console)
{
	std::string out;
	for (const std::string &record : console.before.records)
		out += record + "\n";
	for (const ConsoleStep &step : console.steps)
		for (const std::string &record : step.records)
			out += record + "\n";
	return out;
}

// The console gives no times, so they are taken from the host's step with the same index. A step
// the host does not have keeps the time of the one before it.
std::string console_log_text(const HostRun &host, const ConsoleScenario &console)
{
	// Each line stamped with its step's time as the plan gave it; the clock
	// reads 1 ns between the world's reset and the first step.
	TimeNs time_ns = 1;
	std::string out;
	for (const LogLine &line : module_lines(console.before.log))
		out += raw_log_line(line.level, time_ns, line.text);
	for (const ConsoleStep &step : console.steps) {
		if (step.index < host.steps.size())
			time_ns = host.steps[step.index].time_ns;
		for (const LogLine &line : module_lines(step.log))
			out += raw_log_line(line.level, time_ns, line.text);
	}
	return out;
}

} // namespace qe::sim::kcheck

namespace qe::sim::kcheck {

namespace {

// Lines of a text, without their line ends.
std::vector<std::string> text_lines(std::string_view text)
{
	std::vector<std::string> out;
	while (!text.empty()) {
		const std::size_t nl = text.find('\n');
		out.emplace_back(text.substr(0, nl));
		text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
	}
	return out;
}

// The first line whose count in `kernel` is not golden + kernel form - as
// written; `may_lack`: a line the kernel may have fewer of.
std::string golden_difference(const std::vector<std::string> &golden, const std::vector<std::string> &kernel_form,
			      const std::vector<std::string> &as_written, const std::vector<std::string> &kernel,
			      const char *what, std::string_view may_lack)
{
	// `want` is what the kernel should print of each line. If the golden file and the run as
	// written hold a line twice and the kernel form three times, 2 + 3 - 2 asks for three.
	std::map<std::string, long> want, got;
	for (const std::string &line : golden)
		want[line]++;
	for (const std::string &line : kernel_form)
		want[line]++;
	for (const std::string &line : as_written)
		want[line]--;
	for (const std::string &line : kernel)
		got[line]++;
	// The map is walked in sorted order, so the line reported is the first by text, not by time of
	// printing.
	for (const auto &[line, n] : want) {
		const long k = got.contains(line) ? got[line] : 0;
		// Lines come with level and time in front, hence the comparison of the end only. The empty
		// check is needed because every string ends with an empty one, which would excuse any
		// missing record.
		const bool fewer_ok = !may_lack.empty() && line.ends_with(may_lack);
		if (k < n && !fewer_ok)
			return std::string("missing ") + what + " " + quote(line);
		if (k > n)
			return std::string("extra ") + what + " " + quote(line);
	}
	for (const auto &[line, k] : got)
		if (!want.contains(line))
			return std::string("extra ") + what + " " + quote(line);
	return {};
}

} // namespace

// Looks at log lines and records only; errors, step order and @@end are checked by compare(). The
// log is compared first, and records only if it agrees.
std::string compare_golden(const HostRun &kernel_form, const HostRun &as_written, const ConsoleScenario *console,
			   std::string_view golden_log, std::string_view golden_records)
{
	if (!console)
		return "no @@scenario " + kernel_form.name + " on the console";
	// Each line and record carries its time, so equal multisets mean the
	// same lines at the same times, in any order within one time.
	const std::string log = console_log_text(kernel_form, *console);
	if (std::string d = golden_difference(text_lines(golden_log), text_lines(host_log_text(kernel_form)),
					      text_lines(host_log_text(as_written)), text_lines(log), "log line",
					      "] " + kPassOpening.text);
	    !d.empty())
		return d;
	return golden_difference(text_lines(golden_records), text_lines(host_records_text(kernel_form)),
				 text_lines(host_records_text(as_written)), text_lines(console_records_text(*console)),
				 "record", "");
}

namespace {

// The whole text must be the number: "12x" stops early and fails, as do an empty text, a sign and
// a value beyond 32 bits.
bool read_u32(std::string_view text, std::uint32_t &out)
{
	const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
	return ec == std::errc() && end == text.data() + text.size();
}

template <typename T> bool read_int(std::string_view text, T &out)
{
	const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
	return ec == std::errc() && end == text.data() + text.size();
}

// The next space-separated word of `rest`; the rest after it.
std::string_view next_word(std::string_view &rest)
{
	// "3 17 gauge" gives "3" and leaves "17 gauge". Two blanks in a row give an empty word, which
	// the number readers refuse.
	const std::size_t space = rest.find(' ');
	const std::string_view word = rest.substr(0, space);
	rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
	return word;
}

// A JSON string at `json` (after its opening quote), as kaev writes them.
bool json_string(std::string_view &json, std::string &out)
{
	// On success `json` stands just after the closing quote. On failure it has not moved, but
	// `out` may hold part of the string.
	out.clear();
	for (std::size_t i = 0; i < json.size(); i++) {
		const char c = json[i];
		if (c == '"') {
			json.remove_prefix(i + 1);
			return true;
		}
		if (c != '\\') {
			out += c;
			continue;
		}
		if (++i >= json.size())
			return false;
		switch (json[i]) {
		case '"':
			out += '"';
			break;
		case '\\':
			out += '\\';
			break;
		case 'n':
			out += '\n';
			break;
		case 'r':
			out += '\r';
			break;
		case 't':
			out += '\t';
			break;
		case 'u': {
			unsigned code = 0;
			if (i + 4 >= json.size() ||
			    std::from_chars(json.data() + i + 1, json.data() + i + 5, code, 16).ptr !=
				    json.data() + i + 5 ||
			    code >= 0x20)
				return false;
			out += static_cast<char>(code);
			i += 4;
			break;
		}
		default:
			return false;
		}
	}
	return false;
}

// Leaves `json` alone when it does not match, so a caller can try one form after the other, as
// parse_record_json() does for string and number values.
bool json_skip(std::string_view &json, std::string_view what)
{
	if (!json.starts_with(what))
		return false;
	json.remove_prefix(what.size());
	return true;
}

bool json_int(std::string_view &json, s64 &out)
{
	const auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), out);
	if (ec != std::errc())
		return false;
	json.remove_prefix(static_cast<std::size_t>(end - json.data()));
	return true;
}

// Reads "25,30" as {25, 30}; repeated values fold into one. An empty list is accepted, an empty
// item before a comma is not. Values read before a bad one stay in the set.
bool read_set(std::string_view list, std::set<int> &out)
{
	while (!list.empty()) {
		const std::size_t comma = list.find(',');
		int value = 0;
		if (!read_int(list.substr(0, comma), value))
			return false;
		out.insert(value);
		list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
	}
	return true;
}

} // namespace

// Reads exactly one form, without blanks and with the keys in this order:
// {"code":5,"fields":{"a":1,"b":"x"}}. When it returns false, `out` may be partly filled.
bool parse_record_json(std::string_view json, host::TeventRecord &out)
{
	s64 code = 0;
	out = host::TeventRecord{};
	// The code is read as 64 bits and must survive the cast to 32, so a larger number is refused
	// instead of wrapped.
	if (!json_skip(json, "{\"code\":") || !json_int(json, code) || code != static_cast<s32>(code) ||
	    !json_skip(json, ",\"fields\":{"))
		return false;
	out.code = static_cast<s32>(code);
	bool first = true;
	// The end is tried before the comma, which lets an empty field list through. After a comma a
	// field must follow, so ",}}" fails.
	while (!json_skip(json, "}}")) {
		if (!first && !json_skip(json, ","))
			return false;
		first = false;
		host::TeventField field;
		std::string text;
		if (!json_skip(json, "\"") || !json_string(json, field.name) || !json_skip(json, ":"))
			return false;
		s64 value = 0;
		if (json_skip(json, "\"")) {
			if (!json_string(json, text))
				return false;
			field.value = text;
		} else if (json_int(json, value)) {
			field.value = value;
		} else {
			return false;
		}
		out.fields.push_back(std::move(field));
	}
	// Anything after the closing braces makes the record unreadable.
	return json.empty();
}

// Builds the stress checker's input from the "@@stress-" lines, keeping their order in the
// entries. A line that does not read goes into `bad` with its console line number and reading goes
// on; stress_verdict() then fails the run.
StressConsole parse_stress(std::istream &in)
{
	namespace stress = test::stress;
	StressConsole c;
	std::string line;
	std::size_t lineno = 0;
	while (std::getline(in, line)) {
		lineno++;
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		std::string_view rest = line;
		if (!rest.starts_with("@@stress-"))
			continue;
		c.seen = true;
		const std::string_view kind = next_word(rest);
		const auto bad = [&](const std::string &why) {
			c.bad.push_back("console line " + std::to_string(lineno) + ": " + why + ": " + line);
		};
		std::uint32_t thread = 0;
		if (kind == "@@stress-end") {
			c.ended = true;
		} else if (kind == "@@stress-idle") {
			c.run.entries.push_back(stress::Entry{0, stress::Kind::kIdle, 0});
		} else if (kind == "@@stress-json") {
			host::TeventRecord record;
			if (!parse_record_json(rest, record))
				bad("a record that does not read");
			else
				c.run.records.push_back(std::move(record));
		} else if (kind == "@@stress-expect") {
			while (!rest.empty()) {
				const std::string_view word = next_word(rest);
				const std::size_t eq = word.find('=');
				const std::string_view key = word.substr(0, eq);
				// An unknown key leaves the pointer null and makes the line bad, so a misspelt
				// name cannot pass as an empty set of expected values.
				std::set<int> *set = key == "temps"	   ? &c.expect.temps
						     : key == "tboards"	   ? &c.expect.tboards
						     : key == "cycles"	   ? &c.expect.cycles
						     : key == "voltages"   ? &c.expect.voltages
						     : key == "capacities" ? &c.expect.capacities
						     : key == "raw_socs"   ? &c.expect.raw_socs
									   : nullptr;
				if (!set || eq == std::string_view::npos || !read_set(word.substr(eq + 1), *set))
					bad("a value list that does not read");
			}
		} else if (!read_u32(next_word(rest), thread)) {
			bad("no thread number");
		} else if (kind == "@@stress-log") {
			std::string text;
			if (!decode_kmsg(rest, text))
				bad("a log text with a stray backslash");
			else
				// The kernel keeps a line's end apart from its
				// text; the checker reads lines as written.
				c.run.entries.push_back(stress::Trace::parse(thread, text + "\n"));
		} else if (kind == "@@stress-call") {
			unsigned long event = 0;
			const std::string_view number = next_word(rest);
			if (!read_int(number, event) || rest.empty())
				bad("a call without its event and sender");
			else
				stress::Trace::announce_call_of(thread, event, std::string(rest).c_str());
		} else if (kind == "@@stress-done") {
			int result = 0;
			if (!read_int(rest, result))
				bad("a result that is not a number");
			else
				c.run.entries.push_back(stress::Entry{thread, stress::Kind::kCallDone, 0, result});
		} else if (kind == "@@stress-mark") {
			c.run.entries.push_back(stress::Entry{thread, stress::Kind::kMark, 0});
		} else if (kind == "@@stress-record") {
			// Marks are numbered 0, 1, 2 in console order, and the final count is held against the
			// records received.
			c.run.entries.push_back(stress::Entry{thread, stress::Kind::kRecord, 0,
							      static_cast<std::int32_t>(c.record_marks++)});
		} else {
			bad("an unknown kind of line");
		}
	}
	return c;
}

// Empty when the run holds up. Whether the console output is whole is settled first, since
// checking a partial trace would report faults that are only gaps. `summary` is written only once
// the check itself has run.
std::string stress_verdict(const StressConsole &console, std::string *summary)
{
	if (!console.seen)
		return "the VM printed nothing of the concurrent run";
	if (!console.bad.empty())
		return console.bad.front();
	if (!console.ended)
		return "the concurrent run did not complete";
	if (console.record_marks != console.run.records.size())
		return std::to_string(console.record_marks) + " records written but " +
		       std::to_string(console.run.records.size()) + " received";
	const test::stress::Verdict verdict = test::stress::check(console.run, console.expect, "the kernel's run");
	if (summary)
		*summary = verdict.counts.describe();
	// A run without calls has nothing that could go wrong, so it is refused instead of passing.
	if (verdict.counts.calls == 0)
		return "the concurrent run made no call";
	if (verdict.fault_count == 0)
		return "";
	std::ostringstream why;
	why << verdict.fault_count << " faults";
	for (const std::string &f : verdict.faults)
		why << "; " << f;
	return why.str();
}

} // namespace qe::sim::kcheck
