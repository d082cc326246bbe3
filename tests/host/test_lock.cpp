// SPDX-License-Identifier: GPL-2.0-only
// The services' mutex while the process has one thread: held by a mark
// alone, and still excluding a thread started while the mark stands.
#include "../../host/src/lock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/single_threaded.h>
#include <thread>

namespace qe::host::testing {
namespace {

// The second thread starts while the first holds the mutex by its mark: it
// may hold the mutex only once the first lets go, here inside a wait, which
// makes the mark the real lock first.  A second thread let in early reads
// the value before the first is done with it (and the thread sanitizer
// reports the race).
TEST(HostMutex, ThreadStartedWhileTheMarkStandsWaitsForIt)
{
	if (!__libc_single_threaded)
		GTEST_SKIP() << "a thread ran in this process before the test";
	internal::Mutex mutex;
	std::condition_variable cv;
	int value = 0;
	int seen = -1;
	bool second_done = false;

	mutex.lock();
	value = 1;
	std::thread second([&] {
		mutex.lock();
		seen = value;
		value = 3;
		second_done = true;
		mutex.unlock();
		cv.notify_one();
	});
	value = 2;
	while (!second_done)
		mutex.wait(cv);
	EXPECT_EQ(seen, 2);
	EXPECT_EQ(value, 3);
	mutex.unlock();
	second.join();
}

} // namespace
} // namespace qe::host::testing
