// SPDX-License-Identifier: GPL-2.0-only
// The files kcheck writes for a scenario, of both sides: the records one JSON
// line each, the log in qe-smart-chg-sim's --raw form.
#include <kcheck/texts.h>

#include <qe_host/log.h>

namespace qe::sim::kcheck {

namespace {

std::string raw_log_line(int level, TimeNs time_ns, const std::string &text)
{
	return host::format_log_line(host::LogRecord{level, time_ns, text}, true) + "\n";
}

} // namespace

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
