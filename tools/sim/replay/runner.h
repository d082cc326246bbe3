/* SPDX-License-Identifier: GPL-2.0-only */
// Carries out steps on the host platform, one at a time, in deterministic
// mode: each call returns once every module thread sleeps.
#pragma once

#include <sim/replay/step.h>

#include <qe_host/power_supply.h>

#include <memory>
#include <string>
#include <vector>

namespace qe::host {
class LoadedModule;
}

namespace qe::sim {

class Runner {
public:
	// The platform session must be set up; puts the battery driver data and
	// the charger device in their start states.
	explicit Runner(std::string module_path);
	~Runner();
	Runner(const Runner &) = delete;
	Runner &operator=(const Runner &) = delete;

	// Throws InputError (with `file` and the step's line) for a step the
	// device refuses, such as load while loaded; std::runtime_error when the
	// module object cannot be mapped.
	void execute(const Step &step, const std::string &file);
	bool loaded() const { return module_ != nullptr; }
	// Unloads the module if it is loaded.
	void finish();

private:
	void move_clock(TimeNs t);
	void load(LoadFail fail);
	void apply_props(const Step &step);

	std::string module_path_;
	std::unique_ptr<host::LoadedModule> module_;
	bool charger_exists_ = true;
	std::vector<host::PsyValue> values_; // a step's properties, kept for the next
};

} // namespace qe::sim
