/* SPDX-License-Identifier: GPL-2.0-only */
// Fixture for tests that load the module object as the kernel's loader
// would, and drive it from outside: the charger side's event chain and the
// power-supply class.
#pragma once

#include <qe_host/battery.h>
#include <qe_host/chain.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/loader.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

#include <memory>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace qe::test {

class LoadedTest : public ModuleOutputTest {
protected:
	explicit LoadedTest(host::SchedMode mode = host::SchedMode::kDeterministic) : ModuleOutputTest(mode) {}

	void load()
	{
		module_ = std::make_unique<host::LoadedModule>();
		ASSERT_EQ(module_->init(), 0);
	}

	void unload() { module_.reset(); }

	void TearDown() override
	{
		unload();
		ModuleOutputTest::TearDown();
	}

	std::unique_ptr<host::LoadedModule> module_;
};

} // namespace qe::test
