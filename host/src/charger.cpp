// SPDX-License-Identifier: GPL-2.0-only
// Host charger class: devices by name, each answering
// charger_dev_is_enabled() as told.  The class has no release, so a device
// object stays valid for the whole session, removed or not.
#include <qe_host/charger.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"
#include "lock.h"
#include "name_table.h"

#include <memory>
#include <string>

namespace qe::host {
namespace {

// Guards the device table below and every device's fields.
internal::Mutex g_charger_mutex;

} // namespace
} // namespace qe::host

struct charger_device {
	std::string name;
	qe::host::ChargerAnswer answer QE_GUARDED_BY(qe::host::g_charger_mutex);
	bool removed QE_GUARDED_BY(qe::host::g_charger_mutex) = false; // off the name table; answers -ENODEV
};

namespace qe::host {
namespace {

// Every device of the session, removed or not.
internal::NameTable<charger_device> g_devices QE_GUARDED_BY(g_charger_mutex){"device"};

} // namespace

namespace internal {

// The class has no release: devices are freed here only.
void charger_reset(const Options &)
{
	MutexLock guard(g_charger_mutex);
	g_devices.clear();
}

} // namespace internal

void charger_set(std::string_view name, ChargerAnswer answer)
{
	internal::MutexLock guard(g_charger_mutex);
	if (charger_device *dev = g_devices.find(name)) {
		dev->answer = answer;
		return;
	}
	charger_device *dev = g_devices.add(std::string(name), std::make_unique<charger_device>());
	dev->name = std::string(name);
	dev->answer = answer;
}

void charger_remove(std::string_view name)
{
	internal::MutexLock guard(g_charger_mutex);
	charger_device *dev = g_devices.find_existing("charger_remove", name);
	if (!dev)
		return;
	dev->removed = true;
	g_devices.unname(name);
}

} // namespace qe::host

using namespace qe::host;

// Each call answers its common case first, as the supplies' calls do
// (power_supply.cpp): alone, a name or a device found lately; anything
// else the checked way, out of line.
namespace qe::host {
namespace {

[[gnu::noinline]] charger_device *get_by_name_checked(const char *name)
{
	internal::MutexLock guard(g_charger_mutex);
	return g_devices.find_c_name("get_charger_by_name", name);
}

int answer_of(const charger_device *dev, bool *en) QE_REQUIRES(g_charger_mutex)
{
	switch (dev->answer) {
	case ChargerAnswer::kEnabled:
		*en = true;
		return 0;
	case ChargerAnswer::kDisabled:
		*en = false;
		return 0;
	case ChargerAnswer::kFails:
		break;
	}
	return -EINVAL;
}

[[gnu::noinline]] int is_enabled_checked(struct charger_device *chg_dev, bool *en)
{
	internal::sched_point();
	internal::MutexLock guard(g_charger_mutex);
	if (!g_devices.live().contains(chg_dev)) {
		report_misuse("charger_dev_is_enabled(%p): not a charger device", static_cast<void *>(chg_dev));
		return -EINVAL;
	}
	if (!en) {
		report_misuse("charger_dev_is_enabled(\"%s\"): null result", chg_dev->name.c_str());
		return -EINVAL;
	}
	if (chg_dev->removed)
		return -ENODEV;
	return answer_of(chg_dev, en);
}

} // namespace
} // namespace qe::host

extern "C" struct charger_device *get_charger_by_name(const char *name) noexcept
{
	if (internal::alone() && name) {
		internal::AloneLock guard(g_charger_mutex);
		if (charger_device *dev = g_devices.find(name))
			return dev;
	}
	return get_by_name_checked(name);
}

// *en is filled only when the answer is 0.
extern "C" int charger_dev_is_enabled(struct charger_device *chg_dev, bool *en) noexcept
{
	if (internal::alone() && en) {
		internal::AloneLock guard(g_charger_mutex);
		if (g_devices.live().recently_seen(chg_dev) && !chg_dev->removed)
			return answer_of(chg_dev, en);
	}
	return is_enabled_checked(chg_dev, en);
}
