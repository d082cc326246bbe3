/* SPDX-License-Identifier: GPL-2.0-only */
// Host event-reporting service: records created by cdev_tevent_alloc(),
// filled, written to the subscribers, destroyed.
#pragma once

#include <platform/event_service.h>
#include <qe_host/capture.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace qe::host {

struct TeventField {
	std::string name;
	std::variant<s64, std::string> value;

	bool operator==(const TeventField &) const = default;
};

struct TeventRecord {
	ktime_t time_ns; // virtual clock at cdev_tevent_write()
	s32 code;
	std::vector<TeventField> fields; // in the order added

	bool operator==(const TeventRecord &) const = default;
};

using TeventSubscriberFn = std::function<void(const TeventRecord &)>;
int tevent_subscribe(TeventSubscriberFn fn);
void tevent_unsubscribe(int id);

// cdev_tevent_alloc() yields no handle with fail_next(FaultPoint::kTeventAlloc,
// n) (fault.h).
size_t tevent_live_records();

// {"time":<ns>,"code":<int>,"fields":{"<name>":<int or "text">,...}}, one
// line without its line end; fields in the order added (json::append_record()
// in the records' form, qe_host/record_json.h).
std::string tevent_to_json(const TeventRecord &record);

// Collects written records for a test while it lives.
class TeventCapture : public Capture<TeventRecord> {
public:
	TeventCapture() : Capture(tevent_subscribe, tevent_unsubscribe) {}
};

} // namespace qe::host
