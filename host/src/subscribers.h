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
			++waiters_;
			while (entry->in_flight != 0)
				mutex_.wait(done_);
			--waiters_;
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
		// few, as they are (a delivery allocates nothing then), only as many
		// made and destroyed as there are.
		constexpr std::size_t kFew = 8;
		using Held = std::shared_ptr<Entry>;
		alignas(Held) unsigned char few[kFew * sizeof(Held)];
		std::vector<Held> many;
		Held *first = reinterpret_cast<Held *>(few);
		std::size_t count = 0;
		struct Release {
			Held *first;
			std::size_t count;
			bool in_place;
			~Release()
			{
				if (in_place)
					std::destroy_n(first, count);
			}
		};
		{
			MutexLock guard(mutex_);
			if (entries_.size() > kFew) {
				many = entries_;
				first = many.data();
				count = many.size();
			} else {
				std::uninitialized_copy(entries_.begin(), entries_.end(), first);
				count = entries_.size();
			}
			// The first one's turn is now, and one on the list is not
			// withdrawn.
			if (count != 0)
				++first[0]->in_flight;
		}
		const Release release{first, count, many.empty()};
		++delivering_;
		for (const Held &entry : std::span(first, count)) {
			if (&entry != first) {
				MutexLock guard(mutex_);
				if (entry->withdrawn)
					continue;
				++entry->in_flight;
			}
			if constexpr (std::is_invocable_v<Call &, const Key &, Fn &>)
				call(entry->key, entry->fn);
			else
				call(entry->key);
			bool wake;
			{
				MutexLock guard(mutex_);
				--entry->in_flight;
				wake = waiters_ != 0;
			}
			if (wake)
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
	size_t waiters_ QE_GUARDED_BY(mutex_) = 0;			    // removals waiting on done_
	std::vector<std::shared_ptr<Entry>> entries_ QE_GUARDED_BY(mutex_); // in subscription order
	// Deliveries of this list running on the calling thread.
	static inline thread_local size_t delivering_ = 0;
};

} // namespace qe::host::internal
