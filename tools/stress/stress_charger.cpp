// SPDX-License-Identifier: GPL-2.0-only
// The stress checker's rules on the charger state: the stores of charger_online
// the module's rules make, held to the idle points' samples and the gate's
// admissions (see stress_trace.h).
//
// The charger state (where the platform's observations are in): a store of
// charger_online is placed after an entry of its thread (the read that
// decided it, or the taking of the lock it is made under) and before a later
// one (the thread's next entry, or the lock's release).  A store certainly
// follows another when it begins at or after the other's end; two stores
// neither of which certainly follows the other may have come in either
// order, and the rules below give every such order its due: they conclude
// only what holds in all of them.
#include <stress/stress_trace.h>

#include <stress/stress_checker.h>

#include <algorithm>

namespace qe::test::stress::internal {

// The stores of charger_online one thread's entries show (its lock
// changes and reads included), by the module's rules:
//   - a plug-out reset stores 0 with the lock held: between the taking
//     that follows its "Start. " line (or, inside a section of the lock,
//     the line itself) and the lock's release; without lock changes in
//     the trace, between the line and the thread's next entry.  A
//     "Start. " line neither inside a section nor followed by a taking
//     is the load's own first line;
//   - the watcher, having read ONLINE as non-zero, stores 1 before its
//     thread's next entry (having read 0, it stores by its reset);
//   - the load's probe (the read just before its "charger_online:" line)
//     stores what it read before that line;
//   - the load's recheck (its next read, before the loader's next mark)
//     stores what it read, where that differs, unless the watcher stored
//     since the recheck began (then the watcher's store decides), before
//     the loader's next entry past the recheck's section of the lock and
//     its reset.  It may be given up, so it is not certain.
void Checker::stores_of(const std::vector<std::size_t> &seqs)
{
	const std::size_t n = seqs.size();
	// Per entry: the next release of the lock at or after it (kNone:
	// none), and whether the thread holds the lock there.
	std::vector<std::size_t> release(n, kNone);
	std::vector<bool> held(n, false);
	for (std::size_t i = n, end = kNone; i-- > 0;) {
		if (at(seqs[i]).kind == Kind::kLock && !at(seqs[i]).a)
			end = seqs[i];
		release[i] = end;
	}
	bool holding = false;
	for (std::size_t i = 0; i < n; i++) {
		if (at(seqs[i]).kind == Kind::kLock)
			holding = at(seqs[i]).a != 0;
		else
			held[i] = holding;
	}
	const auto next = [&](std::size_t i) { return i + 1 < n ? seqs[i + 1] : kNone; };
	const bool loader =
		std::any_of(seqs.begin(), seqs.end(), [&](std::size_t x) { return at(x).kind == Kind::kLoadProbed; });

	bool recheck_due = false; // a probe line was logged, its recheck not read yet
	std::size_t span_end = 0; // entries before seqs[span_end] are the recheck's
	for (std::size_t i = 0; i < n; i++) {
		const Entry &e = at(seqs[i]);
		switch (e.kind) {
		case Kind::kLoadProbed:
			recheck_due = true;
			break;
		case Kind::kMark:
		case Kind::kCallDone:
		case Kind::kIdle:
			recheck_due = false;
			break;
		case Kind::kOnlineRead: {
			verdict_.counts.online_reads++;
			const bool recheck = recheck_due;
			recheck_due = false;
			if (e.b != 0)
				break; // a failed read stores nothing
			const bool on = e.a != 0;
			if (i + 1 < n && at(seqs[i + 1]).kind == Kind::kLoadProbed) {
				stores_.push_back(Store{seqs[i], seqs[i + 1], seqs[i], kNone, Store::kProbe, true, !on,
							on, loader});
			} else if (recheck) {
				std::size_t j = i + 1;
				while (j < n && (held[j] || at(seqs[j]).kind == Kind::kLock ||
						 at(seqs[j]).kind == Kind::kResetStart))
					j++;
				span_end = j;
				bool resets = false;
				for (std::size_t k = i + 1; k < j; k++)
					resets = resets || at(seqs[k]).kind == Kind::kResetStart;
				stores_.push_back(Store{seqs[i], j < n ? seqs[j] : kNone, seqs[i],
							i > 0 ? seqs[i - 1] : kNone, Store::kRecheck, false,
							!on || resets, on, loader});
			} else if (on) {
				stores_.push_back(Store{seqs[i], next(i), seqs[i], kNone, Store::kPlugIn, true, false,
							true, loader});
			}
			break;
		}
		case Kind::kResetStart:
			if (i < span_end)
				break; // the recheck's own
			if (held[i])
				stores_.push_back(Store{seqs[i], release[i], seqs[i], kNone, Store::kReset, true, true,
							false, loader});
			else if (i + 1 < n && at(seqs[i + 1]).kind == Kind::kLock && at(seqs[i + 1]).a)
				stores_.push_back(Store{seqs[i + 1], release[i + 1], seqs[i], kNone, Store::kReset,
							true, true, false, loader});
			else if (!has_locks_)
				stores_.push_back(Store{seqs[i], next(i), seqs[i], kNone, Store::kReset, true, true,
							false, loader});
			break;
		default:
			break;
		}
	}
}

// A recheck that read 0 resets, and then stores 1 again where the
// watcher stored 1 since it claimed the state: so it may leave 1 where
// a plug-in may overlap it.
void Checker::recheck_values()
{
	for (Store &r : stores_) {
		if (r.what != Store::kRecheck || r.may1)
			continue;
		for (const Store &w : stores_)
			if (w.what == Store::kPlugIn && w.lo < r.hi && w.hi > r.lo)
				r.may1 = true;
	}
}

std::string Checker::told(const Store &x) const
{
	static constexpr const char *kWhat[] = {"the plug-out reset", "the watcher's plug-in", "the load's probe",
						"the load's recheck"};
	return std::string(kWhat[x.what]) + " at " + where(at(x.at), x.at);
}

// At each idle point with a sample, charger_online is what the last
// store left.  A store is not the last where a certain store certainly
// follows it (begins at or after its end).  The recheck is not where a
// certain store begins at or after its read: that store came after the
// recheck began, so the recheck gave up or was followed.  And a store
// that ended before the loader's entry preceding a recheck's read is
// not: the recheck either found the state as it read it, stored that,
// or gave up to a store made after it began.  Where the stores that may
// be last disagree, nothing is concluded.
void Checker::online_at_idle()
{
	for (const std::size_t s : idles_) {
		const Entry &sample = at(s);
		if (!sample.b)
			continue;
		std::size_t latest = 0; // the latest start of a certain store before s
		bool certain = false;
		std::size_t recheck_before = 0;
		bool recheck = false;
		for (const Store &y : stores_) {
			if (y.lo >= s)
				continue;
			if (y.certain) {
				latest = certain ? std::max(latest, y.lo) : y.lo;
				certain = true;
			}
			if (y.what == Store::kRecheck && y.before != kNone) {
				recheck_before = recheck ? std::max(recheck_before, y.before) : y.before;
				recheck = true;
			}
		}
		bool may0 = false, may1 = false;
		const Store *last = nullptr;
		for (const Store &x : stores_) {
			if (x.lo >= s || (certain && x.hi != kNone && latest >= x.hi))
				continue;
			if (x.what == Store::kRecheck ? certain && latest >= x.lo
						      : recheck && x.hi != kNone && x.hi <= recheck_before)
				continue;
			may0 = may0 || x.may0;
			may1 = may1 || x.may1;
			if (!last || x.lo > last->lo)
				last = &x;
		}
		if (!last)
			continue;
		if (may0 && may1) {
			verdict_.counts.online_open++;
			continue;
		}
		verdict_.counts.online_judged++;
		if (sample.a != (may1 ? 1 : 0))
			fault("charger_online is " + std::to_string(sample.a) + " at the idle point at seq " +
			      std::to_string(s) + ", but every store that may be the last before it left " +
			      (may1 ? "1" : "0") + " (" + told(*last) + ")");
	}
}

// An event the gate admits only while a charger is online is admitted
// after a certain store of 0 only if a store that may leave 1 may lie
// between that store and the gate's read.
void Checker::none_admitted_offline()
{
	for (const Admission &d : admissions_) {
		verdict_.counts.gated_admitted++;
		const Store *zero = nullptr; // the store of 0 known to come before, begun last
		for (const Store &x : stores_)
			if (x.certain && !x.may1 && x.hi != kNone && x.hi <= d.lo && (!zero || x.lo > zero->lo))
				zero = &x;
		if (!zero)
			continue;
		verdict_.counts.gated_after_unplug += !zero->load;
		const Store *one = nullptr; // a store of 1 that may come between
		for (const Store &y : stores_)
			if (y.may1 && y.lo < d.hi && (y.hi == kNone || y.hi > zero->lo))
				one = &y;
		if (!one)
			fault("event " + std::to_string(d.event) + " admitted at seq " + std::to_string(d.hi) +
			      " while no charger was online: " + told(*zero) +
			      " stored 0 before it, and no store of 1 may lie between");
	}
}

} // namespace qe::test::stress::internal
