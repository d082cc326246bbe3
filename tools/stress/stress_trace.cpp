// SPDX-License-Identifier: GPL-2.0-only
// The stress test's trace: the entries of a run as they are recorded, and the
// module's lines read into them (see stress_trace.h).
#include <stress/stress_trace.h>

#include <qe_dfs_vocab.h>

#include <stress/stress_catalogue.h>

#include <qe_host/log.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace qe::test::stress {

using internal::kCatalogue;

namespace {

// The load's line once it probed the charger (module/qe_smart_chg_main.cpp).
constexpr std::string_view kProbedPrefix = "charger_online:";
// Compared with the whole remainder after the number, so a line with anything more behind it is
// not taken for the probe's.
constexpr std::string_view kProbedEnd = " \n";

// The name the module gives its lock (__mutex_init()).
constexpr std::string_view kModuleLock = "&dfs_info->lock";

// What a task is about to send; parse() holds that task's Receive line to it.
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
// Outside any Trace because parse() is static and takes only a thread number. It has its own
// mutex, which is released before append() takes the trace's, so the two are never held together.
std::map<std::uint32_t, Announced> g_announced;

// Returns a copy, so the caller compares it without the lock. The announcement is not used up: it
// stands until the same thread announces again or a trace is destroyed.
std::optional<Announced> announced(std::uint32_t thread)
{
	std::lock_guard<std::mutex> guard(g_announced_mutex);
	const auto it = g_announced.find(thread);
	if (it == g_announced.end())
		return std::nullopt;
	return it->second;
}

// Leaves the text alone when the prefix does not match. A chain of these may still fail halfway
// with its first parts consumed, which is why parse() goes back to the whole line before each new
// attempt.
bool skip(std::string_view *text, std::string_view prefix)
{
	if (!text->starts_with(prefix))
		return false;
	text->remove_prefix(prefix.size());
	return true;
}

// std::from_chars() skips no leading space and reports a number too large for T as an error; on
// failure neither the text nor the value changes.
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

// A caller may send any number, so one out of range is a bad number here, while event_of() calls
// it garbled: 18 gives 255 here and 254 there.
std::uint8_t received_event(unsigned long n)
{
	return n < static_cast<unsigned long>(kEvents) ? static_cast<std::uint8_t>(n) : kBadNumber;
}

// " evt:N" followed by `rest`, as the gate logs it.
bool decision_line(std::string_view text, std::string_view rest_prefix, int *event, std::string_view *rest)
{
	// On failure the event may already have been overwritten, but the rest is set only on a full
	// match.
	if (!skip(&text, QE_DFS_LOG_DECIDE_PREFIX) || !take_number(&text, event) || !skip(&text, rest_prefix))
		return false;
	*rest = text;
	return true;
}

} // namespace

// Tries the known line forms in turn, and the first that fits decides the kind; a line that fits
// none stays kOther.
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
		// Searched from the back, so a sender that itself contains the closing text is still taken
		// whole. Without a closing text the sender is empty and a becomes 0.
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
		// Set before the ending is known: a line with neither ending keeps this number but stays
		// kOther.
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
		// -1 stands for a count that could not be read, or one followed by anything but the
		// expected end.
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
			// One unreadable number garbles the whole entry, since the values after it stay 0 and
			// would pass for real ones.
			if (!take_number(&rest, &x)) {
				e.event = kGarbled;
				break;
			}
			// The result is ignored because the fifth number needs no space after it.
			skip(&rest, " ");
		}
		e.a = v[4];		       // times so far
		e.b = v[3];		       // max_times
		// With the first three values 1 1 1 this gives 0, as the first decision needs no charger;
		// with 0 1 1 it gives 1.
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
		// The length must be the label's plus the newline, so a label that begins another one does
		// not match the longer line.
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
	// The line is parsed before append() takes the mutex, which is then held only for the
	// insertion.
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
		// Both insertions share one lock, so the entry's index is its record's: with two records
		// stored, a is 2 and the record becomes records_[2]. append() would lock the same mutex
		// again and cannot be used here.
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
	// The callbacks hold this object's address, so they are withdrawn before its members are
	// destroyed.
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
	// Replaces the thread's previous announcement, so it must come before the call it describes. A
	// null sender is stored as the text expected in the Receive line.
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
	// b tells a sampled 0 from no sample at all, since a is 0 in both cases.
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
	// Entries and records leave under one lock, so the indices in kRecord entries stay valid
	// within the run and start from 0 in the next.
	Run run{std::move(entries_), std::move(records_)};
	entries_.clear();
	records_.clear();
	return run;
}

std::string Trace::worker_tail()
{
	// Each branch returns a std::string, as a lambda without a stated return type must deduce the
	// same type from all of them.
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
	// Stays 0 when no pass has started, and the tail is then that of thread 0, if it has entries.
	std::uint32_t worker = 0;
	for (std::size_t i = entries_.size(); i-- > 0;)
		if (entries_[i].kind == Kind::kPassStart) {
			worker = entries_[i].thread;
			break;
		}
	std::vector<std::string> lines;
	// Collects up to eight lines from the newest back; the loop below turns them round into the
	// order they were recorded.
	for (std::size_t i = entries_.size(); i-- > 0 && lines.size() < 8;)
		if (entries_[i].thread == worker)
			lines.push_back("  " + describe(entries_[i]) + "\n");
	std::string text;
	for (auto it = lines.rbegin(); it != lines.rend(); ++it)
		text += *it;
	return text;
}

} // namespace qe::test::stress
