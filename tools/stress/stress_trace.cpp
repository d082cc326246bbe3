// SPDX-License-Identifier: GPL-2.0-only
// The stress test's trace and its checker (see stress_trace.h).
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

#include <qe_dfs_vocab.h>

#include <qe_host/log.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

namespace qe::test::stress {
namespace {

struct CatalogueRow {
	const char *category;
	const char *label;
	std::int32_t code;
};

// What the module's catalogue reports, by event number.
constexpr std::array<CatalogueRow, kEvents> kCatalogue = {{
	{"DEFAULT_NAME", "DEFAULT_TEXT", 0},
	{"chgErrInfo", "pdAuthFail", 909001004},
	{"chgErrInfo", "noneStandartChg", 909002001},
	{"chgErrInfo", "corrosionDischarge", 909002002},
	{"chgErrInfo", "lpdDischarge", 909002003},
	{"chgErrInfo", "CpIbusOcp", 909002005},
	{"chgErrInfo", "CpIbatOcp", 909002007},
	{"chgStatInfo", "chgBattCycle", 909003001},
	{"chgErrInfo", "SocNotFull", 909003002},
	{"chgErrInfo", "fgI2cErr", 909005001},
	{"chgErrInfo", "CpI2CErr", 909005002},
	{"chgErrInfo", "BattLinkerAbsent", 909005003},
	{"chgErrInfo", "BattAuthFail", 909007001},
	{"chgErrInfo", "lpdDischargeReset", 909002003},
	{"chgErrInfo", "NotChgInLowTemp", 909005007},
	{"chgErrInfo", "NotChgInHighTemp", 909005008},
	{"chgStatInfo", "TbatHot", 909009001},
	{"chgStatInfo", "TbatCold", 909009002},
}};

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The load's line once it probed the charger (module/qe_smart_chg_main.cpp).
constexpr std::string_view kProbedPrefix = "charger_online:";
constexpr std::string_view kProbedEnd = " \n";

// The name the module gives its lock (__mutex_init()).
constexpr std::string_view kModuleLock = "&dfs_info->lock";

struct Announced {
	unsigned long event = 0;
	std::string sender;
};

// The platform task calling: one per thread, and one per caller run as a
// context of a thread.
std::uint32_t thread_index()
{
	return static_cast<std::uint32_t>(host::sched_task_id());
}

// Each task's next call, as announced.
std::mutex g_announced_mutex;
std::map<std::uint32_t, Announced> g_announced;

std::optional<Announced> announced(std::uint32_t thread)
{
	std::lock_guard<std::mutex> guard(g_announced_mutex);
	const auto it = g_announced.find(thread);
	if (it == g_announced.end())
		return std::nullopt;
	return it->second;
}

bool skip(std::string_view *text, std::string_view prefix)
{
	if (!text->starts_with(prefix))
		return false;
	text->remove_prefix(prefix.size());
	return true;
}

template <typename T> bool take_number(std::string_view *text, T *value)
{
	const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *value);
	if (ec != std::errc())
		return false;
	text->remove_prefix(static_cast<std::size_t>(end - text->data()));
	return true;
}

std::uint8_t event_of(long long n)
{
	return n >= 0 && n < kEvents ? static_cast<std::uint8_t>(n) : kGarbled;
}

std::uint8_t received_event(unsigned long n)
{
	return n < static_cast<unsigned long>(kEvents) ? static_cast<std::uint8_t>(n) : kBadNumber;
}

// " evt:N" followed by `rest`, as the gate logs it.
bool decision_line(std::string_view text, std::string_view rest_prefix, int *event, std::string_view *rest)
{
	if (!skip(&text, QE_DFS_LOG_DECIDE_PREFIX) || !take_number(&text, event) || !skip(&text, rest_prefix))
		return false;
	*rest = text;
	return true;
}

std::string where(const Entry &entry, std::size_t seq)
{
	return "seq " + std::to_string(seq) + " (thread " + std::to_string(entry.thread) + ")";
}

} // namespace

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
	char text[768];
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

