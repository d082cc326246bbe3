// SPDX-License-Identifier: GPL-2.0-only
// The simulator's readers on arbitrary files: the first byte picks the
// reader, the rest is the file.  Bad input must end in an InputError naming
// the file and a line of it; any other exception or a crash is a finding.
// The steps that come out are checked against what the readers promise.
// The capture importers read each file twice, strict and lenient: where the
// strict read goes through, the lenient one must give the same steps and
// skip nothing; every warning names the file and a line of it.
#include <sim/import/healthd.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>
#include <sim/replay/step.h>
#include <sim/import/supply_map.h>
#include <sim/import/udev.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qe::sim;

// Seeds keep their reader: the first byte modulo kCount.
enum class Reader { kScenario, kWorld, kUdev, kHealthd, kCount };

const char *const kName = "input";

[[noreturn]] void finding(const char *what, const Step *step = nullptr)
{
	if (step)
		std::fprintf(stderr, "fuzz_importers: %s (step kind %d at line %zu, time %lld)\n", what,
			     static_cast<int>(step->kind), step->line, static_cast<long long>(step->time_ns));
	else
		std::fprintf(stderr, "fuzz_importers: %s\n", what);
	std::abort();
}

SupplyMap make_map()
{
	SupplyMap map;
	if (!map.add("BAT0=battery") || !map.add("AC=usb"))
		finding("SupplyMap refuses a well-formed rename");
	return map;
}

bool world_kind(StepKind kind)
{
	return kind == StepKind::kSet || kind == StepKind::kRemove || kind == StepKind::kBm ||
	       kind == StepKind::kCharger || kind == StepKind::kKaev;
}

bool capture_kind(StepKind kind)
{
	return kind == StepKind::kSet || kind == StepKind::kChange || kind == StepKind::kRemove;
}

// One read of the file: its steps checked as they come, described for
// comparing; "error" set when it ended in an InputError (checked too).
struct Read {
	std::vector<std::string> steps;
	bool error = false;
	std::uint64_t skipped = 0;
};

// A warning's form: "input:LINE: skipped: ...", "input:LINE: warning: ...",
// "input:LINE: note: ..." or "qe-smart-chg-sim: warning: ..."; true for a
// skipped line.
bool check_warning(const std::string &line, std::size_t lines)
{
	const std::string file = std::string(kName) + ":";
	if (line.starts_with("qe-smart-chg-sim: warning: "))
		return false;
	if (!line.starts_with(file))
		finding("warning that names no file");
	std::string_view rest = std::string_view(line).substr(file.size());
	std::size_t n = 0, digits = 0;
	while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
		n = n * 10 + static_cast<std::size_t>(rest[digits++] - '0');
	if (digits == 0 || n == 0 || n > lines)
		finding("warning names a line outside the input");
	rest.remove_prefix(digits);
	if (rest.starts_with(": skipped: "))
		return true;
	if (!rest.starts_with(": warning: ") && !rest.starts_with(": note: "))
		finding("warning of an unknown form");
	return false;
}

