// SPDX-License-Identifier: GPL-2.0-only
// Fault points: pending failures that run down call by call at their own
// point only, the always-failing count, and the clearing of every point by
// the session's set-up and teardown.
#include "platform_fixture.h"

#include <platform/kernel.h>
#include <qe_host/fault.h>

namespace qe::host::testing {
namespace {

constexpr FaultPoint kPoints[] = {FaultPoint::kKmalloc, FaultPoint::kKthreadCreate, FaultPoint::kChainRegister,
				  FaultPoint::kPsyRegNotifier, FaultPoint::kTeventAlloc};

using FaultTest = qe::test::PlatformTest;

TEST_F(FaultTest, PendingFailuresRunDownAtTheirPointOnly)
{
	fail_next(FaultPoint::kKmalloc, 2);
	EXPECT_EQ(kmalloc(8, GFP_KERNEL), nullptr);
	EXPECT_EQ(fail_pending(FaultPoint::kKmalloc), 1u);
	for (FaultPoint other : kPoints) {
		if (other != FaultPoint::kKmalloc) {
			EXPECT_EQ(fail_pending(other), 0u) << static_cast<int>(other);
		}
	}

	fail_next(FaultPoint::kKmalloc, 0); // replaces the failure still pending
	void *block = kmalloc(8, GFP_KERNEL);
	EXPECT_NE(block, nullptr);
	kfree(block);
}

TEST_F(FaultTest, AlwaysFailsUntilCleared)
{
	fail_next(FaultPoint::kKmalloc, kFailAlways);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(kmalloc(8, GFP_KERNEL), nullptr);
	EXPECT_EQ(fail_pending(FaultPoint::kKmalloc), kFailAlways) << "an always-failing point does not run down";
	fail_next(FaultPoint::kKmalloc, 0);
	void *block = kmalloc(8, GFP_KERNEL);
	EXPECT_NE(block, nullptr);
	kfree(block);
}

TEST(FaultSession, TeardownAndSetUpClearEveryPoint)
{
	{
		Session session;
		for (FaultPoint point : kPoints)
			fail_next(point, 3);
	}
	for (FaultPoint point : kPoints)
		EXPECT_EQ(fail_pending(point), 0u) << "after teardown: " << static_cast<int>(point);

	for (FaultPoint point : kPoints)
		fail_next(point, kFailAlways);
	Session session;
	for (FaultPoint point : kPoints)
		EXPECT_EQ(fail_pending(point), 0u) << "after set-up: " << static_cast<int>(point);
}

} // namespace
} // namespace qe::host::testing
