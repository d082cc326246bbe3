/* SPDX-License-Identifier: GPL-2.0-only */
// Subscriber list of a host service that calls back into its subscribers.
//
// Callbacks run with no lock of the list held (they may call back into the
// service and sleep), and deliveries on different threads run at the same
// time.  Removing a subscriber waits until no delivery to it
// is running on another thread, as the kernel's notifier chains do, so a
// callback never runs after its subscriber was removed; from inside a
// delivery on the same thread it does not wait (that would be waiting for
// oneself), so a subscriber may remove itself.
#pragma once

#include "lock.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace qe::host::internal {

// What a subscriber carries besides its key, when it carries nothing.
struct NoCallback {};

// Key identifies a subscriber; Fn is what it is called with.  Subscribers
// whose key is the callback (a notifier block) use NoCallback.
template <typename Key, typename Fn = NoCallback> class SubscriberList {
public:
	bool contains(const Key &key) const
	{
		MutexLock guard(mutex_);
		return find(key) != entries_.end();
	}

	// False (and nothing added) when key is already subscribed.
	bool add(Key key, Fn fn = {})
	{
		MutexLock guard(mutex_);
		if (find(key) != entries_.end())
			return false;
		entries_.push_back(std::make_shared<Entry>(Entry{std::move(key), std::move(fn)}));
		return true;
	}

	// False when key is not subscribed.
	bool remove(const Key &key)
	{
		MutexLock guard(mutex_);
		auto it = find(key);
		if (it == entries_.end())
			return false;
		std::shared_ptr<Entry> entry = *it;
		entries_.erase(it);
		entry->withdrawn = true;
		if (delivering_ == 0) {
			while (entry->in_flight != 0)
				mutex_.wait(done_);
		}
		return true;
	}

	size_t size() const
	{
		MutexLock guard(mutex_);
		return entries_.size();
	}

	// call(key) or call(key, fn) for each subscriber present when the
	// delivery starts and not removed before its turn, in subscription order.
	template <typename Call> void deliver(Call &&call)
	{
		// The subscribers as the delivery starts: on the stack when they are
		// few, as they are (a delivery allocates nothing then).
		constexpr std::size_t kFew = 8;
		std::array<std::shared_ptr<Entry>, kFew> few;
		std::vector<std::shared_ptr<Entry>> many;
		std::size_t count;
		{
			MutexLock guard(mutex_);
			count = entries_.size();
			if (count <= kFew)
				std::copy(entries_.begin(), entries_.end(), few.begin());
			else
				many = entries_;
		}
		const std::shared_ptr<Entry> *const first = count <= kFew ? few.data() : many.data();
		++delivering_;
		for (const std::shared_ptr<Entry> &entry : std::span(first, count)) {
			{
				MutexLock guard(mutex_);
				if (entry->withdrawn)
					continue;
				++entry->in_flight;
			}
			if constexpr (std::is_invocable_v<Call &, const Key &, Fn &>)
				call(entry->key, entry->fn);
			else
				call(entry->key);
			{
				MutexLock guard(mutex_);
				--entry->in_flight;
			}
			done_.notify_all();
		}
		--delivering_;
	}

	void clear()
	{
		MutexLock guard(mutex_);
		entries_.clear();
	}

private:
	struct Entry {
		Key key;
		Fn fn;
		size_t in_flight = 0;	// deliveries running its callback now
		bool withdrawn = false; // removed: no new delivery starts
	};

	typename std::vector<std::shared_ptr<Entry>>::iterator find(const Key &key) QE_REQUIRES(mutex_)
	{
		return std::find_if(entries_.begin(), entries_.end(),
				    [&key](const std::shared_ptr<Entry> &e) { return e->key == key; });
	}
	typename std::vector<std::shared_ptr<Entry>>::const_iterator find(const Key &key) const QE_REQUIRES(mutex_)
	{
		return std::find_if(entries_.begin(), entries_.end(),
				    [&key](const std::shared_ptr<Entry> &e) { return e->key == key; });
	}

	// Guards entries_ and every entry's in_flight and withdrawn.
	mutable Mutex mutex_;
	std::condition_variable done_;					    // an in-flight count dropped
	std::vector<std::shared_ptr<Entry>> entries_ QE_GUARDED_BY(mutex_); // in subscription order
	// Deliveries of this list running on the calling thread.
	static inline thread_local size_t delivering_ = 0;
};

} // namespace qe::host::internal
