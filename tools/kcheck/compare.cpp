// SPDX-License-Identifier: GPL-2.0-only
// The step-by-step comparison of the kernel's console with the host run of
// the same scenario.
#include <kcheck/compare.h>

#include <sim/replay/text.h>

namespace qe::sim::kcheck {

namespace {

std::string shown(const LogLine &line)
{
	return quote("<" + std::to_string(line.level) + ">" + printable(line.text));
}

// The first line of `host` the kernel lacks and the first line of `kernel`
// the host lacks, as multisets; `may_lack` lines may be fewer on the kernel
// side, never more.
template <typename T, typename Show>
std::string multiset_difference(const std::vector<T> &host, const std::vector<T> &kernel, const char *what,
				const T *may_lack, Show show)
{
	std::map<T, long> balance; // host count minus kernel count
	for (const T &line : host)
		balance[line]++;
	for (const T &line : kernel)
		balance[line]--;
	std::string out;
	for (const T &line : host) {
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

// What went wrong in a console step besides its log and records.
std::string step_trouble(const ConsoleStep &step)
{
	if (!step.errors.empty())
		return "error " + quote(printable(step.errors.front()));
	if (!step.bad.empty())
		return "bad console line " + quote(printable(step.bad.front()));
	return {};
}

std::string compare_step(const HostStep &host, const ConsoleStep &kernel)
{
	if (std::string trouble = step_trouble(kernel); !trouble.empty())
		return trouble;
	const std::string log =
		multiset_difference(host.log, module_lines(kernel.log), "log line", &kPassOpening, shown);
	if (!log.empty())
		return log;
	return multiset_difference(host.records, kernel.records, "record", static_cast<const std::string *>(nullptr),
				   [](const std::string &r) { return printable(r); });
}

} // namespace

std::string compare(const HostRun &host, const ConsoleScenario *console)
{
	if (!host.failure.empty())
		return "host run: " + printable(host.failure);
	if (!console)
		return "no @@scenario " + host.name + " on the console";
	if (console->sections > 1)
		return "the console holds scenario " + host.name + " " + std::to_string(console->sections) + " times";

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
		if (i >= steps.size()) {
			if (!console->ended)
				return where(want) + ": the VM stopped before step 0" + no_end;
			return where(want) + ": missing from the console";
		}
		const ConsoleStep &got = steps[i];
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

} // namespace qe::sim::kcheck
