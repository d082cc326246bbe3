// SPDX-License-Identifier: GPL-2.0-only
// Host power-supply class: supplies by name with a property table, counted
// references, driver data by name and change notifications.
//
// A supply object lives while it is registered under its name, is pinned by
// a delivery in progress, or has references not yet put; psy_remove() only
// takes it off the name table.  Notifier callbacks run on the thread that
// calls psy_changed(), with no lock of this file held (they call back into
// the class and may sleep); power_supply_unreg_notifier() waits until no
// delivery to that block is running on another thread, as the kernel's
// chain does, so a callback never runs after its block was withdrawn.
//
// The kernel delivers each supply's change from that supply's own work
// item: changes of different supplies run at the same time on different
// CPUs, two changes of one supply one after the other.  In free-running mode
// psy_changed() does the same: callers for different supplies deliver at
// once, and a caller for a supply whose change is being delivered on another
// thread waits for it to end, and one asked for while such a change already
// waits is merged into it (the kernel's work item, queued once, delivers
// once however often the supply changed meanwhile).  A change asked for
// from inside a delivery of the same supply on the same thread is delivered
// there at once (waiting would be waiting for oneself).  Deterministic mode runs one thread at a
// time and delivers every change at once on its caller; as its tasks share
// one operating-system thread, each delivery is counted by task there, so
// that an unregistration can wait for those of the other tasks.
#include <qe_host/power_supply.h>
#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include <platform/kernel.h>

#include "internal.h"
#include "lock.h"
#include "name_table.h"
#include "prop_table.h"
#include "sched_call.h"
#include "subscribers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qe::host {
namespace {

// Guards the tables below and every power_supply object's fields.
internal::Mutex g_psy_mutex;

} // namespace
} // namespace qe::host

struct power_supply {
	std::string name;
	qe::host::internal::PropTable
		props QE_GUARDED_BY(qe::host::g_psy_mutex);	     // a property not there: the read fails
	bool registered QE_GUARDED_BY(qe::host::g_psy_mutex) = true; // still on the name table
	size_t refs QE_GUARDED_BY(qe::host::g_psy_mutex) = 0;	     // from power_supply_get_by_name()
	size_t pins QE_GUARDED_BY(qe::host::g_psy_mutex) = 0;	     // deliveries in progress or waiting
	// Free-running mode: the thread delivering a change of this supply now
	// (none: no delivery), and the changes waiting for it to end.
	std::thread::id deliverer QE_GUARDED_BY(qe::host::g_psy_mutex);
	size_t waiting QE_GUARDED_BY(qe::host::g_psy_mutex) = 0;
	// Its name's value in the driver data table, once the name was found
	// there: an entry stays until the class is reset, which frees the supply
	// too, so a read follows this instead of looking the name up again.
	void *const *drvdata QE_GUARDED_BY(qe::host::g_psy_mutex) = nullptr;
};

