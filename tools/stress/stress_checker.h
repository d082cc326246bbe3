/* SPDX-License-Identifier: GPL-2.0-only */
// The stress checker's reckoning of one run: what it gathers from the
// entries (accepted events, decisions, passes, resets, stores of
// charger_online, admissions) and the rules it judges them by, which
// stress_check.cpp (progress) and stress_charger.cpp (the charger state)
// define.
#pragma once

#include <stress/stress_trace.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qe::test::stress::internal {

inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

inline std::string where(const Entry &entry, std::size_t seq)
{
	return "seq " + std::to_string(seq) + " (thread " + std::to_string(entry.thread) + ")";
}

// An accepted event: its Receive line and the caller's next entry.
struct Occurrence {
	std::size_t lo;
	std::size_t hi;
};

// A gate decision and the section of the pass that made it.
struct Decision {
	std::size_t start; // its " evt:" Start line
	std::size_t end;   // its conds_met line
	std::size_t pass_first;
	std::size_t pass_last;
	bool may_switch_off; // no row, or its count may have reached max_times
};

struct Pass {
	std::size_t first;    // its first " evt:" Start line
	std::size_t last;     // its last line or record
	std::uint32_t events; // bit n: it decided event n
};

struct Reset {
	std::size_t lo; // its "Start. " line
	std::size_t hi; // its thread's next entry (kNone: none)
};

// A store of charger_online: made after entry lo and before entry hi
// (kNone: no bound) of its thread.
struct Store {
	enum What : std::uint8_t { kReset, kPlugIn, kProbe, kRecheck };
	std::size_t lo;
	std::size_t hi;
	std::size_t at;	    // the entry it is told by: its read or its "Start. " line
	std::size_t before; // the recheck: its thread's entry before its read
	What what;
	bool certain;	 // made for sure (the recheck's may be given up)
	bool may0, may1; // the values it may leave
	bool load;	 // made by the loading thread
};

// An admission that needed a charger online: the gate read charger_online
// after its condition line and before its conds_met line.
struct Admission {
	std::size_t lo;
	std::size_t hi;
	std::uint8_t event;
};

// One run judged: check() gathers each thread's entries into the reckoning
// below, then holds it to the rules.
class Checker {
public:
	Checker(const Run &run, const Expect &expect, const std::string &round)
	    : run_(run), expect_(expect), round_(round.empty() ? "" : " (" + round + ")")
	{
	}

	Verdict check();

private:
	void fault(const std::string &what);

	const Entry &at(std::size_t seq) const { return run_.entries[seq]; }

	// Progress (stress_check.cpp).
	void worker(const std::vector<std::size_t> &seqs);
	void caller(const std::vector<std::size_t> &seqs);
	void call_result(const Entry &done, std::size_t seq, std::size_t receive, std::optional<Kind> refusal);
	void watcher(const std::vector<std::size_t> &seqs);
	void record(const host::TeventRecord &r, int n, std::size_t seq);
	void none_lost(int n);
	std::size_t settled_at(int n, const Occurrence &c, std::size_t *until);
	void none_unbidden(int n);

	// The charger state (stress_charger.cpp).
	void stores_of(const std::vector<std::size_t> &seqs);
	void recheck_values();
	std::string told(const Store &x) const;
	void online_at_idle();
	void none_admitted_offline();

	const Run &run_;
	const Expect &expect_;
	const std::string round_;
	Verdict verdict_;
	std::vector<std::size_t> idles_; // the idle points, in order
	std::vector<Occurrence> occurrences_[kEvents];
	std::vector<Decision> decisions_[kEvents];
	std::vector<Pass> passes_;		   // passes that decided something, in order
	std::vector<Reset> resets_;		   // by their "Start. " lines
	std::vector<std::size_t> reset_latest_hi_; // the latest hi among resets_[0..i]
	std::vector<Reset> reset_by_hi_;	   // by their thread's next entry
	std::vector<std::size_t> reset_latest_lo_; // the latest lo among reset_by_hi_[0..i]
	bool has_observations_ = false;		   // the platform's reads or lock changes are in
	bool has_locks_ = false;		   // the lock changes are
	std::vector<Store> stores_;		   // of charger_online, by thread
	std::vector<Admission> admissions_;
};

} // namespace qe::test::stress::internal
