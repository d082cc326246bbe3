// Ctrl-C (see interrupt.h).  The handler stores the signal number in
// a lock-free atomic, which is all it does.  wait_readable() blocks both
// signals, looks at the flag, and waits in ppoll() with them unblocked, so a
// signal arriving between the look and the wait still ends the wait.
#include <sim/program/interrupt.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>

namespace qe::sim {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
	set_handler(SIGINT, on_interrupt);
	set_handler(SIGTERM, on_interrupt);
}

void reset_interrupt_handlers()
{
	set_handler(SIGINT, SIG_DFL);
	set_handler(SIGTERM, SIG_DFL);
	g_signal.store(0, std::memory_order_relaxed);
}

int interrupt_signal()
{
	return g_signal.load(std::memory_order_relaxed);
}

bool wait_readable(int fd)
{
	sigset_t both, old;
	sigemptyset(&both);
	sigaddset(&both, SIGINT);
	sigaddset(&both, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &both, &old);
	bool ready = false;
	while (!interrupted()) {
		pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
		const int n = ppoll(&p, 1, nullptr, &old);
		if (n > 0 || (n < 0 && errno != EINTR)) {
			ready = true; // read() tells what it is
			break;
		}
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return ready;
}

const char *interrupt_signal_name()
{
	return interrupt_signal() == SIGTERM ? "SIGTERM" : "SIGINT";
}

} // namespace qe::sim
