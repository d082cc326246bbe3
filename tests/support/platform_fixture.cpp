// SPDX-License-Identifier: GPL-2.0-only
// The fixture base's end-of-test check (see platform_fixture.h).
#include "platform_fixture.h"

namespace qe::test {

// Checks what the platform still holds separately from the misuse reports, which are moved out
// first and then matched in order, one to one, against the announced parts.
void PlatformTest::TearDown()
{
	host::Leaks held = host::leaks();
	std::vector<std::string> seen = std::move(held.misuse);
	held.misuse.clear();
	EXPECT_TRUE(held.clean()) << held.describe();
	// A count mismatch ends the check here, since the loop indexes both lists by i.
	ASSERT_EQ(seen.size(), expected_misuse_.size()) << ::testing::PrintToString(seen);
	for (size_t i = 0; i < seen.size(); ++i)
		EXPECT_NE(seen[i].find(expected_misuse_[i]), std::string::npos)
			<< "misuse " << i << ": \"" << seen[i] << "\" lacks \"" << expected_misuse_[i] << "\"";
}

} // namespace qe::test
