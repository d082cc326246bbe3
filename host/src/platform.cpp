// SPDX-License-Identifier: GPL-2.0-only
// Host platform session: one table of the services, which drives the set-up,
// the teardown and the leak report.
#include <qe_host/platform.h>

#include <qe_host/chain.h>
#include <qe_host/event_service.h>
#include <qe_host/memory.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>

#include "internal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qe::host {
namespace {

// One count of the leak report: what a service still holds that the module
// took, named as describe() names it.
struct Held {
	const char *what;
	size_t Leaks::*field;
	size_t (*count)();
};

// A service: how it forgets everything it holds, and what it counts as held
// (a slot without a count is unused).
struct Service {
	void (*reset)(const Options &options);
	Held held[2];
};

// Set-up and teardown reset the services in this order.  The scheduler goes
// first, so that no leftover thread is still inside a service while that
// service drops its state; the leak report counts in this order too.
constexpr Service kServices[] = {
	{internal::sched_reset, {{"threads", &Leaks::threads, kthread_live_count}}},
	{internal::fault_reset},
	{internal::mem_reset, {{"allocations", &Leaks::allocations, mem_live_blocks}}},
	{internal::chain_reset, {{"chain subscribers", &Leaks::chain_subscribers, chain_subscriber_count}}},
	{internal::psy_reset,
	 {{"power-supply subscribers", &Leaks::psy_subscribers, psy_subscriber_count},
	  {"power-supply references", &Leaks::psy_references, psy_references}}},
	{internal::charger_reset},
	{internal::battery_reset},
	{internal::tevent_reset, {{"event records", &Leaks::tevent_records, tevent_live_records}}},
	{internal::log_reset},
	{internal::clock_reset},
};

// Calls fn(held) for every count of the leak report, in table order.
template <typename Fn> void for_each_held(Fn fn)
{
	for (const Service &service : kServices)
		for (const Held &held : service.held)
			if (held.count)
				fn(held);
}

std::atomic<bool> g_set_up{false};

[[noreturn]] void abort_misuse(const char *what)
{
	std::fprintf(stderr, "qe-host: misuse: %s\n", what);
	std::abort();
}

void reset_services(const Options &options)
{
	for (const Service &service : kServices)
		service.reset(options);
}

} // namespace

// The misuse log is not one of the services: the resets report into it, so
// it is forgotten before the set-up's and after the teardown's.
void setup(const Options &options)
{
	if (g_set_up.exchange(true))
		abort_misuse("setup() while a session is already set up");
	if (options.start_ns <= 0)
		abort_misuse("setup() with a start time of 0 or below");
	internal::misuse_forget();
	reset_services(options);
}

void teardown()
{
	if (!g_set_up.load())
		abort_misuse("teardown() without a session set up");
	reset_services(Options{});
	internal::misuse_forget();
	g_set_up.store(false);
}

bool is_set_up()
{
	return g_set_up.load();
}

Leaks leaks()
{
	Leaks result;
	for_each_held([&result](const Held &held) { result.*held.field = held.count(); });
	result.misuse = internal::misuse_seen();
	return result;
}

bool Leaks::clean() const
{
	bool none = misuse.empty();
	for_each_held([this, &none](const Held &held) { none = none && this->*held.field == 0; });
	return none;
}

std::string Leaks::describe() const
{
	if (clean())
		return "clean";
	std::string text;
	for_each_held([this, &text](const Held &held) {
		const size_t n = this->*held.field;
		if (n == 0)
			return;
		if (!text.empty())
			text += ", ";
		text += held.what;
		text += ": ";
		text += std::to_string(n);
	});
	for (const std::string &m : misuse) {
		if (!text.empty())
			text += "; ";
		text += "misuse: " + m;
	}
	return text;
}

} // namespace qe::host
