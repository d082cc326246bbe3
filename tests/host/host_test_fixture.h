// Fixture for tests of the host platform's services: one platform session
// per test, checked at the end to hold nothing and to have seen exactly the
// misuse the test announced.
#pragma once

#include <qe_host/platform.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qe::host::testing {

class HostTest : public ::testing::Test {
protected:
	HostTest() = default;
	explicit HostTest(const Options &options) : session_(options) {}

	// The next misuse report must contain `part`; reports are matched in
	// the order announced.
	void expect_misuse(std::string part) { expected_misuse_.push_back(std::move(part)); }

	// Misuse reported so far.
	static size_t misuse_count() { return leaks().misuse.size(); }

	void TearDown() override
	{
		Leaks held = leaks();
		std::vector<std::string> seen = std::move(held.misuse);
		held.misuse.clear();
		EXPECT_TRUE(held.clean()) << held.describe();
		ASSERT_EQ(seen.size(), expected_misuse_.size()) << ::testing::PrintToString(seen);
		for (size_t i = 0; i < seen.size(); ++i)
			EXPECT_NE(seen[i].find(expected_misuse_[i]), std::string::npos)
				<< "misuse " << i << ": \"" << seen[i] << "\" lacks \"" << expected_misuse_[i] << "\"";
	}

private:
	Session session_;
	std::vector<std::string> expected_misuse_;
};

} // namespace qe::host::testing
