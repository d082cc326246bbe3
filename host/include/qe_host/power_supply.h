/* SPDX-License-Identifier: GPL-2.0-only */
// Host power-supply class: supplies registered by name with a property
// table, counted references, driver data and change notifications.
#pragma once

#include <platform/power_supply.h>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace qe::host {

// Creates the supply if it does not exist, then sets one property: a value,
// or std::nullopt for "not there" (its reads fail, like a property never set).
void psy_set(std::string_view name, power_supply_property prop, std::optional<int> value);
// One property's value, or std::nullopt for "not there".
struct PsyValue {
	power_supply_property prop;
	std::optional<int> value;
};
// As psy_set() for each of `values` in turn, under one lock: creates the
// supply (with no properties) even when `values` is empty.
void psy_set_many(std::string_view name, std::span<const PsyValue> values);
// The supply no longer exists for lookups; references already taken stay
// valid until put.  A later psy_set() creates it anew with no properties.
void psy_remove(std::string_view name);
bool psy_exists(std::string_view name);
// Driver data for the supply of that name; it belongs to the driver, not to
// the supply entry, so it survives psy_remove() and re-creation.
void psy_set_drvdata(std::string_view name, void *drvdata);
// As power_supply_changed(): every subscriber is called with
// PSY_EVENT_PROP_CHANGED and the supply, on the calling thread; returns when
// all were called.  The supply must exist.  In free-running mode, callers
// for different supplies deliver at the same time, and one for a supply
// whose change another thread is delivering waits for it to end first (each
// supply's change is its own work item in the kernel; see
// include/platform/power_supply.h).  A change asked for while another of the
// same supply already waits so is merged into it and returns at once: the
// waiting delivery reads the properties as they are when its turn comes.
void psy_changed(std::string_view name);
// power_supply_unreg_notifier() returns once no delivery to the block runs
// on another thread (free-running mode), or once no other task delivers a
// change at all (deterministic mode, where the caller's task blocks and the
// others run meanwhile); a caller that delivers a change itself waits for
// nothing.  So a callback never runs after its block was withdrawn, and a
// subscriber may withdraw itself from its callback.
// Free-running mode: blocks until `n` changes of the supply wait for the
// one being delivered, which is how a test sees that a change waits its turn.
void psy_await_waiting_changes(std::string_view name, size_t n);

// One read through power_supply_get_property(), as its caller got it.
struct PsyRead {
	std::string_view supply; // the supply's name
	power_supply_property prop;
	int result; // 0, or the read's error (-EINVAL: no such property, -ENODEV: removed)
	int value;  // the value read; 0 when the read failed
};
// Every read of a property from now on, told to `fn` on the reading thread
// right after the read, before the value reaches its caller, with no lock
// of the class held: a test sees in its own order what the module read and
// when.  Set it before the threads that read start; nullptr removes it, and
// so does a reset.
void psy_observe_reads(std::function<void(const PsyRead &)> fn);

size_t psy_subscriber_count();
// References taken with power_supply_get_by_name() and not yet put.
size_t psy_references();
// power_supply_reg_notifier() is refused (-EINVAL) with
// fail_next(FaultPoint::kPsyRegNotifier, n) (fault.h).

} // namespace qe::host
