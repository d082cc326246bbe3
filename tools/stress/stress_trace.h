/* SPDX-License-Identifier: GPL-2.0-only */
// The stress test's account of a run and its checker.
//
// A Trace puts every log line the module writes, every record it uploads and
// a mark after every call the test makes into one list, each entry tagged
// with the thread it came from.  Entries are appended under one mutex, so
// when one action happened before another (by program order, the module's
// lock, the log's lock, any synchronisation at all), its entry comes first.
// The converse does not hold: a line logged while another thread waits for
// the module's lock says nothing about when that thread gets it.  check()
// draws only the conclusions that ordering allows, so a fault it reports
// happened in every interleaving that could have produced the list.
//
// On the host the trace also holds what the platform observes: each read of
// a charger supply's ONLINE property (host::psy_observe_reads()), each time
// the module's lock is taken or given up (host::sched_observe_mutexes()),
// and the module's charger_online at an idle point.  From them check()
// judges the charger state the module keeps (see check()).  A trace read
// back from elsewhere (the kernel's) has none of these, and is judged
// without them.
#pragma once

#include <qe_host/event_service.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qe::test::stress {

inline constexpr int kEvents = 18;		// charger events 0 to 17
inline constexpr std::uint8_t kBadNumber = 255; // an event number of 18 or above
inline constexpr std::uint8_t kGarbled = 254;	// a line naming no event the module has

enum class Kind : std::uint8_t {
	kReceive,	 // "Receive event:N from [S]."; a: 1 when N and S are what the caller sent
	kRejectBad,	 // "event:N from:S error!"
	kRejectDisabled, // "event:N is disabled!"
	kNotReady,	 // "dfs_info is not ready!"
	kPassStart,	 // "start. ": the worker, before it takes the lock for a pass
	kDecideStart,	 // " evt:N Start. "
	kCondition,	 // "evt:N condition: ..."; a: times before the decision, b: max_times
	kNoCondition,	 // "Can not match the condition for evet:N ..."
	kDecideEnd,	 // " evt:N conds_met:M end. "; a: M
	kReport,	 // "CHG:DFX: report LABEL"; event: the label's event
	kResetStart,	 // "Start. ": a plug-out reset (or the load) begins
	kRecord,	 // a record written; a: its index in Run::records
	kCallDone,	 // the caller's chain_notify() returned; a: the result
	kMark,		 // the caller's other call (psy_changed, load, unload) returned
	kIdle,		 // the module was idle: no call in flight, the worker asleep;
			 // b: 1 when a holds charger_online as it was then
	kLoadProbed,	 // "charger_online:N ": the load probed the charger; a: N
	kOnlineRead,	 // the module read a charger supply's ONLINE: event: the supply
			 // (kChargerSupplies), a: the value, b: the read's result (0: read)
	kLock,		 // the module's lock taken (a: 1) or given up (a: 0)
	kOther,		 // any other line
};

// The supplies whose ONLINE property is the charger's state, by their
// number in a kOnlineRead entry.
inline constexpr const char *kChargerSupplies[] = {"primary_chg", "mtk-master-charger", "usb"};

struct Entry {
	std::uint32_t thread;
	Kind kind;
	std::uint8_t event; // 0..17, kBadNumber or kGarbled; 0 where no event is named
	std::int32_t a = 0;
	std::int32_t b = 0;
	// A condition line: 1 when the gate admits the event only while a
	// charger is online (an online-only row, past a first-always row's
	// first decision).
	std::int32_t c = 0;
};

struct Run {
	std::vector<Entry> entries;
	std::vector<host::TeventRecord> records;
};

class Trace {
public:
	Trace();
	~Trace();
	Trace(const Trace &) = delete;
	Trace &operator=(const Trace &) = delete;