Entry Trace::parse(std::uint32_t thread, std::string_view text)
{
	Entry e{thread, Kind::kOther, 0};
	std::string_view rest = text;
	unsigned long number = 0;
	int event = 0;
	if (skip(&rest, QE_DFS_LOG_RECEIVE_PREFIX) && take_number(&rest, &number) &&
	    skip(&rest, QE_DFS_LOG_RECEIVE_FROM)) {
		e.kind = Kind::kReceive;
		e.event = received_event(number);
		const std::size_t close = rest.rfind(QE_DFS_LOG_RECEIVE_END);
		const std::string_view sender = rest.substr(0, close == std::string_view::npos ? 0 : close);
		if (const std::optional<Announced> call = announced(thread))
			e.a = close != std::string_view::npos && number == call->event && sender == call->sender;
		else
			e.a = close != std::string_view::npos && sender == QE_DFS_UNKNOWN_SENDER;
		return e;
	}
	rest = text;
	if (skip(&rest, QE_DFS_LOG_EVENT_PREFIX) && take_number(&rest, &number)) {
		e.event = received_event(number);
		if (rest == QE_DFS_LOG_DISABLED_END)
			e.kind = Kind::kRejectDisabled;
		else if (rest.starts_with(QE_DFS_LOG_BAD_EVENT_FROM) && rest.ends_with(QE_DFS_LOG_BAD_EVENT_END))
			e.kind = Kind::kRejectBad;
		return e;
	}
	if (text == QE_DFS_LOG_NOT_READY) {
		e.kind = Kind::kNotReady;
		return e;
	}
	if (text == QE_DFS_LOG_PASS_START) {
		e.kind = Kind::kPassStart;
		return e;
	}
	if (text == QE_DFS_LOG_START) {
		e.kind = Kind::kResetStart;
		return e;
	}
	rest = text;
	if (int online = 0; skip(&rest, kProbedPrefix) && take_number(&rest, &online) && rest == kProbedEnd) {
		e.kind = Kind::kLoadProbed;
		e.a = online;
		return e;
	}
	if (decision_line(text, QE_DFS_LOG_DECIDE_START_END, &event, &rest) && rest.empty()) {
		e.kind = Kind::kDecideStart;
		e.event = event_of(event);
		return e;
	}
	if (decision_line(text, QE_DFS_LOG_MET_MID, &event, &rest)) {
		int met = -1;
		e.kind = Kind::kDecideEnd;
		e.event = event_of(event);
		e.a = take_number(&rest, &met) && rest == QE_DFS_LOG_MET_END ? met : -1;
		return e;
	}
	rest = text;
	if (skip(&rest, QE_DFS_LOG_CONDITION_PREFIX) && take_number(&rest, &event) &&
	    skip(&rest, QE_DFS_LOG_CONDITION_MID)) {
		int v[5] = {};
		e.kind = Kind::kCondition;
		e.event = event_of(event);
		for (int &x : v) {
			if (!take_number(&rest, &x)) {
				e.event = kGarbled;
				break;
			}
			skip(&rest, " ");
		}
		e.a = v[4];		       // times so far
		e.b = v[3];		       // max_times
		e.c = v[2] && !(v[1] && v[0]); // online_only, and not first_always's first
		return e;
	}
	rest = text;
	if (skip(&rest, QE_DFS_LOG_NO_CONDITION_PREFIX) && take_number(&rest, &event)) {
		e.kind = Kind::kNoCondition;
		e.event = event_of(event);
		return e;
	}
	rest = text;
	if (skip(&rest, QE_DFS_LOG_REPORT_PREFIX)) {
		e.kind = Kind::kReport;
		e.event = kGarbled;
		for (int n = 0; n < kEvents; n++)
			if (rest.size() == std::string_view(kCatalogue[n].label).size() + 1 &&
			    rest.starts_with(kCatalogue[n].label) && rest.back() == '\n')
				e.event = static_cast<std::uint8_t>(n);
		return e;
	}
	return e;
}

Trace::Trace()
{
	sink_ = host::add_log_sink(
		[this](const host::LogRecord &record) { append(parse(thread_index(), record.text)); });
	host::psy_observe_reads([this](const host::PsyRead &read) {
		if (read.prop != POWER_SUPPLY_PROP_ONLINE)
			return;
		for (std::size_t n = 0; n < std::size(kChargerSupplies); n++)
			if (read.supply == kChargerSupplies[n])
				append(Entry{thread_index(), Kind::kOnlineRead, static_cast<std::uint8_t>(n),
					     read.value, read.result});
	});
	// Told on the task that takes or gives up the lock, which may not call
	// into the platform meanwhile: the task is given.
	host::sched_observe_mutexes([this](const host::MutexUse &use) {
		if (use.name == kModuleLock)
			append(Entry{static_cast<std::uint32_t>(use.task), Kind::kLock, 0,
				     use.change == host::MutexChange::kTaken});
	});
	subscriber_ = host::tevent_subscribe([this](const host::TeventRecord &record) {
		std::lock_guard<std::mutex> guard(mutex_);
		entries_.push_back(Entry{thread_index(), Kind::kRecord, 0, static_cast<std::int32_t>(records_.size())});
		records_.push_back(record);
	});
}

