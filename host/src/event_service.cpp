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
#include "subscribers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>

struct tevent {
	s32 code;
	std::vector<qe::host::TeventField> fields;
};

namespace qe::host {
namespace {

// g_tevent_mutex guards everything below it and every record's contents.
std::mutex g_tevent_mutex;
std::unordered_set<const tevent *> g_live;
int g_next_id = 1;
bool g_fail_alloc = false;

// Subscribers by id, with a lock of their own.
internal::SubscriberList<int, TeventSubscriberFn> g_subscribers;

// Reports and yields false unless ev is a live record.
bool check_live(const tevent *ev, const char *op)
{
	if (!ev) {
		report_misuse("%s: null handle", op);
		return false;
	}
	if (g_live.count(ev) == 0) {
		report_misuse("%s(%p): not a live record (destroyed, or never allocated)", op,
			      static_cast<const void *>(ev));
		return false;
	}
	return true;
}

int add_field(tevent *ev, const char *op, const char *key, std::variant<s64, std::string> value)
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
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
		std::lock_guard<std::mutex> guard(g_tevent_mutex);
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

void tevent_fail_alloc(bool on)
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
	g_fail_alloc = on;
}

size_t tevent_live_records()
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
	return g_live.size();
}

std::string tevent_to_json(const TeventRecord &record)
{
	// The fields object is put together from per-field dumps, since an
	// ordered_json object would keep only the last of two equal names.
	// Bytes that are not UTF-8 become U+FFFD instead of throwing.
	auto dump = [](const nlohmann::ordered_json &value) {
		return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
	};
	std::string text = "{\"time\":" + dump(record.time_ns) + ",\"code\":" + dump(record.code) + ",\"fields\":{";
	bool first = true;
	for (const TeventField &field : record.fields) {
		if (!first)
			text += ',';
		first = false;
		text += dump(field.name);
		text += ':';
		text += std::visit([&dump](const auto &v) { return dump(v); }, field.value);
	}
	text += "}}";
	return text;
}

namespace internal {

// Records still live were leaks, seen by leaks() before; freed here.
void tevent_reset()
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
	for (const tevent *ev : g_live)
		delete ev;
	g_live.clear();
	g_subscribers.clear();
	g_fail_alloc = false;
}

} // namespace internal

struct TeventCapture::State {
	mutable std::mutex mutex; // guards records
	std::vector<TeventRecord> records;
};

TeventCapture::TeventCapture() : state_(new State), id_(0)
{
	State *state = state_;
	id_ = tevent_subscribe([state](const TeventRecord &record) {
		std::lock_guard<std::mutex> guard(state->mutex);
		state->records.push_back(record);
	});
}

TeventCapture::~TeventCapture()
{
	tevent_unsubscribe(id_);
	delete state_;
}

std::vector<TeventRecord> TeventCapture::records() const
{
	std::lock_guard<std::mutex> guard(state_->mutex);
	return state_->records;
}

} // namespace qe::host

using namespace qe::host;

extern "C" struct tevent *cdev_tevent_alloc(s32 code) noexcept
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
	if (g_fail_alloc)
		return nullptr;
	tevent *ev = new tevent{code, {}};
	g_live.insert(ev);
	return ev;
}

extern "C" int cdev_tevent_add_str(struct tevent *ev, const char *key, const char *value) noexcept
{
	if (!value) {
		report_misuse("cdev_tevent_add_str: null value");
		return -EINVAL;
	}
	return add_field(ev, "cdev_tevent_add_str", key, std::string(value));
}

extern "C" int cdev_tevent_add_int(struct tevent *ev, const char *key, s64 value) noexcept
{
	return add_field(ev, "cdev_tevent_add_int", key, value);
}

// The record goes out with the clock's time at the write; each subscriber
// sees the same copy, never the live record.
extern "C" int cdev_tevent_write(struct tevent *ev) noexcept
{
	sched_preemption_point(PreemptPoint::kTeventWrite);

	TeventRecord record;
	{
		std::lock_guard<std::mutex> guard(g_tevent_mutex);
		if (!check_live(ev, "cdev_tevent_write"))
			return -EINVAL;
		record = TeventRecord{ktime_get(), ev->code, ev->fields};
	}
	g_subscribers.deliver([&record](int, const TeventSubscriberFn &fn) { fn(record); });
	return 0;
}

extern "C" void cdev_tevent_destroy(struct tevent *ev) noexcept
{
	std::lock_guard<std::mutex> guard(g_tevent_mutex);
	if (!check_live(ev, "cdev_tevent_destroy"))
		return;
	g_live.erase(ev);
	delete ev;
}
