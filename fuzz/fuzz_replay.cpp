// Arbitrary scenarios run for real: the module object loaded through the
// loader, every step carried out on the host platform.  A bad line must end
// in an InputError; whatever ran, the module must leave the platform clean.
//
// The module is built with the fuzzer's coverage counters, so its branches
// guide the fuzzer; it stays mapped for the life of the process (libFuzzer
// reads its counters after every input) and every load starts it from its
// initial data all the same (Mapping::kKeptMapped, loader.h).
#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <sim/replay/runner.h>
#include <sim/replay/scenario.h>
#include <sim/replay/step.h>
#include <sim/output/summary.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace qe;

// Bounds that keep one input fast; nothing past them is checked less.
constexpr std::size_t kMaxInput = 2048;
constexpr int kMaxSteps = 200;

const char *const kName = "input";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	host::set_module_mapping(host::Mapping::kKeptMapped);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size > kMaxInput)
		return -1; // not added to the corpus
	std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));

	host::Session session(host::Options{.mode = host::SchedMode::kDeterministic, .start_ns = 1});
	// The tool's own readers of the output, fed as it feeds them.
	sim::Summary summary;
	const int sink = host::add_log_sink([&](const host::LogRecord &record) {
		(void)host::format_log_line(record, true);
		summary.on_log(record.text);
	});
	const int subscriber = host::tevent_subscribe([&](const host::TeventRecord &record) {
		(void)host::tevent_to_json(record);
		summary.on_record(record);
	});
	{
		sim::Runner runner(QE_FUZZ_MODULE_PATH);
		sim::ScenarioSource source(in, kName);
		try {
			sim::Step step;
			for (int n = 0; n < kMaxSteps && source.next(step); n++)
				runner.execute(step, source.name());
		} catch (const sim::InputError &) {
			// Bad input, reported as the tool reports it; what ran stands.
		}
		runner.finish();
	}
	(void)summary.render();

	const host::Leaks leaks = host::leaks();
	host::remove_log_sink(sink);
	host::tevent_unsubscribe(subscriber);
	if (!leaks.clean()) {
		std::fprintf(stderr, "fuzz_replay: platform not clean after the run: %s\n", leaks.describe().c_str());
		std::abort();
	}
	return 0;
}
