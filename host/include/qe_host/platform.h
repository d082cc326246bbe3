/* SPDX-License-Identifier: GPL-2.0-only */
// Host platform: the user-space "kernel" the module's code runs on in the
// host build.  One platform session exists at a time in a process; setting
// one up resets every service (clock, memory counters, scheduler, supplies,
// charger devices, battery data, event service, fault injections).
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

namespace qe::host {

enum class SchedMode : u8 {
	kFreeRunning,	// module threads run truly in parallel
	kDeterministic, // one simulated CPU; see sched.h
};

// Seeded exploration of deterministic mode (sched.h): a seed other than 0
// replaces the fixed order by a schedule the seed chooses.
struct Explore {
	u64 seed = 0;	    // 0: off, the fixed order
	unsigned cpus = 2;  // simulated CPUs, at least 1
	unsigned depth = 3; // the fault depth aimed at: depth - 1 priority changes
	u64 steps = 4000;   // the expected number of scheduling points of the run
};

struct Options {
	SchedMode mode = SchedMode::kDeterministic;
	ktime_t start_ns = 1'000'000'000; // virtual clock at set-up; must be > 0
	Explore explore = {};		  // deterministic mode only
};

// What is still held at a point in time.  A clean platform holds nothing the
// module took: no thread, no block, no subscription, no supply reference, no
// event record, and no misuse was seen.
struct Leaks {
	size_t threads = 0;
	size_t allocations = 0;
	size_t chain_subscribers = 0;
	size_t psy_subscribers = 0;
	size_t psy_references = 0;
	size_t tevent_records = 0;
	std::vector<std::string> misuse;

	bool clean() const;
	std::string describe() const;
};

void setup(const Options &options = {});
void teardown();
bool is_set_up();
Leaks leaks();

// RAII form of setup()/teardown() for fixtures.
class Session {
public:
	explicit Session(const Options &options = {}) { setup(options); }
	~Session() { teardown(); }
	Session(const Session &) = delete;
	Session &operator=(const Session &) = delete;
};

// Misuse of a platform interface by the module (an uninitialised mutex, a
// record used after destroy, a double free...).  Reported loudly on stderr
// and kept for leaks().misuse, so a test fails at teardown instead of the
// bug passing silently.
void report_misuse(const char *fmt, ...) __attribute__((format(printf, 1, 2), cold));

} // namespace qe::host