Trace::~Trace()
{
	{
		// The announcements are this trace's: parse() of lines written by
		// hand must not find them.
		std::lock_guard<std::mutex> guard(g_announced_mutex);
		g_announced.clear();
	}
	host::sched_observe_mutexes(nullptr);
	host::psy_observe_reads(nullptr);
	host::tevent_unsubscribe(subscriber_);
	host::remove_log_sink(sink_);
}

void Trace::announce_call(unsigned long event, const char *sender)
{
	announce_call_of(thread_index(), event, sender);
}

void Trace::announce_call_of(std::uint32_t thread, unsigned long event, const char *sender)
{
	std::lock_guard<std::mutex> guard(g_announced_mutex);
	g_announced[thread] = Announced{event, sender ? sender : QE_DFS_UNKNOWN_SENDER};
}

void Trace::call_done(int result)
{
	append(Entry{thread_index(), Kind::kCallDone, 0, result});
}

void Trace::mark()
{
	append(Entry{thread_index(), Kind::kMark, 0});
}

void Trace::idle(std::optional<std::int32_t> charger_online)
{
	append(Entry{thread_index(), Kind::kIdle, 0, charger_online.value_or(0), charger_online.has_value()});
}

void Trace::append(Entry entry)
{
	std::lock_guard<std::mutex> guard(mutex_);
	entries_.push_back(entry);
}

Run Trace::take()
{
	std::lock_guard<std::mutex> guard(mutex_);
	Run run{std::move(entries_), std::move(records_)};
	entries_.clear();
	records_.clear();
	return run;
}

std::string Trace::worker_tail()
{
	const auto describe = [](const Entry &e) {
		const std::string n = std::to_string(e.event);
		switch (e.kind) {
		case Kind::kPassStart:
			return std::string("start. ");
		case Kind::kDecideStart:
			return " evt:" + n + " Start. ";
		case Kind::kCondition:
		case Kind::kNoCondition:
			return "the condition of event " + n;
		case Kind::kDecideEnd:
			return " evt:" + n + " conds_met:" + std::to_string(e.a) + " end. ";
		case Kind::kReport:
			return "CHG:DFX: report (event " + n + ")";
		case Kind::kRecord:
			return std::string("(a record written)");
		case Kind::kLock:
			return std::string(e.a ? "(the lock taken)" : "(the lock given up)");
		default:
			return std::string("(an upload line)");
		}
	};
	std::lock_guard<std::mutex> guard(mutex_);
	std::uint32_t worker = 0;
	for (std::size_t i = entries_.size(); i-- > 0;)
		if (entries_[i].kind == Kind::kPassStart) {
			worker = entries_[i].thread;
			break;
		}
	std::vector<std::string> lines;
	for (std::size_t i = entries_.size(); i-- > 0 && lines.size() < 8;)
		if (entries_[i].thread == worker)
			lines.push_back("  " + describe(entries_[i]) + "\n");
	std::string text;
	for (auto it = lines.rbegin(); it != lines.rend(); ++it)
		text += *it;
	return text;
}

namespace {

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

class Checker {
public:
	Checker(const Run &run, const Expect &expect, const std::string &round)
	    : run_(run), expect_(expect), round_(round.empty() ? "" : " (" + round + ")")
	{
	}

	Verdict check()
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
			reset_latest_hi_.push_back(
				std::max(reset_latest_hi_.empty() ? 0 : reset_latest_hi_.back(), r.hi));
		reset_by_hi_ = resets_;
		std::sort(reset_by_hi_.begin(), reset_by_hi_.end(),
			  [](const Reset &x, const Reset &y) { return x.hi < y.hi; });
		for (const Reset &r : reset_by_hi_)
			reset_latest_lo_.push_back(
				std::max(reset_latest_lo_.empty() ? 0 : reset_latest_lo_.back(), r.lo));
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

private:
	void fault(const std::string &what)
	{
		if (verdict_.faults.size() < 10)
			verdict_.faults.push_back(what + round_);
		verdict_.fault_count++;
	}

