// SPDX-License-Identifier: GPL-2.0-only
// The golden check: the kernel's log and records of a scenario against its
// golden files, allowing for the kernel form's own effect.
#include <kcheck/golden.h>
#include <kcheck/texts.h>

#include <sim/replay/text.h>

#include <map>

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
	std::map<std::string, long> want, got;
	for (const std::string &line : golden)
		want[line]++;
	for (const std::string &line : kernel_form)
		want[line]++;
	for (const std::string &line : as_written)
		want[line]--;
	for (const std::string &line : kernel)
		got[line]++;
	for (const auto &[line, n] : want) {
		const long k = got.contains(line) ? got[line] : 0;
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

} // namespace qe::sim::kcheck
