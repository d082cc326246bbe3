/* SPDX-License-Identifier: GPL-2.0-only */
// Objects a host service hands to the module as bare handles (supplies,
// charger devices, event records): owned here, and a handle is only ever
// looked up among the live objects before it is followed, so a stale or
// foreign one is caught instead of used.
//
// No lock of its own: the owning service keeps it under the service's lock.
#pragma once

#include <array>
#include <cstddef>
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

	bool contains(const T *object) const
	{
		for (const T *recent : recent_)
			if (recent && recent == object)
				return true;
		if (objects_.count(object) == 0)
			return false;
		recent_[next_recent_] = object;
		next_recent_ = (next_recent_ + 1) % kRecent;
		return true;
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
	std::unordered_set<const T *> objects_;
	// The handles found live last (the module follows the same few on every
	// change): compared before hashing, replaced in turn; each one live,
	// dropped here when it is freed.
	static constexpr std::size_t kRecent = 4;
	mutable std::array<const T *, kRecent> recent_{};
	mutable std::size_t next_recent_ = 0;
};

} // namespace qe::host::internal