	const Entry &at(std::size_t seq) const { return run_.entries[seq]; }

	// The report thread: passes, each a run of decisions in event order,
	// each admitted one followed by its report line and exactly one record.
	void worker(const std::vector<std::size_t> &seqs)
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
				fault("event " + std::to_string(open) + " admitted at seq " +
				      std::to_string(decision_end) + " but no record was written");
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
					fault("report line without an admitted decision of its event at " +
					      where(e, seq));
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
	void caller(const std::vector<std::size_t> &seqs)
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
					fault("Receive line does not show the number and sender sent at " +
					      where(e, seq));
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

	void call_result(const Entry &done, std::size_t seq, std::size_t receive, std::optional<Kind> refusal)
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
			      (r ? "its Receive line" : "no Receive line") + (refusal ? " and a refusal" : "") +
			      " at " + where(done, seq));
	}

	// A thread delivering supply changes (or loading): the events the
	// watcher raises, and plug-out resets.
	void watcher(const std::vector<std::size_t> &seqs)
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
				if (next != kNone && at(next).kind == Kind::kRejectDisabled &&
				    at(next).event == e.event)
					break;
				if (next != kNone &&
				    (at(next).kind == Kind::kRejectBad || at(next).kind == Kind::kNotReady)) {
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
	void record(const host::TeventRecord &r, int n, std::size_t seq)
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
	void none_lost(int n)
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
	std::size_t settled_at(int n, const Occurrence &c, std::size_t *until)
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
		const auto next = std::partition_point(passes_.begin(), passes_.end(),
						       [&](const Pass &p) { return p.last < c.hi; });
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
		const auto r = std::partition_point(resets_.begin(), resets_.end(),
						    [&](const Reset &x) { return x.lo < *until; });
		if (r != resets_.begin() &&
		    reset_latest_hi_[static_cast<std::size_t>(r - resets_.begin()) - 1] > c.lo) {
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
	void none_unbidden(int n)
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
				since = std::max(
					since,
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
	void stores_of(const std::vector<std::size_t> &seqs)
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
		const bool loader = std::any_of(seqs.begin(), seqs.end(),
						[&](std::size_t x) { return at(x).kind == Kind::kLoadProbed; });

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
					stores_.push_back(Store{seqs[i], seqs[i + 1], seqs[i], kNone, Store::kProbe,
								true, !on, on, loader});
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
					stores_.push_back(Store{seqs[i], next(i), seqs[i], kNone, Store::kPlugIn, true,
								false, true, loader});
				}
				break;
			}
			case Kind::kResetStart:
				if (i < span_end)
					break; // the recheck's own
				if (held[i])
					stores_.push_back(Store{seqs[i], release[i], seqs[i], kNone, Store::kReset,
								true, true, false, loader});
				else if (i + 1 < n && at(seqs[i + 1]).kind == Kind::kLock && at(seqs[i + 1]).a)
					stores_.push_back(Store{seqs[i + 1], release[i + 1], seqs[i], kNone,
								Store::kReset, true, true, false, loader});
				else if (!has_locks_)
					stores_.push_back(Store{seqs[i], next(i), seqs[i], kNone, Store::kReset, true,
								true, false, loader});
				break;
			default:
				break;
			}
		}
	}

	// A recheck that read 0 resets, and then stores 1 again where the
	// watcher stored 1 since it claimed the state: so it may leave 1 where
	// a plug-in may overlap it.
	void recheck_values()
	{
		for (Store &r : stores_) {
			if (r.what != Store::kRecheck || r.may1)
				continue;
			for (const Store &w : stores_)
				if (w.what == Store::kPlugIn && w.lo < r.hi && w.hi > r.lo)
					r.may1 = true;
		}
	}

	std::string told(const Store &x) const
	{
		static constexpr const char *kWhat[] = {"the plug-out reset", "the watcher's plug-in",
							"the load's probe", "the load's recheck"};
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
	void online_at_idle()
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
	void none_admitted_offline()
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

} // namespace

Verdict check(const Run &run, const Expect &expect, const std::string &round)
{
	return Checker(run, expect, round).check();
}

} // namespace qe::test::stress
