// SPDX-License-Identifier: GPL-2.0-only
// The module object's metadata, read back as modinfo would.
#include <qe_host/loader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Pins the built module's metadata tags as one exact set, and the exception type for a path that
// yields none.
TEST(ModInfo, DeclaresNameDescriptionLicenceAndDependencies)
{
	// Order is free, but an extra, absent or repeated tag fails the match.
	EXPECT_THAT(qe::host::read_modinfo(qe::host::default_module_path()),
		    UnorderedElementsAre(Pair("name", "qe_smart_chg"), Pair("description", "QE SMART CHARGE Driver"),
					 Pair("license", "GPL"), Pair("softdep", "pre: lc charger"),
					 Pair("depends", "kaev,charger_class")));
}

TEST(ModInfo, RefusesWhatIsNotAnElfObject)
{
	// This path exists but holds text, unlike the next.
	EXPECT_THROW(qe::host::read_modinfo("/proc/self/status"), std::runtime_error);
	EXPECT_THROW(qe::host::read_modinfo("/nonexistent/qe_smart_chg.so"), std::runtime_error);
}

} // namespace
