// SPDX-License-Identifier: GPL-2.0-only
// The console reader: the VM's @@ lines, by scenario and step, with the
// kernel's log lines decoded.
#include <kcheck/console.h>

#include <sim/replay/text.h>

namespace qe::sim::kcheck {

namespace {

// Kernel log lines that are not the module's, whatever their level:
// "<module>: " and then one of these (the module loader's one-time taint
// warnings, printed on the first load of such a module).
constexpr std::string_view kForeignAfterModuleName[] = {
	"loading out-of-tree module taints kernel.",
	"loading test module taints kernel.",
	"module verification failed: signature and/or required key missing - tainting kernel",
};

} // namespace

std::vector<LogLine> module_lines(const std::vector<LogLine> &log)
{
	std::vector<LogLine> out;
	for (const LogLine &line : log)
		if (!foreign_log_line(line.text))
			out.push_back(line);
	return out;
}

bool decode_kmsg(std::string_view text, std::string &out)
{
	out.clear();
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\\') {
			out += text[i];
			continue;
		}
		if (text.size() - i < 4)
			return false;
		const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
		if (text[i + 1] != 'x' || hi < 0 || lo < 0)
			return false;
		out += static_cast<char>(hi << 4 | lo);
		i += 3;
	}
	return true;
}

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
			step = &scenario->steps.back();
			step->index = *index;
		} else if (tag == "@@log") {
			std::string text;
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

} // namespace qe::sim::kcheck
