// SPDX-License-Identifier: GPL-2.0-only
// Host event-reporting service: records made by cdev_tevent_alloc(), filled,
// written to the subscribers as copies, freed by cdev_tevent_destroy().
//
// A handle is only ever looked up in the set of live records, never followed
// before that, so a stale or foreign handle is reported instead of being
// used.  Subscribers are called on the writing thread with no lock of this
// file held; tevent_unsubscribe() waits until no delivery to that
// subscriber runs on another thread.
#include <qe_host/event_service.h>
#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include <platform/kernel.h>

#include "internal.h"
#include "live_objects.h"
#include "lock.h"
#include "subscribers.h"

#include <memory>

namespace qe::host {
namespace {

// Guards the tables below and every record's contents.
internal::Mutex g_tevent_mutex;

} // namespace
} // namespace qe::host

struct tevent {
	s32 code;
	std::vector<qe::host::TeventField> fields QE_GUARDED_BY(qe::host::g_tevent_mutex);
};

namespace qe::host {
namespace {

internal::LiveObjects<tevent> g_live QE_GUARDED_BY(g_tevent_mutex);
int g_next_id QE_GUARDED_BY(g_tevent_mutex) = 1;

// Subscribers by id, with a lock of their own.
internal::SubscriberList<int, TeventSubscriberFn> g_subscribers;

// Reports and yields false unless ev is a live record.
bool check_live(const tevent *ev, const char *op) QE_REQUIRES(g_tevent_mutex)
{
	if (!ev) {
		report_misuse("%s: null handle", op);
		return false;
	}
	if (!g_live.contains(ev)) {
		report_misuse("%s(%p): not a live record (destroyed, or never allocated)", op,
			      static_cast<const void *>(ev));
		return false;
	}
	return true;
}

int add_field(tevent *ev, const char *op, const char *key, std::variant<s64, std::string> value)
{
	internal::MutexLock guard(g_tevent_mutex);
	if (!check_live(ev, op))
		return -EINVAL;
	if (!key) {
		report_misuse("%s: null key", op);
		return -EINVAL;
	}
	ev->fields.push_back({key, std::move(value)});
	return 0;
}

} // namespace

int tevent_subscribe(TeventSubscriberFn fn)
{
	int id;
	{
		internal::MutexLock guard(g_tevent_mutex);
		id = g_next_id++;
	}
	g_subscribers.add(id, std::move(fn));
	return id;
}

// Unknown ids (dropped by a reset) are ignored.
void tevent_unsubscribe(int id)
{
	g_subscribers.remove(id);
}

size_t tevent_live_records()
{
	internal::MutexLock guard(g_tevent_mutex);
	return g_live.size();
}

namespace internal {

// Records still live were leaks, seen by leaks() before; freed here.
void tevent_reset(const Options &)
{
	MutexLock guard(g_tevent_mutex);
	g_live.clear();
	g_subscribers.clear();
}

} // namespace internal

} // namespace qe::host

using namespace qe::host;

extern "C" struct tevent *cdev_tevent_alloc(s32 code) noexcept
{
	qe::host::internal::sched_point();
	if (internal::fault_hit(FaultPoint::kTeventAlloc))
		return nullptr;
	internal::MutexLock guard(g_tevent_mutex);
	auto ev = std::unique_ptr<tevent>(new tevent{code, {}});
	ev->fields.reserve(8); // the module's records have up to five fields
	return g_live.add(std::move(ev));
}

extern "C" int cdev_tevent_add_str(struct tevent *ev, const char *key, const char *value) noexcept
{
	qe::host::internal::sched_point();
	if (!value) {
		report_misuse("cdev_tevent_add_str: null value");
		return -EINVAL;
	}
	return add_field(ev, "cdev_tevent_add_str", key, std::string(value));
}

extern "C" int cdev_tevent_add_int(struct tevent *ev, const char *key, s64 value) noexcept
{
	qe::host::internal::sched_point();
	return add_field(ev, "cdev_tevent_add_int", key, value);
}

// The record goes out with the clock's time at the write; each subscriber
// sees the same copy, never the live record.
extern "C" int cdev_tevent_write(struct tevent *ev) noexcept
{
	internal::preemption_point(PreemptPoint::kTeventWrite);

	TeventRecord record;
	{
		internal::MutexLock guard(g_tevent_mutex);
		if (!check_live(ev, "cdev_tevent_write"))
			return -EINVAL;
		record = TeventRecord{ktime_get(), ev->code, ev->fields};
	}
	g_subscribers.deliver([&record](int, const TeventSubscriberFn &fn) { fn(record); });
	return 0;
}

extern "C" void cdev_tevent_destroy(struct tevent *ev) noexcept
{
	internal::MutexLock guard(g_tevent_mutex);
	if (!check_live(ev, "cdev_tevent_destroy"))
		return;
	g_live.destroy(ev);
}