namespace qe::host {
namespace {

internal::NameTable<power_supply> g_supplies QE_GUARDED_BY(g_psy_mutex){"supply"};
std::map<std::string, void *, std::less<>> g_drvdata QE_GUARDED_BY(g_psy_mutex);

// Subscribed notifier blocks, with a lock of their own.
internal::SubscriberList<notifier_block *> g_subscribers;

// psy_observe_reads()'s observer; the flag, read without a lock, says one
// is set, so a read without one costs one load.  Set and cleared while no
// thread reads (psy_observe_reads()).
std::function<void(const PsyRead &)> g_read_observer;
std::atomic<bool> g_read_observed{false};

// Deterministic mode: the tasks delivering a change now, each with the
// depth of its deliveries (a callback may deliver another change), and the
// tasks waiting in power_supply_unreg_notifier() for them to end.
struct Delivering {
	sched::Task *task;
	unsigned depth;
};
std::vector<Delivering> g_delivering QE_GUARDED_BY(sched::g_lock);
std::vector<sched::Task *> g_unreg_waiters QE_GUARDED_BY(sched::g_lock);

// A supply's deliverer or waiting count changed (free-running mode); waited
// on with g_psy_mutex.
std::condition_variable g_turn;

bool known(const power_supply *psy) QE_REQUIRES(g_psy_mutex)
{
	return g_supplies.live().contains(psy);
}

void release_if_unused(power_supply *psy) QE_REQUIRES(g_psy_mutex)
{
	if (!psy->registered && psy->refs == 0 && psy->pins == 0)
		g_supplies.destroy(psy);
}

power_supply *find_or_add(std::string_view name) QE_REQUIRES(g_psy_mutex)
{
	power_supply *psy = g_supplies.find(name);
	if (!psy) {
		psy = g_supplies.add(std::string(name), std::make_unique<power_supply>());
		psy->name = std::string(name);
	}
	return psy;
}

} // namespace

void psy_set(std::string_view name, power_supply_property prop, std::optional<int> value)
{
	internal::MutexLock guard(g_psy_mutex);
	find_or_add(name)->props.set(prop, value);
}

void psy_set_many(std::string_view name, std::span<const PsyValue> values)
{
	internal::MutexLock guard(g_psy_mutex);
	power_supply *psy = find_or_add(name);
	for (const PsyValue &v : values)
		psy->props.set(v.prop, v.value);
}

void psy_remove(std::string_view name)
{
	internal::MutexLock guard(g_psy_mutex);
	power_supply *psy = g_supplies.find_existing("psy_remove", name);
	if (!psy)
		return;
	g_supplies.unname(name);
	psy->registered = false;
	release_if_unused(psy);
}

bool psy_exists(std::string_view name)
{
	internal::MutexLock guard(g_psy_mutex);
	return g_supplies.find(name) != nullptr;
}

void psy_set_drvdata(std::string_view name, void *drvdata)
{
	internal::MutexLock guard(g_psy_mutex);
	auto it = g_drvdata.find(name);
	if (it == g_drvdata.end())
		g_drvdata.emplace(std::string(name), drvdata);
	else
		it->second = drvdata;
}

namespace {

// Deterministic mode: the calling task starts delivering a change.
sched::Task *delivery_begins()
{
	internal::MutexLock guard(sched::g_lock);
	sched::Task *self = sched::self_locked();
	for (Delivering &d : g_delivering)
		if (d.task == self) {
			++d.depth;
			return self;
		}
	g_delivering.push_back({self, 1});
	return self;
}

// Deterministic mode: `self` ended a delivery; the unregistrations waiting
// for the last of its deliveries look again.
void delivery_ends(sched::Task *self)
{
	{
		internal::MutexLock guard(sched::g_lock);
		const auto it = std::find_if(g_delivering.begin(), g_delivering.end(),
					     [self](const Delivering &d) { return d.task == self; });
		if (--it->depth != 0)
			return;
		g_delivering.erase(it);
		if (g_unreg_waiters.empty())
			return;
	}
	sched::Ctx ctx;
	for (sched::Task *t : g_unreg_waiters)
		sched::make_ready(t);
}

bool delivering(const sched::Task *task) QE_REQUIRES(sched::g_lock)
{
	return std::any_of(g_delivering.begin(), g_delivering.end(),
			   [task](const Delivering &d) { return d.task == task; });
}

// A change delivered at once on its caller: deterministic mode, which runs
// one thread at a time.
void deliver_change_now(std::string_view name)
{
	power_supply *psy;
	{
		internal::MutexLock guard(g_psy_mutex);
		psy = g_supplies.find_existing("psy_changed", name);
		if (!psy)
			return;
		++psy->pins;
	}
	sched::Task *self = delivery_begins();
	g_subscribers.deliver([psy](notifier_block *nb) { nb->notifier_call(nb, PSY_EVENT_PROP_CHANGED, psy); });
	delivery_ends(self);
	internal::MutexLock guard(g_psy_mutex);
	--psy->pins;
	release_if_unused(psy);
}

// A change in free-running mode: delivered after the one of the same
// supply in progress on another thread, or merged into the one waiting.
[[gnu::noinline]] void deliver_change_in_turn(std::string_view name)
{
	const std::thread::id self = std::this_thread::get_id();
	power_supply *psy;
	bool took_turn = false;
	{
		internal::MutexLock guard(g_psy_mutex);
		psy = g_supplies.find_existing("psy_changed", name);
		if (!psy)
			return;
		if (psy->deliverer != std::thread::id() && psy->deliverer != self && psy->waiting > 0)
			return; // merged into the change that waits: it reads the properties when its turn comes
		++psy->pins;
		if (psy->deliverer != self) {
			++psy->waiting;
			g_turn.notify_all();
			while (psy->deliverer != std::thread::id())
				g_psy_mutex.wait(g_turn);
			--psy->waiting;
			psy->deliverer = self;
			took_turn = true;
		}
	}

	g_subscribers.deliver([psy](notifier_block *nb) { nb->notifier_call(nb, PSY_EVENT_PROP_CHANGED, psy); });

	internal::MutexLock guard(g_psy_mutex);
	if (took_turn) {
		psy->deliverer = std::thread::id();
		g_turn.notify_all();
	}
	--psy->pins;
	release_if_unused(psy);
}

} // namespace

void psy_changed(std::string_view name)
{
	if (sched_mode() == SchedMode::kFreeRunning)
		deliver_change_in_turn(name);
	else
		deliver_change_now(name);
}

void psy_await_waiting_changes(std::string_view name, size_t n)
{
	if (sched_mode() != SchedMode::kFreeRunning) {
		report_misuse("psy_await_waiting_changes() in deterministic mode: no change ever waits there");
		return;
	}
	internal::MutexLock guard(g_psy_mutex);
	power_supply *psy = g_supplies.find_existing("psy_await_waiting_changes", name);
	if (!psy)
		return;
	while (psy->waiting < n)
		g_psy_mutex.wait(g_turn);
}

void psy_observe_reads(std::function<void(const PsyRead &)> fn)
{
	g_read_observed.store(false, std::memory_order_relaxed);
	g_read_observer = std::move(fn);
	g_read_observed.store(g_read_observer != nullptr, std::memory_order_release);
}

size_t psy_subscriber_count()
{
	return g_subscribers.size();
}

size_t psy_references()
{
	internal::MutexLock guard(g_psy_mutex);
	size_t total = 0;
	for (const power_supply *psy : g_supplies.live())
		total += psy->refs;
	return total;
}

namespace internal {

// Objects with references never put are leaks (seen by leaks() before);
// they are freed here with the rest.
void psy_reset(const Options &)
{
	MutexLock guard(g_psy_mutex);
	g_supplies.clear();
	g_drvdata.clear();
	g_subscribers.clear();
	g_read_observed.store(false, std::memory_order_relaxed);
	g_read_observer = nullptr;
}

} // namespace internal
} // namespace qe::host

