// The simulator's readers on arbitrary files: the first byte picks the
// reader, the rest is the file.  Bad input must end in an InputError naming
// the file and a line of it; any other exception or a crash is a finding.
// The steps that come out are checked against what the readers promise.
#include <qe_sim/healthd.h>
#include <qe_sim/scenario.h>
#include <qe_sim/step.h>
#include <qe_sim/supply_map.h>
#include <qe_sim/udev.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace qe::sim;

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
	return kind == StepKind::kSet || kind == StepKind::kChange;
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

	std::istringstream in(text);
	Diagnostics diag;
	std::unique_ptr<StepSource> source;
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
				if (!capture_kind(step.kind))
					finding("capture step other than set or change", &step);
				if (step.supply.empty())
					finding("capture step without a supply", &step);
				break;
			}
		}
	} catch (const InputError &e) {
		if (e.file() != kName)
			finding("InputError names another file");
		if (e.line() > lines)
			finding("InputError names a line past the input");
		if (e.reason().empty())
			finding("InputError without a reason");
	}
	return 0;
}
