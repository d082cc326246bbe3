/* SPDX-License-Identifier: GPL-2.0-only */
// Objects a host service hands to the module as bare handles (supplies,
// charger devices, event records): owned here, and a handle is only ever
// looked up among the live objects before it is followed, so a stale or
// foreign one is caught instead of used.
//
// No lock of its own: the owning service keeps it under the service's lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

namespace qe::host::internal {

template <typename T> class LiveObjects {
public:
	LiveObjects() = default;
	~LiveObjects() { clear(); }
	LiveObjects(const LiveObjects &) = delete;
	LiveObjects &operator=(const LiveObjects &) = delete;

	T *add(std::unique_ptr<T> object)
	{
		T *raw = object.release();
		objects_.insert(raw);
		return raw;
	}

	bool contains(const T *object) const { return recently_seen(object) || contains_hashed(object); }

	// True when object is among the handles found live last (so live):
	// false says nothing.  Relies on every handle here being live: only
	// contains_hashed() puts one here, after finding it live, and destroy()
	// and clear() drop it before it is freed.  One kept past that would be
	// taken for live and followed after it is freed.  All of them are
	// compared at once, with no branch on which one holds it: the module
	// follows a few handles in turn.
	bool recently_seen(const T *object) const
	{
		const auto key = reinterpret_cast<std::uintptr_t>(object);
		std::uintptr_t nearest = key ^ reinterpret_cast<std::uintptr_t>(recent_[0]);
		for (std::size_t i = 1; i < kRecent; ++i)
			nearest = std::min(nearest, key ^ reinterpret_cast<std::uintptr_t>(recent_[i]));
		return object && nearest == 0;
	}

	// Frees a live object; anything else is left alone.
	void destroy(const T *object)
	{
		if (objects_.erase(object) == 0)
			return;
		for (const T *&recent : recent_)
			if (recent == object)
				recent = nullptr;
		delete object;
	}

	size_t size() const { return objects_.size(); }

	// Every live object, in no particular order.
	auto begin() const { return objects_.begin(); }
	auto end() const { return objects_.end(); }

	// Frees every object.
	void clear()
	{
		for (const T *object : objects_)
			delete object;
		objects_.clear();
		recent_ = {};
	}

private:
	// Out of line, so that a check the recent handles answer saves no
	// registers for the hash.
	[[gnu::noinline]] bool contains_hashed(const T *object) const
	{
		if (!object || objects_.count(object) == 0)
			return false;
		recent_[next_recent_] = object;
		next_recent_ = (next_recent_ + 1) % kRecent;
		return true;
	}

	std::unordered_set<const T *> objects_;
	// The handles found live last (the module follows the same few on every
	// change): compared before hashing, replaced in turn; each one live,
	// dropped here before it is freed (recently_seen()).
	static constexpr std::size_t kRecent = 4;
	mutable std::array<const T *, kRecent> recent_{};
	mutable std::size_t next_recent_ = 0;
};

} // namespace qe::host::internal