using namespace qe::host;

namespace qe::host {
namespace {

// *supply: the supply's name, once it is known to be one (the caller holds
// a reference, and a name never changes: it is read without the lock).
int read_property(struct power_supply *psy, enum power_supply_property psp, union power_supply_propval *val,
		  const std::string **supply)
{
	internal::MutexLock guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_get_property(%p, %d): not a supply", static_cast<void *>(psy),
			      static_cast<int>(psp));
		return -EINVAL;
	}
	if (!val) {
		report_misuse("power_supply_get_property(\"%s\", %d): null value", psy->name.c_str(),
			      static_cast<int>(psp));
		return -EINVAL;
	}
	*supply = &psy->name;
	if (!psy->registered)
		return -ENODEV;
	const int *value = psy->props.find(psp);
	if (!value)
		return -EINVAL;
	val->intval = *value;
	return 0;
}

} // namespace
} // namespace qe::host

// Each call below answers its common case first: the module's call, made
// alone (internal::alone(): nothing else runs meanwhile, and every
// scheduling point is nothing), of a name or a handle found lately (the
// tables' recent entries), needing no misuse report and no call out.  Anything
// else goes the checked way, out of line, so that the common case saves
// no registers for it.
namespace qe::host {
namespace {

[[gnu::noinline]] power_supply *get_by_name_checked(const char *name)
{
	internal::sched_point();
	internal::MutexLock guard(g_psy_mutex);
	power_supply *psy = g_supplies.find_c_name("power_supply_get_by_name", name);
	if (psy)
		++psy->refs;
	return psy;
}

[[gnu::noinline]] void put_checked(struct power_supply *psy)
{
	internal::call_point();
	internal::MutexLock guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_put(%p): not a supply", static_cast<void *>(psy));
		return;
	}
	if (psy->refs == 0) {
		report_misuse("power_supply_put(\"%s\"): no reference left to put", psy->name.c_str());
		return;
	}
	--psy->refs;
	release_if_unused(psy);
}

// -EINVAL for a property the supply does not have, -ENODEV once the supply
// was removed (the reference stays valid, its device is gone).
// The value read, told to the observer, then a preemption point (sched.h)
// with no lock held.
[[gnu::noinline]] int get_property_checked(struct power_supply *psy, enum power_supply_property psp,
					   union power_supply_propval *val)
{
	internal::sched_point();
	const std::string *supply = nullptr;
	const int result = read_property(psy, psp, val, &supply);
	if (g_read_observed.load(std::memory_order_acquire) && supply)
		g_read_observer(PsyRead{*supply, psp, result, result == 0 ? val->intval : 0});
	internal::preemption_point(PreemptPoint::kPsyPropertyRead);
	return result;
}

[[gnu::noinline]] void *get_drvdata_checked(struct power_supply *psy)
{
	internal::MutexLock guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_get_drvdata(%p): not a supply", static_cast<void *>(psy));
		return nullptr;
	}
	if (!psy->drvdata) {
		auto it = g_drvdata.find(psy->name);
		if (it == g_drvdata.end())
			return nullptr;
		psy->drvdata = &it->second;
	}
	return *psy->drvdata;
}

