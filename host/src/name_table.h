/* SPDX-License-Identifier: GPL-2.0-only */
// Objects of a host class (power supplies, charger devices) by name: the one
// look-up for the names a test or the simulator gives and for those the
// module asks for, with the misuse reports that go with them.  The table
// owns its objects; one taken off the name table stays live (a handle the
// module holds stays checkable) until the class destroys it or the table
// is cleared.
//
// No lock of its own: the class that owns it keeps it under the class's lock.
#pragma once

#include <qe_host/platform.h>

#include "live_objects.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qe::host::internal {

template <typename T> class NameTable {
	using Entry = std::pair<const std::string, T *>;

public:
	// `noun` names an object in misuse reports ("no such supply").
	explicit NameTable(const char *noun) : noun_(noun) {}

	// The object of that name, or null.
	T *find(std::string_view name) const
	{
		const Entry *entry = find_entry(name);
		return entry ? entry->second : nullptr;
	}

	// As find(), for a call of `op` that must name an existing object: a
	// name of none is reported as misuse.
	T *find_existing(const char *op, std::string_view name) const
	{
		T *object = find(name);
		if (!object)
			report_misuse("%s(\"%.*s\"): no such %s", op, static_cast<int>(name.size()), name.data(),
				      noun_);
		return object;
	}

	// The module's look-up by a C string in a call of `op`: a null name is
	// reported as misuse, an unknown one yields null.
	T *find_c_name(const char *op, const char *name) const
	{
		if (!name) {
			report_misuse("%s(NULL)", op);
			return nullptr;
		}
		return find(name);
	}

	// A new object, live and under `name`, which must not be on the table.
	T *add(const std::string &name, std::unique_ptr<T> object)
	{
		T *raw = live_.add(std::move(object));
		objects_.emplace(name, raw);
		return raw;
	}

	// Takes the object of that name off the name table; it stays live.
	void unname(std::string_view name)
	{
		auto it = objects_.find(name);
		if (it == objects_.end())
			return;
		for (const Entry *&entry : recent_)
			if (entry == &*it)
				entry = nullptr;
		objects_.erase(it);
	}

	// Every live object, named or not; a handle is checked with
	// live().contains() before it is followed.
	const LiveObjects<T> &live() const { return live_; }
	// Frees a live object that is off the name table.
	void destroy(const T *object) { live_.destroy(object); }

	// Frees every object.
	void clear()
	{
		recent_ = {};
		objects_.clear();
		live_.clear();
	}

private:
	// The recent entries first, then the hash.
	const Entry *find_entry(std::string_view name) const
	{
		for (const Entry *entry : recent_)
			if (entry && entry->first == name)
				return entry;
		return find_hashed(name);
	}
	// The look-up past the recent entries, which it then leads.
	const Entry *find_hashed(std::string_view name) const
	{
		auto it = objects_.find(name);
		if (it == objects_.end())
			return nullptr;
		recent_[next_recent_] = &*it;
		next_recent_ = (next_recent_ + 1) % kRecent;
		return &*it;
	}
	// Hashed: a look-up is one hash of the name and, mostly, one compare,
	// however many objects there are.  Looked up by string_view as it is.
	struct Hash {
		using is_transparent = void;
		std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
	};

	const char *noun_;
	std::unordered_map<std::string, T *, Hash, std::equal_to<>> objects_;
	// The entries found last (the module asks for the same few names on
	// every change), compared by name before hashing and replaced in turn.
	// Relies on an entry's address holding until the entry is erased (a
	// node of the map is never moved) and on every erasure dropping it here
	// first (unname(), clear()): an entry kept past its erasure would be
	// read after it is freed, and would answer for a name that is gone.
	// Kept under the owner's lock, as the rest.
	static constexpr std::size_t kRecent = 4;
	mutable std::array<const Entry *, kRecent> recent_{};
	mutable std::size_t next_recent_ = 0;
	LiveObjects<T> live_;
};

} // namespace qe::host::internal
