// Host charger class: devices by name, each answering
// charger_dev_is_enabled() as told.  The class has no release, so a device
// object stays valid for the whole session, removed or not.
#include <qe_host/charger.h>
#include <qe_host/platform.h>

#include <platform/kernel.h>

#include "internal.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define ENODEV 19

struct charger_device {
	std::string name;
	qe::host::ChargerAnswer answer;
	bool removed = false; // off the name table; answers -ENODEV
};

namespace qe::host {
namespace {

// g_charger_mutex guards everything below it and every device's fields.
std::mutex g_charger_mutex;
std::map<std::string, charger_device *, std::less<>> g_by_name;
std::vector<std::unique_ptr<charger_device>> g_devices; // every device of the session

bool known(const charger_device *dev)
{
	for (const auto &d : g_devices)
		if (d.get() == dev)
			return true;
	return false;
}

} // namespace

void charger_set(std::string_view name, ChargerAnswer answer)
{
	std::lock_guard<std::mutex> guard(g_charger_mutex);
	auto it = g_by_name.find(name);
	if (it != g_by_name.end()) {
		it->second->answer = answer;
		return;
	}
	auto dev = std::make_unique<charger_device>();
	dev->name = std::string(name);
	dev->answer = answer;
	g_by_name.emplace(dev->name, dev.get());
	g_devices.push_back(std::move(dev));
}

void charger_remove(std::string_view name)
{
	std::lock_guard<std::mutex> guard(g_charger_mutex);
	auto it = g_by_name.find(name);
	if (it == g_by_name.end()) {
		report_misuse("charger_remove(\"%.*s\"): no such device", static_cast<int>(name.size()), name.data());
		return;
	}
	it->second->removed = true;
	g_by_name.erase(it);
}

namespace internal {

void charger_reset()
{
	std::lock_guard<std::mutex> guard(g_charger_mutex);
	g_by_name.clear();
	g_devices.clear();
}

} // namespace internal
} // namespace qe::host

using namespace qe::host;

extern "C" struct charger_device *get_charger_by_name(const char *name) noexcept
{
	if (!name) {
		report_misuse("get_charger_by_name(NULL)");
		return nullptr;
	}
	std::lock_guard<std::mutex> guard(g_charger_mutex);
	auto it = g_by_name.find(std::string_view(name));
	return it == g_by_name.end() ? nullptr : it->second;
}

// *en is filled only when the answer is 0.
extern "C" int charger_dev_is_enabled(struct charger_device *chg_dev, bool *en) noexcept
{
	std::lock_guard<std::mutex> guard(g_charger_mutex);
	if (!known(chg_dev)) {
		report_misuse("charger_dev_is_enabled(%p): not a charger device", static_cast<void *>(chg_dev));
		return -EINVAL;
	}
	if (!en) {
		report_misuse("charger_dev_is_enabled(\"%s\"): null result", chg_dev->name.c_str());
		return -EINVAL;
	}
	if (chg_dev->removed)
		return -ENODEV;
	switch (chg_dev->answer) {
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