[[gnu::noinline]] const char *name_checked(const struct power_supply *psy)
{
	internal::MutexLock guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("qe_psy_name(%p): not a supply", static_cast<const void *>(psy));
		return "";
	}
	return psy->name.c_str();
}

} // namespace
} // namespace qe::host

extern "C" struct power_supply *power_supply_get_by_name(const char *name) noexcept
{
	if (internal::alone() && name) {
		internal::AloneLock guard(g_psy_mutex);
		if (power_supply *psy = g_supplies.find(name)) {
			++psy->refs;
			return psy;
		}
	}
	return get_by_name_checked(name);
}

// A reference of a supply still registered: put back, the supply stays.
extern "C" void power_supply_put(struct power_supply *psy) noexcept
{
	if (internal::alone()) {
		internal::AloneLock guard(g_psy_mutex);
		if (g_supplies.live().recently_seen(psy) && psy->registered && psy->refs != 0) {
			--psy->refs;
			return;
		}
	}
	put_checked(psy);
}

// A property the supply has, of a supply still registered.
extern "C" int power_supply_get_property(struct power_supply *psy, enum power_supply_property psp,
					 union power_supply_propval *val) noexcept
{
	if (internal::alone() && val && !g_read_observed.load(std::memory_order_relaxed)) {
		internal::AloneLock guard(g_psy_mutex);
		if (g_supplies.live().recently_seen(psy) && psy->registered) {
			if (const int *value = psy->props.find(psp)) {
				val->intval = *value;
				return 0;
			}
		}
	}
	return get_property_checked(psy, psp, val);
}

// Driver data found before.
extern "C" void *power_supply_get_drvdata(struct power_supply *psy) noexcept
{
	if (internal::alone()) {
		internal::AloneLock guard(g_psy_mutex);
		if (g_supplies.live().recently_seen(psy) && psy->drvdata)
			return *psy->drvdata;
	}
	return get_drvdata_checked(psy);
}

extern "C" int power_supply_reg_notifier(struct notifier_block *nb) noexcept
{
	if (!nb) {
		report_misuse("power_supply_reg_notifier(NULL)");
		return -EINVAL;
	}
	if (g_subscribers.contains(nb)) {
		report_misuse("power_supply_reg_notifier(%p): already registered", static_cast<void *>(nb));
		return -EEXIST;
	}
	if (internal::fault_hit(FaultPoint::kPsyRegNotifier))
		return -EINVAL;
	if (!g_subscribers.add(nb)) {
		report_misuse("power_supply_reg_notifier(%p): already registered", static_cast<void *>(nb));
		return -EEXIST;
	}
	return 0;
}

// Deterministic mode: the caller's task waits, under the scheduler, until
// no other task delivers a change, and withdraws the block before any task
// can start another.
namespace qe::host {
namespace {

bool unregister_when_quiet(struct notifier_block *nb)
{
	sched::Ctx ctx;
	sched::Task *self = ctx.self();
	if (!delivering(self)) {
		g_unreg_waiters.push_back(self);
		ctx.block_until(sched::Wait::kMutex, []() QE_REQUIRES(sched::g_lock) { return g_delivering.empty(); });
		std::erase(g_unreg_waiters, self);
	}
	return g_subscribers.remove(nb);
}

} // namespace
} // namespace qe::host

extern "C" void power_supply_unreg_notifier(struct notifier_block *nb) noexcept
{
	const bool removed = sched::free_running() ? g_subscribers.remove(nb) : unregister_when_quiet(nb);
	if (!removed)
		report_misuse("power_supply_unreg_notifier(%p): not registered", static_cast<void *>(nb));
}

extern "C" const char *qe_psy_name(const struct power_supply *psy) noexcept
{
	if (internal::alone()) {
		internal::AloneLock guard(g_psy_mutex);
		if (g_supplies.live().recently_seen(psy))
			return psy->name.c_str();
	}
	return name_checked(psy);
}
