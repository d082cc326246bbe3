// Host power-supply class: supplies by name with a property table, counted
// references, driver data by name and change notifications.
//
// A supply object lives while it is registered under its name, is pinned by
// a delivery in progress, or has references not yet put; psy_remove() only
// takes it off the name table.  Notifier callbacks run on the thread that
// calls psy_changed(), with no lock of this file held (they call back into
// the class and may sleep); power_supply_unreg_notifier() waits until no
// delivery to that block is running on another thread, as the kernel's
// chain does, so a callback never runs after its block was withdrawn.
#include <qe_host/power_supply.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"
#include "subscribers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define ENODEV 19
#define EEXIST 17

struct power_supply {
	std::string name;
	std::map<int, int> props; // absent key: the read fails
	bool registered = true;   // still on the name table
	size_t refs = 0;          // from power_supply_get_by_name()
	size_t pins = 0;          // deliveries in progress
};

namespace qe::host {
namespace {

// g_psy_mutex guards everything below it, and every power_supply object's
// fields.
std::mutex g_psy_mutex;
std::map<std::string, power_supply *, std::less<>> g_by_name;
std::set<const power_supply *> g_objects; // every live object, named or not
std::map<std::string, void *, std::less<>> g_drvdata;

unsigned g_fail_next_reg = 0;

// Subscribed notifier blocks, with a lock of their own.
internal::SubscriberList<notifier_block *> g_subscribers;

bool known(const power_supply *psy)
{
	return g_objects.count(psy) != 0;
}

void release_if_unused(power_supply *psy)
{
	if (!psy->registered && psy->refs == 0 && psy->pins == 0) {
		g_objects.erase(psy);
		delete psy;
	}
}


} // namespace

void psy_set(std::string_view name, power_supply_property prop, std::optional<int> value)
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	auto it = g_by_name.find(name);
	power_supply *psy;
	if (it == g_by_name.end()) {
		psy = new power_supply;
		psy->name = std::string(name);
		g_objects.insert(psy);
		g_by_name.emplace(psy->name, psy);
	} else {
		psy = it->second;
	}
	if (value)
		psy->props[prop] = *value;
	else
		psy->props.erase(prop);
}

void psy_remove(std::string_view name)
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	auto it = g_by_name.find(name);
	if (it == g_by_name.end()) {
		report_misuse("psy_remove(\"%.*s\"): no such supply", static_cast<int>(name.size()), name.data());
		return;
	}
	power_supply *psy = it->second;
	g_by_name.erase(it);
	psy->registered = false;
	release_if_unused(psy);
}

bool psy_exists(std::string_view name)
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	return g_by_name.find(name) != g_by_name.end();
}

void psy_set_drvdata(std::string_view name, void *drvdata)
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	auto it = g_drvdata.find(name);
	if (it == g_drvdata.end())
		g_drvdata.emplace(std::string(name), drvdata);
	else
		it->second = drvdata;
}

void psy_changed(std::string_view name)
{
	power_supply *psy;
	{
		std::lock_guard<std::mutex> guard(g_psy_mutex);
		auto it = g_by_name.find(name);
		if (it == g_by_name.end()) {
			report_misuse("psy_changed(\"%.*s\"): no such supply", static_cast<int>(name.size()),
				      name.data());
			return;
		}
		psy = it->second;
		++psy->pins;
	}

	g_subscribers.deliver([psy](notifier_block *nb) { nb->notifier_call(nb, PSY_EVENT_PROP_CHANGED, psy); });

	std::lock_guard<std::mutex> guard(g_psy_mutex);
	--psy->pins;
	release_if_unused(psy);
}

size_t psy_subscriber_count()
{
	return g_subscribers.size();
}

size_t psy_references()
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	size_t total = 0;
	for (const power_supply *psy : g_objects)
		total += psy->refs;
	return total;
}

void psy_fail_next_reg_notifier(unsigned n)
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	g_fail_next_reg = n;
}

namespace internal {

// Objects with references never put are leaks (seen by leaks() before);
// they are freed here with the rest.
void psy_reset()
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	for (const power_supply *psy : g_objects)
		delete psy;
	g_objects.clear();
	g_by_name.clear();
	g_drvdata.clear();
	g_subscribers.clear();
	g_fail_next_reg = 0;
}

} // namespace internal
} // namespace qe::host

using namespace qe::host;

extern "C" struct power_supply *power_supply_get_by_name(const char *name) noexcept
{
	if (!name) {
		report_misuse("power_supply_get_by_name(NULL)");
		return nullptr;
	}
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	auto it = g_by_name.find(std::string_view(name));
	if (it == g_by_name.end())
		return nullptr;
	++it->second->refs;
	return it->second;
}

extern "C" void power_supply_put(struct power_supply *psy) noexcept
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_put(%p): not a supply", static_cast<void *>(psy));
		return;
	}
	if (psy->refs == 0) {
		report_misuse("power_supply_put(\"%s\"): no reference left to put", psy->name.c_str());
		return;
	}
	--psy->refs;
	release_if_unused(psy);
}

// -EINVAL for a property the supply does not have, -ENODEV once the supply
// was removed (the reference stays valid, its device is gone).
extern "C" int power_supply_get_property(struct power_supply *psy, enum power_supply_property psp,
					 union power_supply_propval *val) noexcept
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_get_property(%p, %d): not a supply", static_cast<void *>(psy),
			      static_cast<int>(psp));
		return -EINVAL;
	}
	if (!val) {
		report_misuse("power_supply_get_property(\"%s\", %d): null value", psy->name.c_str(),
			      static_cast<int>(psp));
		return -EINVAL;
	}
	if (!psy->registered)
		return -ENODEV;
	auto it = psy->props.find(psp);
	if (it == psy->props.end())
		return -EINVAL;
	val->intval = it->second;
	return 0;
}

extern "C" void *power_supply_get_drvdata(struct power_supply *psy) noexcept
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("power_supply_get_drvdata(%p): not a supply", static_cast<void *>(psy));
		return nullptr;
	}
	auto it = g_drvdata.find(psy->name);
	return it == g_drvdata.end() ? nullptr : it->second;
}

extern "C" int power_supply_reg_notifier(struct notifier_block *nb) noexcept
{
	if (!nb) {
		report_misuse("power_supply_reg_notifier(NULL)");
		return -EINVAL;
	}
	if (g_subscribers.contains(nb)) {
		report_misuse("power_supply_reg_notifier(%p): already registered", static_cast<void *>(nb));
		return -EEXIST;
	}
	{
		std::lock_guard<std::mutex> guard(g_psy_mutex);
		if (g_fail_next_reg > 0) {
			--g_fail_next_reg;
			return -EINVAL;
		}
	}
	if (!g_subscribers.add(nb)) {
		report_misuse("power_supply_reg_notifier(%p): already registered", static_cast<void *>(nb));
		return -EEXIST;
	}
	return 0;
}

extern "C" void power_supply_unreg_notifier(struct notifier_block *nb) noexcept
{
	if (!g_subscribers.remove(nb))
		report_misuse("power_supply_unreg_notifier(%p): not registered", static_cast<void *>(nb));
}

extern "C" const char *qe_psy_name(const struct power_supply *psy) noexcept
{
	std::lock_guard<std::mutex> guard(g_psy_mutex);
	if (!known(psy)) {
		report_misuse("qe_psy_name(%p): not a supply", static_cast<const void *>(psy));
		return "";
	}
	return psy->name.c_str();
}