	// The calling thread's next chain_notify(): its Receive line must show
	// this number and sender ("Unknow" for none).  Threads are the
	// platform's tasks (host::sched_task_id()), so callers run as contexts
	// of one thread are told apart.
	static void announce_call(unsigned long event, const char *sender);
	// The same for a thread named by its number, for a trace read back
	// from elsewhere (the kernel's, whose callers are its threads).
	static void announce_call_of(std::uint32_t thread, unsigned long event, const char *sender);
	void call_done(int result);
	void mark();
	// The module is idle now: no call into it is in flight and its worker
	// sleeps.  Every event accepted before must have been decided (or
	// cleared) by then; the checker holds the worker to that.  With
	// `charger_online`, the module's charger_online read now (the module
	// loaded), which the checker holds to the last store made before.
	void idle(std::optional<std::int32_t> charger_online = std::nullopt);
	// What was recorded so far; the trace starts empty again.
	Run take();
	// The last entries of the thread that logged the most recent "start. ",
	// as text, for a watchdog's report.  Takes the trace's lock.
	std::string worker_tail();

	// The entry for one line as the module wrote it, logged by `thread`
	// (public for the checker's own tests).
	static Entry parse(std::uint32_t thread, std::string_view text);

private:
	void append(Entry entry);

	std::mutex mutex_;
	std::vector<Entry> entries_;
	std::vector<host::TeventRecord> records_;
	int sink_;
	int subscriber_;
};

// The values a record's fields may take: what the test fed in, and the
// module's starting values.
struct Expect {
	std::set<int> temps;	  // battery temperatures set, 0.1 degC
	std::set<int> tboards;	  // "bms" temperatures set
	std::set<int> cycles;	  // cycle counts set
	std::set<int> voltages;	  // battery voltages set, uV
	std::set<int> capacities; // capacities set, %
	std::set<int> raw_socs;	  // the gauge's raw state of charge
};

struct Counts {
	std::size_t calls = 0;		  // chain_notify() calls made
	std::size_t accepted = 0;	  // of them, accepted (result 1)
	std::size_t raised = 0;		  // events the watcher raised itself
	std::size_t raised_accepted = 0;  // of them, accepted
	std::size_t resets = 0;		  // plug-out resets, the load's included
	std::size_t passes = 0;		  // report passes that decided something
	std::size_t decisions = 0;	  // gate decisions
	std::size_t records = 0;	  // records uploaded
	std::size_t decided_after = 0;	  // accepted events proven decided by a later pass
	std::size_t switched_off = 0;	  // accepted while a decision switched the event off
	std::size_t reset_after = 0;	  // accepted events a later reset may have cleared
	std::size_t disabled_refused = 0; // calls refused as switched off
	std::size_t unsubscribed =
		0; // calls made while the module was not subscribed (before the load, after the unload)
	std::size_t idle_checked = 0;	    // accepted events held to an idle point after them
	std::size_t online_reads = 0;	    // charger supplies' ONLINE read by the module
	std::size_t online_judged = 0;	    // idle points whose charger_online the stores decide
	std::size_t online_open = 0;	    // idle points where stores that may be last disagree
	std::size_t gated_admitted = 0;	    // admissions that needed a charger online
	std::size_t gated_after_unplug = 0; // of them, after a plug-out reset outside the load

	Counts &operator+=(const Counts &other);
	std::string describe() const;
};

struct Verdict {
	Counts counts;
	std::size_t fault_count = 0;
	std::vector<std::string> faults; // the first few, described
};

// Every fault names `round` (for example "round 3" or "seed 17").
//
// Progress: an accepted event must be decided, switched off or cleared
// before the module next reaches an idle point (Trace::idle()) after the
// call that accepted it returned.  A worker that went to sleep with that
// event pending fails, even when a later pass (the unload's last one)
// decides it in the end.
//
// The charger state, where the trace has the platform's observations: the
// stores of charger_online are those the module's rules make (stress_charger.cpp
// lists them), each placed between entries of its thread.  At an idle point
// with a sample, charger_online must be the value of the last store before
// it; where the order leaves several stores that may be last and they
// disagree, nothing is concluded.  And no event the gate admits only while
// a charger is online may be admitted after a store of 0 unless a store of
// 1 may lie between the two.
Verdict check(const Run &run, const Expect &expect, const std::string &round = "");

} // namespace qe::test::stress
