// Free-running threads calling the intake at once: no event is lost.
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "load_fixture.h"

namespace qe::test {
namespace {

class ConcurrencyTest : public LoadedTest {
protected:
	ConcurrencyTest() : LoadedTest(host::SchedMode::kFreeRunning) {}
};

TEST_F(ConcurrencyTest, EveryAcceptedEventIsDecidedByALaterPass)
{
	host::psy_set("primary_chg", POWER_SUPPLY_PROP_ONLINE, 0);
	std::mutex trace_mutex;
	std::vector<std::string> trace; // every log line, in the order logged
	const int sink = host::add_log_sink([&](const host::LogRecord &r) {
		std::lock_guard<std::mutex> guard(trace_mutex);
		trace.push_back(r.text);
	});
	load();

	constexpr int kThreads = 4;
	constexpr int kCalls = 60;
	constexpr unsigned long kEvents[] = {2, 7, 16, 17}; // none switched off within this run
	std::vector<std::vector<std::string>> accepted(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kCalls; i++) {
				const std::string sender = "t" + std::to_string(t) + "-" + std::to_string(i);
				dfs_chain_msg msg{};
				msg.sender = sender.c_str();
				const unsigned long event = kEvents[(t + i) % 4];
				if (host::chain_notify(event, &msg) == 1)
					accepted[t].push_back(std::to_string(event) + "|" + sender);
			}
		});
	for (auto &th : threads)
		th.join();
	unload(); // the last pass decides whatever is still pending
	host::remove_log_sink(sink);

	// Where each receipt was logged, and where each event was decided.
	std::map<std::string, size_t> receipt_at;
	std::map<unsigned long, size_t> last_decision_at;
	for (size_t i = 0; i < trace.size(); i++) {
		unsigned long event;
		char sender[32];
		if (std::sscanf(trace[i].c_str(), "Receive event:%lu from [%31[^]]].", &event, sender) == 2)
			receipt_at[std::to_string(event) + "|" + sender] = i;
		else if (std::sscanf(trace[i].c_str(), " evt:%lu Start.", &event) == 1)
			last_decision_at[event] = i;
	}
	size_t checked = 0;
	for (const auto &per_thread : accepted)
		for (const std::string &key : per_thread) {
			const unsigned long event = std::stoul(key.substr(0, key.find('|')));
			ASSERT_TRUE(receipt_at.count(key)) << key;
			ASSERT_TRUE(last_decision_at.count(event)) << "event " << event << " never decided";
			EXPECT_GT(last_decision_at[event], receipt_at[key])
				<< key << " accepted but never decided after";
			checked++;
		}
	EXPECT_EQ(checked, size_t{kThreads * kCalls}) << "every call was accepted";
}

} // namespace
} // namespace qe::test
