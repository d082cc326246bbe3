// SPDX-License-Identifier: GPL-2.0-only
// The stress checker's counts: their sum over rounds and their text (see
// stress_trace.h).
#include <stress/stress_trace.h>

#include <cstdio>

namespace qe::test::stress {

// Adds field by field, so a counter missing from this list would keep the left side's value and
// drop what the later rounds counted. Returning the object lets additions be chained.
Counts &Counts::operator+=(const Counts &o)
{
	calls += o.calls;
	accepted += o.accepted;
	raised += o.raised;
	raised_accepted += o.raised_accepted;
	resets += o.resets;
	passes += o.passes;
	decisions += o.decisions;
	records += o.records;
	decided_after += o.decided_after;
	switched_off += o.switched_off;
	reset_after += o.reset_after;
	idle_checked += o.idle_checked;
	disabled_refused += o.disabled_refused;
	unsubscribed += o.unsubscribed;
	online_reads += o.online_reads;
	online_judged += o.online_judged;
	online_open += o.online_open;
	gated_admitted += o.gated_admitted;
	gated_after_unplug += o.gated_after_unplug;
	return *this;
}

std::string Counts::describe() const
{
	// snprintf() never writes past this buffer: a text of 768 characters or more would be cut to
	// 767 and still end in a null.
	char text[768];
	// The arguments follow the phrases, not the fields' order: disabled_refused and unsubscribed
	// come before raised, and reset_after before idle_checked. They share one type, so a swapped
	// pair would compile and print under the wrong words.
	std::snprintf(text, sizeof text,
		      "%zu intake calls (%zu accepted, %zu refused as switched off, %zu while not subscribed), "
		      "%zu raised by the watcher (%zu accepted), %zu resets, %zu passes, %zu decisions, "
		      "%zu records; accepted events followed by a decision %zu, switched off while waiting "
		      "%zu, cleared by a reset %zu, held to an idle point %zu; charger state: %zu ONLINE reads, "
		      "%zu idle points decided by the stores (%zu left open), %zu admissions needing a charger "
		      "online (%zu after a plug-out reset)",
		      calls, accepted, disabled_refused, unsubscribed, raised, raised_accepted, resets, passes,
		      decisions, records, decided_after, switched_off, reset_after, idle_checked, online_reads,
		      online_judged, online_open, gated_admitted, gated_after_unplug);
	return text;
}

} // namespace qe::test::stress
