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

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <array>
#include <cstdint>
#include <cstring>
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
		if (T *object = find_asked(name))
			return object;
		return find_c_name_slow(name);
	}

	// The object asked for lately by this (non-null) C string, or null,
	// which says nothing: a call's common case, looked up no further.
	T *find_asked(const char *name) const
	{
		const Entry *asked = asked_[asked_slot(name)];
		return asked && same_c_string(asked->first, name) ? asked->second : nullptr;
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
		for (const Entry *&entry : asked_)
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
		asked_ = {};
		objects_.clear();
		live_.clear();
	}

private:
	// The names the module asks for are short: compared here without a
	// call into the C library, whose string functions cost more set-up than
	// a few bytes take.  Equal lengths of up to 16 bytes as two words (or
	// two halves) that overlap, each load within both strings.
	static bool same(const std::string &known, std::string_view name)
	{
		const std::size_t n = name.size();
		if (known.size() != n)
			return false;
		const char *a = known.data();
		const char *b = name.data();
		if (n >= 8 && n <= 16)
			return load<u64>(a) == load<u64>(b) && load<u64>(a + n - 8) == load<u64>(b + n - 8);
		if (n >= 4 && n < 8)
			return load<u32>(a) == load<u32>(b) && load<u32>(a + n - 4) == load<u32>(b + n - 4);
		return std::char_traits<char>::compare(a, b, n) == 0;
	}
	// The same for a C string and a name found by one, so holding no NUL:
	// strcmp() equality is then the names' equality.
	static bool same_c_string(const std::string &known, const char *name)
	{
		return std::strcmp(known.c_str(), name) == 0;
	}
	template <typename W> static W load(const char *p)
	{
		W w;
		std::memcpy(&w, p, sizeof w);
		return w;
	}
	const Entry *find_entry(std::string_view name) const
	{
		for (const Entry *entry : recent_)
			if (entry && same(entry->first, name))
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
	// find_c_name() past the names asked for lately, out of line: the
	// common call then saves no registers for it.
	[[gnu::noinline]] T *find_c_name_slow(const char *name) const
	{
		const Entry *entry = find_entry(name);
		if (!entry)
			return nullptr;
		asked_[asked_slot(name)] = entry;
		return entry->second;
	}
	// The slot of a name the module asks for, by its address (its names
	// are constants, asked for again and again): the low bits folded, so
	// that names laid out near each other mostly take different slots; two
	// that share one take turns, each found the slow way when it comes.
	static std::size_t asked_slot(const char *name)
	{
		const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(name);
		return (address ^ address >> 3) % kAsked;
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
	// every change): compared before hashing, replaced in turn.  An entry's
	// address holds until it is erased, which drops it here; kept under the
	// owner's lock, as the rest.
	static constexpr std::size_t kRecent = 4;
	mutable std::array<const Entry *, kRecent> recent_{};
	mutable std::size_t next_recent_ = 0;
	// The entries found lately for a C-string name, each in the slot of
	// the name's address; an entry here is compared in full before it is
	// taken (the address may hold another name by now).  Dropped when an
	// entry is erased.
	static constexpr std::size_t kAsked = 8;
	mutable std::array<const Entry *, kAsked> asked_{};
	LiveObjects<T> live_;
};

} // namespace qe::host::internal
