/* SPDX-License-Identifier: GPL-2.0-only */
// What a host service hands its subscribers (log records, event records),
// collected for a test while the capture lives.  A service's capture names
// its subscribe and unsubscribe calls (LogCapture, log.h; TeventCapture,
// event_service.h).  Records may arrive on any thread.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace qe::host {

template <typename Record> class Capture {
public:
	using Subscribe = int (*)(std::function<void(const Record &)>);
	using Unsubscribe = void (*)(int);

	Capture(Subscribe subscribe, Unsubscribe unsubscribe)
	    : unsubscribe_(unsubscribe), id_(subscribe([this](const Record &record) {
		      std::lock_guard<std::mutex> guard(mutex_);
		      records_.push_back(record);
	      }))
	{
	}
	~Capture() { unsubscribe_(id_); }
	Capture(const Capture &) = delete;
	Capture &operator=(const Capture &) = delete;

	std::vector<Record> records() const
	{
		std::lock_guard<std::mutex> guard(mutex_);
		return records_;
	}

	void clear()
	{
		std::lock_guard<std::mutex> guard(mutex_);
		records_.clear();
	}

private:
	mutable std::mutex mutex_;
	std::vector<Record> records_;
	const Unsubscribe unsubscribe_;
	const int id_; // last: subscribed once the rest is ready
};

} // namespace qe::host
