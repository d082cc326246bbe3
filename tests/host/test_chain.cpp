// SPDX-License-Identifier: GPL-2.0-only
// The host charger-event chain: order, results, payload, refusals, misuse.
#include <platform/charger_events.h>
#include <platform/kernel.h>
#include <qe_host/chain.h>
#include <qe_host/fault.h>

#include "platform_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qe::host::chain_notify;
using qe::host::chain_subscriber_count;
using qe::host::fail_next;
using qe::host::FaultPoint;

// A subscriber that records each call and answers with a fixed result.
struct Recorder {
	// Must stay the first member: call() turns the block's address back into a Recorder, which
	// holds only at offset 0.
	notifier_block nb{};
	const char *name;
	int answer;
	// Not owned. The recorders of a test share one list, so the order of calls across subscribers
	// can be read from it.
	std::vector<std::string> *calls;
	const dfs_chain_msg *seen_payload = nullptr;

	Recorder(const char *name_, int answer_, std::vector<std::string> *calls_, int priority = 0)
	    : name(name_), answer(answer_), calls(calls_)
	{
		nb.notifier_call = &Recorder::call;
		nb.priority = priority;
	}

	// Static, so that its address fits notifier_call; the Recorder is recovered from nb. An entry
	// joins name and event, so "urgent" called with event 7 adds "urgent:7".
	static int call(notifier_block *nb, unsigned long event, void *data)
	{
		auto *self = reinterpret_cast<Recorder *>(nb); // nb is the first member
		self->calls->push_back(std::string(self->name) + ":" + std::to_string(event));
		self->seen_payload = static_cast<const dfs_chain_msg *>(data);
		return self->answer;
	}
};

class ChainTest : public qe::test::PlatformTest {};

TEST_F(ChainTest, CallsSubscribersInOrderAndYieldsTheLastResult)
{
	std::vector<std::string> calls;
	Recorder first("first", NOTIFY_OK, &calls);
	Recorder second("second", NOTIFY_DONE, &calls);
	Recorder urgent("urgent", NOTIFY_OK, &calls, 10);
	dfs_chain_msg msg{"sender", 0, 3, 0, 1};

	EXPECT_EQ(chain_notify(4, &msg), NOTIFY_DONE) << "no subscriber";
	ASSERT_EQ(register_qe_charger_dfs_notifier(&first.nb), 0);
	ASSERT_EQ(register_qe_charger_dfs_notifier(&second.nb), 0);
	ASSERT_EQ(register_qe_charger_dfs_notifier(&urgent.nb), 0);
	EXPECT_EQ(chain_subscriber_count(), 3u);

	// Only second answers NOTIFY_DONE here; urgent and first answer NOTIFY_OK, so this result can
	// have come from the last call alone.
	EXPECT_EQ(chain_notify(7, &msg), NOTIFY_DONE) << "the last callback's result";
	EXPECT_EQ(calls, (std::vector<std::string>{"urgent:7", "first:7", "second:7"}))
		<< "higher priority first, then registration order";
	EXPECT_EQ(second.seen_payload, &msg);

	// second saw &msg in the previous call, so finding null now proves that it was called again
	// and the payload overwritten.
	EXPECT_EQ(chain_notify(1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(second.seen_payload, nullptr) << "a null payload reaches the callback as null";

	// With urgent and second gone, first is the last subscriber and its NOTIFY_OK becomes the
	// result.
	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&urgent.nb), 0);
	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&second.nb), 0);
	calls.clear();
	EXPECT_EQ(chain_notify(2, &msg), NOTIFY_OK);
	EXPECT_EQ(calls, std::vector<std::string>{"first:2"});
	// The recorders live on this stack frame, so each is taken off the chain before the frame
	// ends.
	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&first.nb), 0);
	EXPECT_EQ(chain_subscriber_count(), 0u);
}

TEST_F(ChainTest, ANegativeErrnoStopsTheCallAsTheKernelsStopMaskDoes)
{
	std::vector<std::string> calls;
	Recorder refusing("refusing", -EINVAL, &calls);
	Recorder later("later", NOTIFY_OK, &calls);
	ASSERT_EQ(register_qe_charger_dfs_notifier(&refusing.nb), 0);
	ASSERT_EQ(register_qe_charger_dfs_notifier(&later.nb), 0);

	// In the kernel the stop mask is 0x8000. -EINVAL is -22, or 0xffffffea as 32 bits, which has
	// that bit set, so later is not called.
	EXPECT_EQ(chain_notify(5, nullptr), -EINVAL);
	EXPECT_EQ(calls, std::vector<std::string>{"refusing:5"});

	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&refusing.nb), 0);
	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&later.nb), 0);
}

TEST_F(ChainTest, RefusesInjectedFailuresAndMisuse)
{
	std::vector<std::string> calls;
	Recorder sub("sub", NOTIFY_OK, &calls);

	// A count of 1 fails just the next registration; the one after it, for the same block, goes
	// through.
	fail_next(FaultPoint::kChainRegister, 1);
	EXPECT_EQ(register_qe_charger_dfs_notifier(&sub.nb), -EINVAL) << "injected refusal";
	EXPECT_EQ(chain_subscriber_count(), 0u);
	EXPECT_EQ(chain_notify(1, nullptr), NOTIFY_DONE);
	EXPECT_TRUE(calls.empty()) << "a refused block is never called";

	ASSERT_EQ(register_qe_charger_dfs_notifier(&sub.nb), 0) << "the injection is used up";

	// Announced before the call that causes it. Reports are matched in order, so this one comes
	// ahead of "not registered".
	expect_misuse("already registered");
	EXPECT_EQ(register_qe_charger_dfs_notifier(&sub.nb), -EINVAL);
	EXPECT_EQ(chain_subscriber_count(), 1u);
	EXPECT_EQ(chain_notify(1, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls.size(), 1u) << "registered once, called once";

	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&sub.nb), 0);
	expect_misuse("not registered");
	EXPECT_EQ(unregister_qe_charger_dfs_notifier(&sub.nb), -ENOENT);
}

} // namespace
