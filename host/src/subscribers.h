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
#include <condition_variable>
#include <memory>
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
	SubscriberList() = default;
	~SubscriberList() { clear(); }
	SubscriberList(const SubscriberList &) = delete;
	SubscriberList &operator=(const SubscriberList &) = delete;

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
		entries_.reserve(entries_.size() + 1);
		entries_.push_back(new Entry{std::move(key), std::move(fn)});
		return true;
	}

	// False when key is not subscribed.
	bool remove(const Key &key)
	{
		Entry *entry;
		bool last;
		{
			MutexLock guard(mutex_);
			auto it = find(key);
			if (it == entries_.end())
				return false;
			entry = *it;
			entries_.erase(it);
			entry->withdrawn = true;
			if (delivering_ == 0) {
				++waiters_;
				while (entry->in_flight != 0)
					mutex_.wait(done_);
				--waiters_;
			}
			last = --entry->holds == 0;
		}
		if (last)
			delete entry;
		return true;
	}

	size_t size() const
	{
		MutexLock guard(mutex_);
		return entries_.size();
	}

	// call(key) or call(key, fn) for each subscriber present when the
	// delivery starts and not removed before its turn, in subscription
	// order.  The callbacks do not throw (they are the module's C
	// callbacks, or the host's own subscribers).
	template <typename Call> void deliver(Call &&call)
	{
		// The subscribers as the delivery starts, each held: on the stack
		// when they are few, as they are (a delivery allocates nothing
		// then).
		constexpr std::size_t kFew = 8;
		Entry *few[kFew];
		std::unique_ptr<Entry *[]> many;
		Entry **held = few;
		std::size_t count;
		{
			MutexLock guard(mutex_);
			count = entries_.size();
			if (count > kFew) {
				many.reset(new Entry *[count]);
				held = many.get();
			}
			for (std::size_t i = 0; i < count; ++i) {
				held[i] = entries_[i];
				++held[i]->holds;
			}
			// The first one's turn is now, and one on the list is not
			// withdrawn.
			if (count != 0)
				++held[0]->in_flight;
		}
		++delivering_;
		for (std::size_t i = 0; i < count; ++i) {
			Entry *entry = held[i];
			bool turn = true;
			if (i != 0) {
				MutexLock guard(mutex_);
				turn = !entry->withdrawn;
				if (turn)
					++entry->in_flight;
			}
			if (turn) {
				if constexpr (std::is_invocable_v<Call &, const Key &, Fn &>)
					call(entry->key, entry->fn);
				else
					call(entry->key);
			}
			bool wake, last;
			{
				MutexLock guard(mutex_);
				if (turn)
					--entry->in_flight;
				wake = turn && waiters_ != 0;
				last = --entry->holds == 0;
			}
			if (wake)
				done_.notify_all();
			if (last)
				delete entry;
		}
		--delivering_;
	}

	// Withdraws every subscriber at once (a delivery in progress elsewhere
	// keeps the ones it holds until it is done with them).
	void clear()
	{
		std::vector<Entry *> freed;
		{
			MutexLock guard(mutex_);
			for (Entry *entry : entries_) {
				entry->withdrawn = true;
				if (--entry->holds == 0)
					freed.push_back(entry);
			}
			entries_.clear();
		}
		for (Entry *entry : freed)
			delete entry;
	}

private:
	// A subscriber, held by the list while it is on it and by each
	// delivery that took it in its snapshot; freed by the last to let go.
	struct Entry {
		Key key;
		Fn fn;
		size_t holds = 1;	// the list's, and deliveries' that hold it
		size_t in_flight = 0;	// deliveries running its callback now
		bool withdrawn = false; // removed: no new delivery starts
	};

	typename std::vector<Entry *>::const_iterator find(const Key &key) const QE_REQUIRES(mutex_)
	{
		return std::find_if(entries_.begin(), entries_.end(), [&key](const Entry *e) { return e->key == key; });
	}

	// Guards entries_ and every entry's holds, in_flight and withdrawn.
	mutable Mutex mutex_;
	std::condition_variable done_;			     // an in-flight count dropped
	size_t waiters_ QE_GUARDED_BY(mutex_) = 0;	     // removals waiting on done_
	std::vector<Entry *> entries_ QE_GUARDED_BY(mutex_); // in subscription order
	// Deliveries of this list running on the calling thread.
	static inline thread_local size_t delivering_ = 0;
};

} // namespace qe::host::internal
