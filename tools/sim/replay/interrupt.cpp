// SPDX-License-Identifier: GPL-2.0-only
// Stopping a run from outside (see interrupt.h).  The handler stores the
// signal number in a lock-free atomic, which is all it does.
// wait_readable() blocks the signals, looks at the flag, and waits in
// ppoll() with them unblocked, so a signal arriving between the look and
// the wait still ends the wait.
#include <sim/replay/interrupt.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>

namespace qe::sim {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Which of kSignals were ignored when the program started; set once, by
// the first install, before any handler runs.
bool g_ignored[std::size(kSignals)];
bool g_installed = false;

extern "C" void on_interrupt(int sig)
{
	int none = 0;
	g_signal.compare_exchange_strong(none, sig, std::memory_order_relaxed);
}

void set_handler(int sig, void (*handler)(int))
{
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no SA_RESTART: a blocked read returns EINTR
	sigaction(sig, &sa, nullptr);
}

} // namespace

void install_interrupt_handlers()
{
	if (!g_installed) {
		for (std::size_t i = 0; i < std::size(kSignals); ++i) {
			struct sigaction old = {};
			sigaction(kSignals[i], nullptr, &old);
			g_ignored[i] = old.sa_handler == SIG_IGN;
		}
		g_installed = true;
	}
	for (std::size_t i = 0; i < std::size(kSignals); ++i)
		if (!g_ignored[i])
			set_handler(kSignals[i], on_interrupt);
}

void reset_interrupt_handlers()
{
	for (std::size_t i = 0; i < std::size(kSignals); ++i)
		set_handler(kSignals[i], g_installed && g_ignored[i] ? SIG_IGN : SIG_DFL);
	g_signal.store(0, std::memory_order_relaxed);
}

void add_interrupt_signals(sigset_t *set)
{
	for (std::size_t i = 0; i < std::size(kSignals); ++i)
		if (!g_ignored[i])
			sigaddset(set, kSignals[i]);
}

int interrupt_signal()
{
	return g_signal.load(std::memory_order_relaxed);
}

bool wait_readable(int fd, TimeNs tick_ns, const std::function<void()> &tick)
{
	sigset_t signals, old;
	sigemptyset(&signals);
	add_interrupt_signals(&signals);
	pthread_sigmask(SIG_BLOCK, &signals, &old);
	const bool ticking = tick && tick_ns > 0;
	const timespec period = {.tv_sec = static_cast<time_t>(tick_ns / kSecond),
				 .tv_nsec = static_cast<long>(tick_ns % kSecond)};
	bool ready = false;
	while (!interrupted()) {
		pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
		const int n = ppoll(&p, 1, ticking ? &period : nullptr, &old);
		if (n > 0 || (n < 0 && errno != EINTR)) {
			ready = true; // read() tells what it is
			break;
		}
		if (n == 0 && ticking)
			tick();
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return ready;
}

const char *interrupt_signal_name()
{
	switch (interrupt_signal()) {
	case SIGTERM:
		return "SIGTERM";
	case SIGHUP:
		return "SIGHUP";
	default:
		return "SIGINT";
	}
}

int interrupted_status()
{
	return 128 + (interrupted() ? interrupt_signal() : SIGINT);
}

} // namespace qe::sim
