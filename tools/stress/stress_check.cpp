// SPDX-License-Identifier: GPL-2.0-only
// The stress checker's rules on progress: every accepted event decided, switched
// off or cleared in time (see stress_trace.h).
//
// Orders used below.  seq is an entry's index in the trace.  Every pass,
// plug-out reset and marking of an event (the intake's set_bit) runs under
// the module's lock, so these sections happen one after the other.  For an
// accepted call c, its marking lies after its Receive line (lo) and before
// the caller's next entry (hi).  For a pass, its lines from the first
// " evt:" Start line (first) to its last line or record (last) are inside
// its section.  A reset's section lies after its "Start. " line and before
// its thread's next entry.  Hence:
//   - a pass with first < lo came before c's marking (else c's marking,
//     and so its Receive line, would have come before the pass's lines);
//   - a pass with last >= hi came after it;
//   - a reset whose thread's next entry is < lo came before it, one whose
//     "Start. " line is >= hi after it.
// Nothing else is concluded.  A pass's lines are in the pass order.
#include <stress/stress_trace.h>

#include <stress/stress_catalogue.h>
#include <stress/stress_checker.h>

#include <algorithm>
#include <map>
#include <optional>

namespace qe::test::stress {
namespace internal {

Verdict Checker::check()
{
	// The platform's observations are left out of the rules on the
	// log, calls and records: a thread's "next entry" there is its
	// next line, record or mark.
	std::map<std::uint32_t, std::vector<std::size_t>> by_thread, observed;
	for (std::size_t i = 0; i < run_.entries.size(); i++) {
		const Kind kind = run_.entries[i].kind;
		observed[run_.entries[i].thread].push_back(i);
		if (kind == Kind::kLock || kind == Kind::kOnlineRead) {
			has_observations_ = true;
			has_locks_ = has_locks_ || kind == Kind::kLock;
			continue;
		}
		by_thread[run_.entries[i].thread].push_back(i);
		if (kind == Kind::kIdle)
			idles_.push_back(i);
	}
	for (const auto &entry : by_thread) {
		const std::vector<std::size_t> &seqs = entry.second;
		const auto has = [&](Kind kind) {
			return std::any_of(seqs.begin(), seqs.end(),
					   [&](std::size_t s) { return run_.entries[s].kind == kind; });
		};
		if (has(Kind::kPassStart) || has(Kind::kDecideStart) || has(Kind::kRecord))
			worker(seqs);
		else if (has(Kind::kCallDone))
			caller(seqs);
		else
			watcher(seqs);
	}
	std::sort(resets_.begin(), resets_.end(), [](const Reset &x, const Reset &y) { return x.lo < y.lo; });
	for (const Reset &r : resets_)
		reset_latest_hi_.push_back(std::max(reset_latest_hi_.empty() ? 0 : reset_latest_hi_.back(), r.hi));
	reset_by_hi_ = resets_;
	std::sort(reset_by_hi_.begin(), reset_by_hi_.end(), [](const Reset &x, const Reset &y) { return x.hi < y.hi; });
	for (const Reset &r : reset_by_hi_)
		reset_latest_lo_.push_back(std::max(reset_latest_lo_.empty() ? 0 : reset_latest_lo_.back(), r.lo));
	for (int n = 0; n < kEvents; n++) {
		std::sort(occurrences_[n].begin(), occurrences_[n].end(),
			  [](const Occurrence &x, const Occurrence &y) { return x.lo < y.lo; });
		none_lost(n);
		none_unbidden(n);
	}
	if (has_observations_) {
		for (const auto &entry : observed)
			stores_of(entry.second);
		recheck_values();
		online_at_idle();
		none_admitted_offline();
	}
	return std::move(verdict_);
}

void Checker::fault(const std::string &what)
{
	if (verdict_.faults.size() < 10)
		verdict_.faults.push_back(what + round_);
	verdict_.fault_count++;
}

// The report thread: passes, each a run of decisions in event order,
// each admitted one followed by its report line and exactly one record.
void Checker::worker(const std::vector<std::size_t> &seqs)
{
	std::vector<Decision> pass;
	std::size_t pass_first = kNone;
	std::size_t pass_last = kNone;
	int last_event = -1;
	int open = -1; // the event being decided
	int met = -1;
	bool cond = false;
	bool reported = false;
	bool recorded = false;
	bool may_switch_off = false;
	bool gated = false;
	std::size_t decision_start = 0;
	std::size_t decision_end = 0;
	std::size_t condition = 0;

	const auto close_decision = [&] {
		if (open < 0)
			return;
		if (met < 0)
			fault("decision of event " + std::to_string(open) + " at seq " +
			      std::to_string(decision_start) + " has no conds_met line");
		else if (met == 1 && !recorded)
			fault("event " + std::to_string(open) + " admitted at seq " + std::to_string(decision_end) +
			      " but no record was written");
		pass.push_back(Decision{decision_start, decision_end, pass_first, kNone, may_switch_off});
		verdict_.counts.decisions++;
		open = -1;
	};
	const auto close_pass = [&] {
		close_decision();
		if (!pass.empty()) {
			verdict_.counts.passes++;
			Pass span{pass_first, pass_last, 0};
			for (Decision &d : pass) {
				d.pass_last = pass_last;
				decisions_[at(d.start).event].push_back(d);
				span.events |= 1u << at(d.start).event;
			}
			passes_.push_back(span);
		}
		pass.clear();
		pass_first = kNone;
		last_event = -1;
	};

	for (std::size_t seq : seqs) {
		const Entry &e = at(seq);
		if (pass_first != kNone && e.kind != Kind::kPassStart)
			pass_last = seq;
		switch (e.kind) {
		case Kind::kPassStart:
			close_pass();
			break;
		case Kind::kDecideStart:
			close_decision();
			if (e.event >= kEvents || static_cast<int>(e.event) <= last_event) {
				fault("decision of event " + std::to_string(e.event) + " out of order at " +
				      where(e, seq));
				break;
			}
			if (pass_first == kNone)
				pass_first = pass_last = seq;
			open = last_event = e.event;
			met = -1;
			cond = reported = recorded = may_switch_off = gated = false;
			decision_start = seq;
			break;
		case Kind::kCondition:
		case Kind::kNoCondition:
			if (open != e.event || cond || met >= 0) {
				fault("stray condition line at " + where(e, seq));
				break;
			}
			cond = true;
			may_switch_off = e.kind == Kind::kNoCondition || e.a + 1 >= e.b;
			gated = e.kind == Kind::kCondition && e.c;
			condition = seq;
			break;
		case Kind::kDecideEnd:
			if (open != e.event || !cond || met >= 0 || (e.a != 0 && e.a != 1)) {
				fault("stray conds_met line at " + where(e, seq));
				break;
			}
			met = e.a;
			decision_end = seq;
			if (met == 1 && gated)
				admissions_.push_back(Admission{condition, seq, e.event});
			break;
		case Kind::kReport:
			if (open < 0 || met != 1 || reported || e.event != open) {
				fault("report line without an admitted decision of its event at " + where(e, seq));
				break;
			}
			reported = true;
			break;
		case Kind::kRecord:
			if (open < 0 || !reported || recorded) {
				fault(std::string(recorded ? "a second record for one decision"
							   : "a record without a decision") +
				      " at " + where(e, seq));
				break;
			}
			recorded = true;
			verdict_.counts.records++;
			record(run_.records[static_cast<std::size_t>(e.a)], open, seq);
			break;
		case Kind::kOther:
			// The upload's lines, between a report line and its record.
			if (!reported || recorded)
				fault("unexpected line from the report thread at " + where(e, seq));
			break;
		default:
			fault("a charger-event or reset line from the report thread at " + where(e, seq));
			break;
		}
	}
	close_pass();
}

// A thread calling chain_notify(): per call, its Receive line and at most
// one refusal, then its result.
void Checker::caller(const std::vector<std::size_t> &seqs)
{
	std::size_t receive = kNone;
	std::optional<Kind> refusal;
	for (std::size_t seq : seqs) {
		const Entry &e = at(seq);
		switch (e.kind) {
		case Kind::kReceive:
			if (receive != kNone)
				fault("two Receive lines for one call at " + where(e, seq));
			if (!e.a)
				fault("Receive line does not show the number and sender sent at " + where(e, seq));
			receive = seq;
			break;
		case Kind::kRejectBad:
		case Kind::kRejectDisabled:
		case Kind::kNotReady:
			if (receive == kNone || refusal)
				fault("stray refusal at " + where(e, seq));
			refusal = e.kind;
			break;
		case Kind::kCallDone:
			call_result(e, seq, receive, refusal);
			receive = kNone;
			refusal.reset();
			break;
		default:
			fault("unexpected line from a calling thread at " + where(e, seq));
			break;
		}
	}
}

void Checker::call_result(const Entry &done, std::size_t seq, std::size_t receive, std::optional<Kind> refusal)
{
	verdict_.counts.calls++;
	const Entry *r = receive == kNone ? nullptr : &at(receive);
	const bool bad_number = r && r->event == kBadNumber;
	bool ok;
	switch (done.a) {
	case 1: // NOTIFY_OK: marked pending
		ok = r && !refusal && !bad_number;
		if (ok) {
			occurrences_[r->event].push_back(Occurrence{receive, seq});
			verdict_.counts.accepted++;
		}
		break;
	case -22: // -EINVAL
		ok = r && refusal == (bad_number ? Kind::kRejectBad : Kind::kRejectDisabled);
		if (ok && !bad_number)
			verdict_.counts.disabled_refused++;
		break;
	case 0: // NOTIFY_DONE: nobody subscribed, nothing logged
		ok = !r;
		verdict_.counts.unsubscribed += ok;
		break;
	default:
		ok = false;
		break;
	}
	if (!ok)
		fault("call returned " + std::to_string(done.a) + " after " +
		      (r ? "its Receive line" : "no Receive line") + (refusal ? " and a refusal" : "") + " at " +
		      where(done, seq));
}

// A thread delivering supply changes (or loading): the events the
// watcher raises, and plug-out resets.
void Checker::watcher(const std::vector<std::size_t> &seqs)
{
	for (std::size_t i = 0; i < seqs.size(); i++) {
		const Entry &e = at(seqs[i]);
		const std::size_t next = i + 1 < seqs.size() ? seqs[i + 1] : kNone;
		switch (e.kind) {
		case Kind::kReceive:
			verdict_.counts.raised++;
			if (!e.a || e.event >= kEvents) {
				fault("the watcher raised a bad event at " + where(e, seqs[i]));
				break;
			}
			if (next != kNone && at(next).kind == Kind::kRejectDisabled && at(next).event == e.event)
				break;
			if (next != kNone && (at(next).kind == Kind::kRejectBad || at(next).kind == Kind::kNotReady)) {
				fault("the watcher's event refused at " + where(e, seqs[i]));
				break;
			}
			verdict_.counts.raised_accepted++;
			occurrences_[e.event].push_back(Occurrence{seqs[i], next});
			break;
		case Kind::kResetStart:
			verdict_.counts.resets++;
			resets_.push_back(Reset{seqs[i], next});
			break;
		case Kind::kNotReady:
		case Kind::kPassStart:
		case Kind::kDecideStart:
		case Kind::kCondition:
		case Kind::kNoCondition:
		case Kind::kDecideEnd:
		case Kind::kReport:
			fault("report-pass line outside the report thread at " + where(e, seqs[i]));
			break;
		default:
			break;
		}
	}
}

// The record's code, its first field the catalogue's text, the rest the
// event's measurements, each one a value the run could have produced.
void Checker::record(const host::TeventRecord &r, int n, std::size_t seq)
{
	const CatalogueRow &row = kCatalogue[static_cast<std::size_t>(n)];
	std::string why;
	std::size_t next = 1;
	const auto field = [&](const char *name, const std::set<int> &allowed) {
		if (!why.empty())
			return;
		if (next >= r.fields.size() || r.fields[next].name != name) {
			why = std::string("no field ") + name;
			return;
		}
		const auto *value = std::get_if<s64>(&r.fields[next].value);
		if (!value || !allowed.contains(static_cast<int>(*value)) || *value != static_cast<int>(*value))
			why = std::string("field ") + name + " has a value the run never fed in";
		next++;
	};
	std::set<int> tenths;
	for (int t : expect_.temps)
		tenths.insert(t / 10);
	const std::set<int> flags = {0, 1};

	if (r.code != row.code)
		why = "code " + std::to_string(r.code);
	else if (r.fields.empty() || r.fields[0] != host::TeventField{row.category, std::string(row.label)})
		why = "first field is not the catalogue's text";
	switch (n) {
	case 7:
		field("cycleCnt", expect_.cycles);
		break;
	case 8:
		field("vbat", expect_.voltages);
		field("soc", expect_.capacities);
		field("rsoc", expect_.raw_socs);
		break;
	case 14:
	case 15:
		field("tbat", expect_.temps);
		break;
	case 16:
	case 17:
		field("tbat", expect_.temps);
		field(n == 16 ? "tbatMax" : "tbatMin", tenths);
		field("isCharging", flags);
		field("tboard", expect_.tboards);
		break;
	case 2:
	case 11:
		break;
	default:
		why = "an event the gate never admits";
		break;
	}
	if (why.empty() && next != r.fields.size())
		why = "extra fields";
	if (!why.empty())
		fault("record of event " + std::to_string(n) + " at seq " + std::to_string(seq) +
		      " is malformed: " + why + ": " + host::tevent_to_json(r));
}

// Every accepted event is decided by a pass after its marking, cleared by
// a reset after it, or was switched off by a decision made while its
// call waited for the lock.  The first pass known to come after the
// marking sees the event pending, so it decides it unless a decision or
// reset that may lie in between cleared it or switched it off; with no
// such pass, any later decision or reset will do.
void Checker::none_lost(int n)
{
	for (const Occurrence &c : occurrences_[n]) {
		// The last pass begun before the Receive line came before the
		// marking, so it must have ended before the call returned.
		const auto begun = std::partition_point(passes_.begin(), passes_.end(),
							[&](const Pass &p) { return p.first < c.lo; });
		if (begun != passes_.begin() && std::prev(begun)->last >= c.hi) {
			fault("call at " + where(at(c.lo), c.lo) + " returned while the pass at seq " +
			      std::to_string(std::prev(begun)->first) + " ran: marked without the lock");
			continue;
		}
		std::size_t until = kNone;
		const std::size_t settled = settled_at(n, c, &until);
		const auto idle = std::upper_bound(idles_.begin(), idles_.end(), c.hi);
		if (c.hi != kNone && idle != idles_.end() && (settled == kNone || settled > *idle)) {
			fault("event " + std::to_string(n) + " accepted at " + where(at(c.lo), c.lo) +
			      " was still pending when the module went idle at seq " + std::to_string(*idle) +
			      ": the worker slept with work pending");
			continue;
		}
		if (c.hi != kNone && idle != idles_.end())
			verdict_.counts.idle_checked++;
		if (settled != kNone)
			continue;
		fault("event " + std::to_string(n) + " accepted at " + where(at(c.lo), c.lo) + " was lost: " +
		      (until == kNone ? "no later decision or reset"
				      : "the pass at seq " + std::to_string(until) +
						" did not decide it, and nothing before cleared it"));
	}
}

// Where the accepted event c was settled at the earliest: the end of a
// pass that decided it, a decision that may have switched it off while
// its call waited, or the start of a reset that cleared it; kNone when
// nothing did.  *until is the first pass known to follow its marking
// (kNone: none).  That pass sees the event pending, so it decides it
// unless a decision or reset that may lie in between cleared it or
// switched it off; with no such pass, any later decision or reset will
// do.
std::size_t Checker::settled_at(int n, const Occurrence &c, std::size_t *until)
{
	enum { kDecided, kSwitchedOff, kReset };
	std::size_t best = kNone;
	int why = kDecided;
	const auto consider = [&](std::size_t seq, int kind) {
		if (seq < best) {
			best = seq;
			why = kind;
		}
	};
	const std::vector<Decision> &decided = decisions_[n];
	const auto next =
		std::partition_point(passes_.begin(), passes_.end(), [&](const Pass &p) { return p.last < c.hi; });
	*until = next == passes_.end() ? kNone : next->first;
	if (next != passes_.end() && (next->events >> n & 1))
		consider(next->last, kDecided);
	// Decisions ending after the Receive line in passes before `until`:
	// a pass that may follow the marking decided it, or one that may
	// have switched the event off while the call waited.
	for (auto d = std::partition_point(decided.begin(), decided.end(),
					   [&](const Decision &x) { return x.end <= c.lo; });
	     d != decided.end() && d->start < *until; ++d) {
		if (d->pass_first > c.lo) {
			consider(d->pass_last, kDecided);
			break;
		}
		if (d->may_switch_off)
			consider(d->end, kSwitchedOff);
	}
	// A reset begun before `until` and over after the Receive line.
	const auto r =
		std::partition_point(resets_.begin(), resets_.end(), [&](const Reset &x) { return x.lo < *until; });
	if (r != resets_.begin() && reset_latest_hi_[static_cast<std::size_t>(r - resets_.begin()) - 1] > c.lo) {
		for (auto x = resets_.begin(); x != r; ++x)
			if (x->hi > c.lo) {
				consider(x->lo, kReset);
				break;
			}
	}
	if (best != kNone)
		(why == kDecided       ? verdict_.counts.decided_after
		 : why == kSwitchedOff ? verdict_.counts.switched_off
				       : verdict_.counts.reset_after)++;
	return best;
}

// Every decision follows an accepted event marked since the event was
// last cleared: no decision, and so no record, comes of nothing.
void Checker::none_unbidden(int n)
{
	const std::vector<Occurrence> &marked = occurrences_[n];
	std::vector<std::size_t> latest_hi(marked.size()); // the latest hi among marked[0..i]
	for (std::size_t i = 0; i < marked.size(); i++)
		latest_hi[i] = std::max(i ? latest_hi[i - 1] : 0, marked[i].hi);

	std::size_t previous_last = 0; // the previous decision's pass; 0: none
	for (const Decision &d : decisions_[n]) {
		// Cleared last after the previous decision or after every reset
		// known to precede this pass.
		std::size_t since = previous_last;
		const auto r = std::partition_point(reset_by_hi_.begin(), reset_by_hi_.end(),
						    [&](const Reset &x) { return x.hi < d.pass_first; });
		if (r != reset_by_hi_.begin())
			since = std::max(since,
					 reset_latest_lo_[static_cast<std::size_t>(r - reset_by_hi_.begin()) - 1]);
		const auto m = std::partition_point(marked.begin(), marked.end(),
						    [&](const Occurrence &c) { return c.lo < d.pass_first; });
		const std::size_t before = static_cast<std::size_t>(m - marked.begin());
		if (before == 0 || latest_hi[before - 1] <= since)
			fault("decision of event " + std::to_string(n) + " at seq " + std::to_string(d.start) +
			      " without an accepted event since it was last cleared");
		previous_last = d.pass_last;
	}
}

} // namespace internal

Verdict check(const Run &run, const Expect &expect, const std::string &round)
{
	return internal::Checker(run, expect, round).check();
}

} // namespace qe::test::stress