Read read(Reader reader, const std::string &text, Strictness strictness, std::size_t lines)
{
	std::istringstream in(text);
	Diagnostics diag(strictness, [&](const std::string &line) {
		if (check_warning(line, lines) && strictness == Strictness::kStrict)
			finding("a skipped line under strict");
	});
	std::unique_ptr<StepSource> source;
	Read out;
	try {
		switch (reader) {
		case Reader::kScenario:
			source = std::make_unique<ScenarioSource>(in, kName, ScenarioParser::Mode::kScenario);
			break;
		case Reader::kWorld:
			source = std::make_unique<ScenarioSource>(in, kName, ScenarioParser::Mode::kWorld);
			break;
		case Reader::kUdev:
			source = std::make_unique<UdevSource>(in, kName, make_map(), diag);
			break;
		default:
			source = std::make_unique<HealthdSource>(in, kName, make_map(), diag);
			break;
		}

		Step step;
		TimeNs last_time = 0;
		bool unloaded = false; // between a new boot's unload and its load
		while (source->next(step)) {
			if (step.line == 0 || step.line > lines)
				finding("step names a line outside the input", &step);
			if (step.time_ns < last_time)
				finding("time goes back", &step);
			last_time = step.time_ns;
			switch (reader) {
			case Reader::kScenario:
				if (step.time_ns <= 0)
					finding("scenario step at a time of 0 or below", &step);
				break;
			case Reader::kWorld:
				if (!world_kind(step.kind))
					finding("world step of a kind a world may not hold", &step);
				break;
			default:
				if (step.time_ns <= 0)
					finding("capture step at a time of 0 or below", &step);
				// A new boot: the module unloaded, then loaded afresh.
				if (step.kind == StepKind::kUnload || step.kind == StepKind::kLoad) {
					if (!step.reboot)
						finding("capture's load or unload that is no new boot", &step);
					if (step.kind != (unloaded ? StepKind::kLoad : StepKind::kUnload))
						finding("new boot's load without its unload, or unload twice", &step);
					unloaded = step.kind == StepKind::kUnload;
					break;
				}
				if (unloaded)
					finding("capture step while a new boot's module is unloaded", &step);
				if (!capture_kind(step.kind))
					finding("capture step other than set, change, remove or a new boot", &step);
				if (step.supply.empty())
					finding("capture step without a supply", &step);
				break;
			}
			std::string d = std::to_string(step.time_ns) + " " +
					std::to_string(static_cast<int>(step.kind)) + " " + step.supply + " " +
					std::to_string(step.line);
			for (const PropValue &pv : step.props)
				d += " " + std::to_string(static_cast<int>(pv.prop)) + "=" +
				     (pv.value ? std::to_string(*pv.value) : "none");
			out.steps.push_back(std::move(d));
		}
	} catch (const InputError &e) {
		if (e.file() != kName)
			finding("InputError names another file");
		if (e.line() > lines)
			finding("InputError names a line past the input");
		if (e.reason().empty())
			finding("InputError without a reason");
		out.error = true;
	}
	if (source) {
		const ReadCounts counts = source->counts();
		if (counts.lines_read > lines || counts.lines_replayed > counts.lines_read ||
		    counts.lines_skipped > counts.lines_read)
			finding("counts past the lines of the input");
		out.skipped = counts.lines_skipped;
	}
	return out;
}

// Each battery line's body read both ways: where the one-pass reader takes
// it, the general reading must give the same fields and say nothing.  The
// body is copied to a buffer of its exact length, so a read past it shows.
void check_battery_fields(const std::string &text)
{
	std::size_t from = 0;
	while (from < text.size()) {
		std::size_t to = text.find('\n', from);
		if (to == std::string::npos)
			to = text.size();
		const std::string_view line(text.data() + from, to - from);
		from = to + 1;
		const std::size_t at = find_healthd_battery(line);
		if (at == std::string_view::npos)
			continue;
		const std::vector<char> bytes(line.begin() + static_cast<std::ptrdiff_t>(at), line.end());
		const std::string_view body = trim(std::string_view(bytes.data(), bytes.size()));
		BatteryFields fast;
		if (!read_sound_battery_fields(body, &fast))
			continue;
		BatteryFields general;
		std::vector<std::string> notes;
		if (!read_battery_fields(body, &general, &notes).empty() || !notes.empty())
			finding("one-pass battery reader takes a line the general reading damages or warns of");
		if (fast.level != general.level || fast.mv != general.mv || fast.temp_dC != general.temp_dC ||
		    fast.st != general.st || fast.cycles != general.cycles || fast.ua != general.ua ||
		    fast.chg->data() != general.chg->data() || fast.chg->size() != general.chg->size() ||
		    fast.level_at != general.level_at)
			finding("one-pass battery reader reads other fields than the general reading");
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const auto reader = static_cast<Reader>(data[0] % static_cast<unsigned>(Reader::kCount));
	const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	// A line number can be no higher than this.
	const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

	if (reader == Reader::kHealthd)
		check_battery_fields(text);
	const Read strict = read(reader, text, Strictness::kStrict, lines);
	if (reader == Reader::kUdev || reader == Reader::kHealthd) {
		const Read lenient = read(reader, text, Strictness::kLenient, lines);
		if (!strict.error && (lenient.error || lenient.steps != strict.steps || lenient.skipped != 0))
			finding("lenient read differs from a strict read that went through");
		if (strict.error && !lenient.error && lenient.skipped == 0)
			finding("strict read failed where the lenient one skipped nothing");
	}
	return 0;
}
