// SPDX-License-Identifier: GPL-2.0-only
/*
 * qe-vm-run: the init process of the test VM.  Loads the module by name with
 * modprobe on the bare machine (its soft dependency and dependencies come
 * first), then the companion modules, carries out the plan (/plan, made on
 * the host from the scenarios by qe-smart-chg-kcheck), and reports on the
 * console, as "@@" lines, every kernel log record and event record of each
 * step.  Then the concurrent run
 * (qe_stress's threads around a load and an unload of the test module),
 * printed as qe_logtap's account, and under KCSAN more such runs with its
 * sampling aimed at them.  Then loads and unloads the production module many
 * times under traffic; where the kernel has them, suspend-to-idle and CPU
 * hotplug cycles under traffic, and each allocation of a load, and the first
 * of a notification and of a report pass, failed in turn.  Then checks that
 * nothing of the module remains, lets kmemleak scan, reports lockdep's state
 * and powers the machine off.
 *
 * Each step: write the step's commands to the companions' debugfs files,
 * load or unload the module, wait until the test world says it is idle (the
 * power-supply class has delivered every notification and the worker
 * sleeps), then collect.  The log is read from /dev/kmsg up to a marker
 * record of our own: writing it also completes a kernel record that lacks
 * its line end, which readers would otherwise not see yet.
 *
 * Static, libc only, single-threaded but for the traffic's child process;
 * every wait is bounded.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../companions/qe_stress_setup.h"

#define DEBUGFS "/sys/kernel/debug"
#define TRACEFS "/sys/kernel/tracing"
#define CTL DEBUGFS "/qe_test/"
/*
 * The production module and the companions are loaded as a phone loads
 * them, by name with modprobe from /lib/modules/<release> (made by depmod);
 * the test build (which shares the module's name) and the kCFI probes by
 * path from TESTDIR.
 */
#define MODPROBE "/sbin/modprobe"
#define TESTDIR "/lib/test/"
#define TEST_MODULE TESTDIR "qe_smart_chg_test.ko"
#define PROD_MODULE "qe_smart_chg"
#define MODULE_NAME "qe_smart_chg"
#define CFI_PROBE TESTDIR "qe_cfi_probe.ko"
#define CFI_CALL TESTDIR "qe_cfi_call.ko"
#define LOAD_LOOPS 100
/* Calls per caller thread of the concurrent run, and its idle points. */
#define STRESS_CALLS 2000
#define STRESS_IDLES 5
/*
 * Under KCSAN: more concurrent runs after the first, with the detector's
 * sampling aimed at them: a watchpoint every RACE_SKIP_WATCH accesses (the
 * default is 4000) while they run, the boot, the scenarios and the loops
 * keeping the configuration's defaults.  A race between two accesses that
 * meet only now and then (a counter the intake bumps and each pass reads)
 * was caught in about one of four such runs.  The kernel's command line
 * may set their number and KCSAN's parameters for them (qe_race_rounds=N,
 * qe_race_skip_watch=N, qe_race_udelay_task=US, qe_race_udelay_interrupt=US).
 */
#define KCSAN_PARAMS "/sys/module/kcsan/parameters/"
#define RACE_ROUNDS 16
#define RACE_SKIP_WATCH "400"
/* Allocation failures: at most this many points of one load, pass or notification. */
#define FAULT_POINTS_MAX 1000
/* The first allocations of a report pass and of a notification failed in turn. */
#define FAULT_FIRST 8
#define FAILSLAB DEBUGFS "/failslab/"
#define FAIL_PAGE_ALLOC DEBUGFS "/fail_page_alloc/"
/* Suspend-to-idle (the devices' stage of it) and CPU offline/online cycles. */
#define SUSPEND_CYCLES 3
#define HOTPLUG_CYCLES 20
#define CPU1_ONLINE "/sys/devices/system/cpu/cpu1/online"
/* The traffic: a supply change or plug every TRAFFIC_EVENTS events, a pause
 * of TRAFFIC_PAUSE_MS after each command (unpaced, its log would be most of
 * the run's). */
#define TRAFFIC_EVENTS 3
#define TRAFFIC_PAUSE_MS 2

static int kmsg_fd = -1;
static unsigned long marks;
static int failures;

static void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void out(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	fflush(stdout);
}

static void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void error(const char *fmt, ...)
{
	va_list ap;

	printf("@@error ");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
	failures++;
}

static void sleep_ms(long ms)
{
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };

	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

/* Writes text to a file in one write(); 0 or -errno. */
static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;
	int err = 0;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	if (n < 0)
		err = -errno;
	else if ((size_t)n != strlen(text))
		err = -EIO;
	close(fd);
	return err;
}

/* Reads a whole (small) file into buf; the length or -errno. */
static ssize_t read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t len = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	while (len + 1 < size && (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += n;
	buf[len] = '\0';
	n = n < 0 ? -errno : (ssize_t)len;
	close(fd);
	return n;
}

/*
 * Runs "modprobe NAME"; 0 when it exits 0, else -EIO (or the errno of
 * starting it), what it printed reported as an error.
 */
static int modprobe(const char *name)
{
	char text[4096], *argv[] = { "modprobe", (char *)name, NULL };
	size_t len = 0;
	int fds[2], status, err = 0;
	ssize_t n;
	pid_t pid;

	if (pipe2(fds, O_CLOEXEC))
		return -errno;
	pid = fork();
	if (pid < 0) {
		err = -errno;
		close(fds[0]);
		close(fds[1]);
		return err;
	}
	if (pid == 0) {
		dup2(fds[1], 1);
		dup2(fds[1], 2);
		execv(MODPROBE, argv);
		_exit(127);
	}
	close(fds[1]);
	while ((n = read(fds[0], text + len, sizeof(text) - 1 - len)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			len += (size_t)n;
	text[len] = '\0';
	close(fds[0]);
	if (waitpid(pid, &status, 0) < 0)
		return -errno;
	if (!WIFEXITED(status) || WEXITSTATUS(status)) {
		for (char *nl = strchr(text, '\n'); nl; nl = strchr(nl, '\n'))
			*nl = '|';
		error("%s %s: exit %d: %s", MODPROBE, name, WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
		err = -EIO;
	}
	return err;
}

/* A path is loaded as it is (finit_module); a name with modprobe, which
 * loads its soft dependencies and dependencies first. */
static int load_module(const char *ko)
{
	int fd, err = 0;

	if (!strchr(ko, '/'))
		return modprobe(ko);
	fd = open(ko, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	if (syscall(SYS_finit_module, fd, "", 0))
		err = -errno;
	close(fd);
	return err;
}

/* Never forced: a forced unload would switch lockdep off. */
static int unload_module(const char *name)
{
	return syscall(SYS_delete_module, name, O_NONBLOCK) ? -errno : 0;
}

/*
 * Reads /dev/kmsg up to a fresh marker, printing each kernel record as
 * "@@<tag> L TEXT" (the records of user space, our markers among them, are
 * skipped).
 */
static void collect_log(const char *tag)
{
	char mark[64], line[80], rec[8192];

	/* With its line end, so the marker record is complete at once. */
	snprintf(mark, sizeof(mark), "qe-vm-run mark %lu", ++marks);
	snprintf(line, sizeof(line), "%s\n", mark);
	if (write(kmsg_fd, line, strlen(line)) < 0) {
		error("writing the log marker: %s", strerror(errno));
		return;
	}
	for (;;) {
		ssize_t n = read(kmsg_fd, rec, sizeof(rec) - 1);
		char *semi, *text, *end;
		unsigned long prio;

		if (n < 0) {
			if (errno == EPIPE || errno == EINTR)
				continue; /* overwritten records: go on with the next */
			error("reading /dev/kmsg: %s", strerror(errno));
			return;
		}
		rec[n] = '\0';
		semi = strchr(rec, ';');
		if (!semi)
			continue;
		prio = strtoul(rec, NULL, 10);
		text = semi + 1;
		end = strchr(text, '\n');
		if (end)
			*end = '\0';
		if (prio >> 3) { /* user space */
			if (!strcmp(text, mark))
				return;
			continue;
		}
		out("@@%s %lu %s\n", tag, prio & 7, text);
	}
}

/* Prints the records the event service received, stamped with the time. */
static void collect_records(const char *time_ns)
{
	static char buf[1 << 20];
	char *line, *save;
	ssize_t n = read_file(CTL "records", buf, sizeof(buf));

	if (n < 0) {
		error("reading %srecords: %s", CTL, strerror((int)-n));
		return;
	}
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		if (line[0] != '{') {
			error("a record that is not a JSON object: %s", line);
			continue;
		}
		out("@@record {\"time\":%s,%s\n", time_ns, line + 1);
	}
}

/* Waits (bounded, by qe_world) until the module is idle; 0 when it is. */
static int wait_idle(void)
{
	char buf[256];
	ssize_t n = read_file(CTL "idle", buf, sizeof(buf));

	if (n < 0) {
		error("reading %sidle: %s", CTL, strerror((int)-n));
		return -1;
	}
	if (strcmp(buf, "idle\n")) {
		error("not idle: %s", strtok(buf, "\n") ? buf : "(empty)");
		return -1;
	}
	return 0;
}

/* A "reset" written to any file of a companion puts that whole companion in
 * its start state: one file each (qe_world's includes the clock and the
 * fault points). */
static void reset_world(void)
{
	static const char *const files[] = { "psy", "chain", "kaev" };

	for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		char path[128];
		int err;

		snprintf(path, sizeof(path), CTL "%s", files[i]);
		err = write_file(path, "reset");
		if (err)
			error("reset of %s: %s", path, strerror(-err));
	}
	/* Whatever the reset itself caused is not part of the scenario. */
	wait_idle();
	collect_log("kernel");
	collect_records("0");
}

/* Ends a step: wait until the module is idle, then report what it did;
 * 0 when it became idle. */
static int finish_step(const char *time_ns)
{
	int err = wait_idle();

	collect_log("log");
	collect_records(time_ns);
	return err;
}

static void run_plan(const char *path)
{
	FILE *plan = fopen(path, "r");
	char line[4096], time_ns[32] = "0";
	int in_step = 0, in_scenario = 0, skipping = 0;
	unsigned long lineno = 0;

	if (!plan) {
		error("cannot open the plan %s: %s", path, strerror(errno));
		return;
	}
	while (fgets(line, sizeof(line), plan)) {
		char *cmd, *rest, *nl = strchr(line, '\n');

		lineno++;
		if (!nl) {
			error("plan line %lu is too long", lineno);
			break;
		}
		*nl = '\0';
		if (!line[0] || line[0] == '#')
			continue;
		cmd = line;
		rest = strchr(line, ' ');
		if (rest)
			*rest++ = '\0';
		else
			rest = line + strlen(line);

		/*
		 * A step that never became idle ends its scenario: the rest of
		 * it is skipped (reported as missing), so one hang costs one
		 * bounded wait, not one per later step.
		 */
		if (skipping && strcmp(cmd, "scenario"))
			continue;
		if (!strcmp(cmd, "step") || !strcmp(cmd, "end")) {
			if (in_step && finish_step(time_ns)) {
				out("@@abandoned %s\n", "not idle");
				skipping = 1;
				in_scenario = 0;
				in_step = 0;
				continue;
			}
			in_step = 0;
		}
		if (!strcmp(cmd, "scenario")) {
			skipping = 0;
			in_scenario = 1;
			out("@@scenario %s\n", rest);
			reset_world();
		} else if (!strcmp(cmd, "step")) {
			unsigned long index;

			if (sscanf(rest, "%lu %31s", &index, time_ns) != 2) {
				error("plan line %lu: bad step", lineno);
				continue;
			}
			out("@@step %lu\n", index);
			in_step = 1;
		} else if (!strcmp(cmd, "write")) {
			char *file = rest, *text = strchr(rest, ' '), path[256];
			int err;

			if (!text) {
				error("plan line %lu: write without text", lineno);
				continue;
			}
			*text++ = '\0';
			snprintf(path, sizeof(path), CTL "%s", file);
			err = write_file(path, text);
			if (err)
				error("write '%s' to %s: %s", text, path, strerror(-err));
		} else if (!strcmp(cmd, "insmod")) {
			/* "insmod shipped": the production build, on the
			 * kernel's own clock. */
			const char *ko = strcmp(rest, "shipped") ? TEST_MODULE : PROD_MODULE;
			int err = load_module(ko);

			if (err)
				error("insmod %s: %s", ko, strerror(-err));
		} else if (!strcmp(cmd, "rmmod")) {
			int err = unload_module(MODULE_NAME);

			if (err)
				error("rmmod %s: %s", MODULE_NAME, strerror(-err));
		} else if (!strcmp(cmd, "end")) {
			out("@@end %s\n", rest);
			in_scenario = 0;
		} else {
			error("plan line %lu: unknown command '%s'", lineno, cmd);
		}
	}
	if (in_step)
		finish_step(time_ns);
	if (in_scenario)
		error("the plan ends inside a scenario");
	fclose(plan);
}

/*
 * Traffic while the load loop runs: a child process raises chain events
 * (accepted, disabled and bad numbers, with a sender and without) and
 * changes the battery, plugs the chargers in and out, until it is killed.
 * What its writes return is not its business (an event with no subscriber,
 * a change merged with the last): the loop's checks and the remains after
 * judge the module.
 */
static pid_t start_traffic(void)
{
	static const char *const plugs[] = {
		"change usb online=0",	       "change primary_chg online=0 status=3",
		"change usb online=1",	       "change primary_chg online=1 status=1",
		"change mtk-master-charger online=0", "change mtk-master-charger online=1",
	};
	static const char *const setup[] = { QE_STRESS_SETUP_LINES };
	pid_t pid;

	for (size_t i = 0; i < sizeof(setup) / sizeof(setup[0]); i++) {
		int err = write_file(CTL "psy", setup[i]);

		if (err)
			error("traffic set-up '%s': %s", setup[i], strerror(-err));
	}
	pid = fork();
	if (pid < 0)
		error("fork for the traffic: %s", strerror(errno));
	if (pid)
		return pid;
	for (unsigned long i = 0;; i++) {
		char cmd[128];

		snprintf(cmd, sizeof(cmd), i % 5 ? "event %lu sender=traffic%lu" : "event %lu", i % 20, i);
		write_file(CTL "chain", cmd);
		sleep_ms(TRAFFIC_PAUSE_MS);
		if (i % TRAFFIC_EVENTS)
			continue;
		if (i / TRAFFIC_EVENTS % 2) {
			snprintf(cmd, sizeof(cmd), "change battery temp=%lu capacity=%lu", 250 + i % 400, 50 + i % 51);
			write_file(CTL "psy", cmd);
		} else {
			write_file(CTL "psy", plugs[i / (2 * TRAFFIC_EVENTS) % (sizeof(plugs) / sizeof(plugs[0]))]);
		}
	}
}

static void stop_traffic(pid_t pid)
{
	int status;

	if (pid <= 0)
		return;
	kill(pid, SIGKILL);
	if (waitpid(pid, &status, 0) < 0)
		error("waiting for the traffic: %s", strerror(errno));
}

/*
 * The production module, loaded and unloaded again and again while supplies
 * are present, chargers are plugged in and out and events arrive.  Each
 * cycle's log is collected as it goes (the traffic's lines would overrun the
 * ring); the world is idle only once the traffic stopped.
 */
static void load_loop(void)
{
	pid_t traffic;
	int i, err, done = 0;

	reset_world();
	traffic = start_traffic();
	if (traffic < 0)
		return;
	for (i = 0; i < LOAD_LOOPS; i++) {
		err = load_module(PROD_MODULE);
		if (err) {
			error("load %d of %s under traffic: %s", i + 1, PROD_MODULE, strerror(-err));
			break;
		}
		err = unload_module(MODULE_NAME);
		if (err) {
			error("unload %d of %s under traffic: %s", i + 1, MODULE_NAME, strerror(-err));
			break;
		}
		collect_log("loop");
	}
	done = i == LOAD_LOOPS;
	stop_traffic(traffic);
	if (!wait_idle() && done)
		out("@@loop %d\n", LOAD_LOOPS);
	collect_log("loop");
	reset_world();
}

/* One command of the concurrent run; 0 or -errno (reported). */
static int stress_cmd(const char *cmd)
{
	int err = write_file(CTL "stress", cmd);

	if (err)
		error("stress command '%s': %s", cmd, strerror(-err));
	return err;
}

/* Prints the run's account as qe_logtap kept it: "@@stress-" lines. */
static void print_stress_log(void)
{
	static char buf[1 << 16];
	int fd = open(CTL "stress-log", O_RDONLY);
	ssize_t n;

	if (fd < 0) {
		error("opening %sstress-log: %s", CTL, strerror(errno));
		return;
	}
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		fwrite(buf, 1, (size_t)n, stdout);
	if (n < 0)
		error("reading %sstress-log: %s", CTL, strerror(errno));
	fflush(stdout);
	close(fd);
}

/*
 * The concurrent run (qe_stress): its threads call and change supplies
 * before the load, while the module reports, at an idle point and during
 * the unload.  Whatever fails, the run is ended; with account set its
 * account is printed and the host's checker tells whether it is whole.
 * Returns the run's length in seconds.
 */
static long stress_run(int account, int round)
{
	struct timespec t0, t1;
	char start[32];
	int loaded = 0, err, i;

	reset_world();
	clock_gettime(CLOCK_MONOTONIC, &t0);
	snprintf(start, sizeof(start), "start %d %d", STRESS_CALLS, STRESS_IDLES);
	if (stress_cmd(start))
		goto end;
	err = load_module(TEST_MODULE);
	if (err) {
		error("insmod %s during the concurrent run: %s", TEST_MODULE, strerror(-err));
		goto end;
	}
	loaded = 1;
	if (stress_cmd("loaded"))
		goto end;
	for (i = 0; i < STRESS_IDLES; i++) {
		if (stress_cmd("idle") || stress_cmd("resume"))
			goto end;
		if (account)
			out("@@concurrent idle point %d\n", i + 1);
		else
			out("@@race-round %d idle point %d\n", round, i + 1);
	}
	err = unload_module(MODULE_NAME);
	if (err) {
		error("rmmod %s during the concurrent run: %s", MODULE_NAME, strerror(-err));
		goto end;
	}
	loaded = 0;
	stress_cmd("unloaded");
end:
	stress_cmd("end");
	if (loaded) {
		err = unload_module(MODULE_NAME);
		if (err)
			error("rmmod %s after the concurrent run: %s", MODULE_NAME, strerror(-err));
	}
	clock_gettime(CLOCK_MONOTONIC, &t1);
	if (account)
		print_stress_log();
	return (long)(t1.tv_sec - t0.tv_sec);
}

static void run_stress(void)
{
	long secs;

	out("@@concurrent begin\n");
	secs = stress_run(1, 0);
	out("@@concurrent end %ld s\n", secs);
	/* The ring's copy of the run, for the clean check. */
	wait_idle();
	collect_log("kernel");
	reset_world();
}

/* Reads a parameter of KCSAN's into buf (its line end dropped); 0 or -errno. */
static int kcsan_param(const char *name, char *buf, size_t size)
{
	char path[128];
	ssize_t n;

	snprintf(path, sizeof(path), KCSAN_PARAMS "%s", name);
	n = read_file(path, buf, size);
	if (n < 0)
		return (int)n;
	buf[strcspn(buf, "\n")] = '\0';
	return 0;
}

static void set_kcsan_param(const char *name, const char *value)
{
	char path[128];
	int err;

	snprintf(path, sizeof(path), KCSAN_PARAMS "%s", name);
	err = write_file(path, value);
	if (err)
		error("setting %s to %s: %s", path, value, strerror(-err));
}

/*
 * Under KCSAN only: RACE_ROUNDS more concurrent runs with the sampling
 * aimed at them, the defaults put back after.  Their accounts are not
 * printed (the first run's is judged); what KCSAN reports is collected
 * after each.
 */
static void race_rounds(void)
{
	static const char *const names[] = { "skip_watch", "udelay_task", "udelay_interrupt" };
	static const char *const env[] = { "qe_race_skip_watch", "qe_race_udelay_task", "qe_race_udelay_interrupt" };
	const char *focused[] = { RACE_SKIP_WATCH, NULL, NULL };
	const char *rounds_text = getenv("qe_race_rounds");
	int rounds = rounds_text ? atoi(rounds_text) : RACE_ROUNDS, r;
	char saved[3][32], shown[256] = "";
	size_t i;

	if (access(KCSAN_PARAMS "skip_watch", W_OK))
		return;
	/* The kernel's unknown NAME=VALUE words are init's environment. */
	for (i = 0; i < 3; i++) {
		int err = kcsan_param(names[i], saved[i], sizeof(saved[i]));

		if (err) {
			error("reading KCSAN's %s: %s", names[i], strerror(-err));
			return;
		}
		if (getenv(env[i]))
			focused[i] = getenv(env[i]);
		if (focused[i])
			snprintf(shown + strlen(shown), sizeof(shown) - strlen(shown), " %s=%s (default %s)", names[i],
				 focused[i], saved[i]);
	}
	out("@@race-rounds %d%s\n", rounds, shown);
	for (i = 0; i < 3; i++)
		if (focused[i])
			set_kcsan_param(names[i], focused[i]);
	for (r = 0; r < rounds; r++) {
		long secs = stress_run(0, r + 1);

		wait_idle();
		collect_log("kernel");
		out("@@race-round %d %ld s\n", r + 1, secs);
	}
	for (i = 0; i < 3; i++)
		if (focused[i])
			set_kcsan_param(names[i], saved[i]);
	reset_world();
}

/*
 * Allocation failures, where the kernel injects them (/proc/PID/fail-nth
 * with failslab and fail_page_alloc): the n-th slab or page allocation of
 * a task fails, for every allocation of any size and kind.
 */
static int fault_setup(void)
{
	static const char *const settings[][2] = {
		{ FAILSLAB "ignore-gfp-wait", "N" },	    { FAILSLAB "verbose", "0" },
		{ FAIL_PAGE_ALLOC "ignore-gfp-wait", "N" }, { FAIL_PAGE_ALLOC "ignore-gfp-highmem", "N" },
		{ FAIL_PAGE_ALLOC "min-order", "0" },	    { FAIL_PAGE_ALLOC "verbose", "0" },
	};

	if (access("/proc/self/fail-nth", W_OK) || access(FAILSLAB, F_OK))
		return -1;
	for (size_t i = 0; i < sizeof(settings) / sizeof(settings[0]); i++) {
		int err = write_file(settings[i][0], settings[i][1]);

		if (err) {
			error("setting %s to %s: %s", settings[i][0], settings[i][1], strerror(-err));
			return -1;
		}
	}
	return 0;
}

/*
 * Arms the n-th allocation of a task (0: none) through an open fail-nth of
 * it, and tells whether the armed failure came (the count is 0 again; one
 * that did not come is disarmed).  Opened beforehand: an open allocates.
 */
static int fault_open(pid_t pid)
{
	char path[64];
	int fd;

	snprintf(path, sizeof(path), "/proc/%d/fail-nth", (int)pid);
	fd = open(path, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		error("opening %s: %s", path, strerror(errno));
	return fd;
}

static int fault_arm(int fd, unsigned int n)
{
	char text[16];
	int len = snprintf(text, sizeof(text), "%u", n);

	if (pwrite(fd, text, (size_t)len, 0) != len) {
		error("arming allocation %u: %s", n, strerror(errno));
		return -1;
	}
	return 0;
}

static int fault_came(int fd)
{
	char buf[32];
	ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);

	if (n <= 0) {
		error("reading fail-nth: %s", n < 0 ? strerror(errno) : "empty");
		return 1;
	}
	buf[n] = '\0';
	if (strtoul(buf, NULL, 10) == 0)
		return 1;
	fault_arm(fd, 0);
	return 0;
}

/* A debugfs counter of the world ("tasks=N"): N, or -1 (reported). */
static long world_count(const char *file, const char *key)
{
	char path[128], buf[256];
	ssize_t n;

	snprintf(path, sizeof(path), CTL "%s", file);
	n = read_file(path, buf, sizeof(buf));
	if (n < 0 || strncmp(buf, key, strlen(key)) || buf[strlen(key)] != '=') {
		error("reading %s: %s", path, n < 0 ? strerror((int)-n) : buf);
		return -1;
	}
	return strtol(buf + strlen(key) + 1, NULL, 10);
}

/* The module's worker, or 0 when none runs. */
static pid_t worker_pid(void)
{
	DIR *proc = opendir("/proc");
	struct dirent *d;
	pid_t found = 0;

	if (!proc) {
		error("opening /proc: %s", strerror(errno));
		return 0;
	}
	while (!found && (d = readdir(proc))) {
		char path[300], comm[64];

		if (d->d_name[0] < '1' || d->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/comm", d->d_name);
		if (read_file(path, comm, sizeof(comm)) > 0 && !strcmp(comm, "qe_dfs_task\n"))
			found = (pid_t)strtol(d->d_name, NULL, 10);
	}
	closedir(proc);
	return found;
}

/* How a load that met an allocation failure ended, counted per kind. */
enum fault_outcome { FAULT_WHOLE, FAULT_INERT, FAULT_REFUSED, FAULT_OUTCOMES };

/*
 * After a load that met an allocation failure: loaded whole (its worker and
 * its chain subscription), or inert as its start-up rules leave it (neither),
 * or refused by the loader with nothing of it left; *outcome says which.  A
 * loaded one is unloaded; then nothing of it may remain.  0 when all holds.
 */
static int fault_check_load(unsigned int n, int err, enum fault_outcome *outcome)
{
	int loaded = !access("/sys/module/" MODULE_NAME, F_OK);
	long tasks = world_count("state", "tasks"), notifiers = world_count("chain", "notifiers");
	int bad = 0;

	if (err && loaded) {
		error("load with allocation %u failed: refused (%s) but /sys/module/%s is there", n, strerror(-err),
		      MODULE_NAME);
		bad = 1;
	} else if (err && (tasks || notifiers)) {
		error("load with allocation %u failed: refused (%s), yet tasks=%ld notifiers=%ld", n, strerror(-err),
		      tasks, notifiers);
		bad = 1;
	} else if (!err && !(tasks == 1 && notifiers == 1) && !(tasks == 0 && notifiers == 0)) {
		error("load with allocation %u failed: neither whole nor inert (tasks=%ld notifiers=%ld)", n, tasks,
		      notifiers);
		bad = 1;
	}
	*outcome = err ? FAULT_REFUSED : tasks == 1 ? FAULT_WHOLE : FAULT_INERT;
	if (loaded) {
		int uerr = unload_module(MODULE_NAME);

		if (uerr) {
			error("unload after allocation %u failed: %s", n, strerror(-uerr));
			return 1;
		}
	}
	tasks = world_count("state", "tasks");
	notifiers = world_count("chain", "notifiers");
	if (tasks || notifiers || world_count("kaev", "live")) {
		error("after the load with allocation %u failed and its unload: tasks=%ld notifiers=%ld", n, tasks,
		      notifiers);
		bad = 1;
	}
	return bad;
}

/* Each allocation of the load in turn (the module's file already open);
 * the number of points, or -1, and in outcomes[] how many of those loads
 * ended each way.  The load is finit_module() of the module tree's file in
 * this task, not modprobe: fail-nth counts the allocations of the task it
 * is armed in. */
static int fault_loads(unsigned int outcomes[FAULT_OUTCOMES])
{
	int self = fault_open(getpid());
	unsigned int n;
	int points = -1;
	struct utsname uts;
	char ko[512];

	if (self < 0)
		return -1;
	if (uname(&uts)) {
		error("uname: %s", strerror(errno));
		close(self);
		return -1;
	}
	snprintf(ko, sizeof(ko), "/lib/modules/%s/extra/%s.ko", uts.release, PROD_MODULE);
	for (n = 1; n <= FAULT_POINTS_MAX; n++) {
		int fd = open(ko, O_RDONLY | O_CLOEXEC), err = 0, came;
		enum fault_outcome outcome;

		if (fd < 0) {
			error("opening %s: %s", ko, strerror(errno));
			break;
		}
		if (fault_arm(self, n)) {
			close(fd);
			break;
		}
		if (syscall(SYS_finit_module, fd, "", 0))
			err = -errno;
		came = fault_came(self);
		close(fd);
		if (!came) {
			/* The load made fewer than n allocations: it ran whole. */
			if (err)
				error("load without a failed allocation: %s", strerror(-err));
			else if (unload_module(MODULE_NAME))
				error("unload after the fault-free load");
			else
				points = (int)n - 1;
			break;
		}
		if (fault_check_load(n, err, &outcome) || wait_idle())
			break;
		outcomes[outcome]++;
		collect_log("fault");
	}
	if (n > FAULT_POINTS_MAX)
		error("the load still allocates after %u points", FAULT_POINTS_MAX);
	collect_log("fault");
	close(self);
	return points;
}

/*
 * One of the first allocations of a notification (which = "notification":
 * the chain's delivery of an event, in the writer's task) or of the report
 * pass it wakes (which = "pass": in the worker) failed, on a module loaded
 * afresh for it (an event reports once, then the module switches it off).
 * The module must stay whole through it, go idle, and unload with nothing
 * left.  1 when the n-th allocation came and failed, 0 when there were
 * fewer than n, -1 when something is wrong (reported).
 */
static int fault_event(const char *which, unsigned int n)
{
	static const char event[] = "event 2 sender=fault";
	int fd = -1, chain = -1, came = -1, err;
	pid_t pid = getpid();

	if (write_file(CTL "psy", "set primary_chg status=1 online=1") ||
	    write_file(CTL "psy", "set battery status=1 online=1 capacity=50 voltage_now=3800000 temp=250")) {
		error("the supplies of the %s fault run could not be set", which);
		return -1;
	}
	err = load_module(PROD_MODULE);
	if (err) {
		error("load for the %s fault run: %s", which, strerror(-err));
		return -1;
	}
	if (!strcmp(which, "pass"))
		pid = worker_pid();
	if (!pid)
		error("no worker after the load for the %s fault run", which);
	else
		fd = fault_open(pid);
	chain = open(CTL "chain", O_WRONLY | O_CLOEXEC);
	if (chain < 0)
		error("opening %schain: %s", CTL, strerror(errno));
	if (fd >= 0 && chain >= 0 && !wait_idle() && !fault_arm(fd, n)) {
		int own = pid == getpid();

		if (write(chain, event, strlen(event)) < 0 && errno != ENOMEM)
			error("the %s fault run's event: %s", which, strerror(errno));
		/* This task's own count is read before it allocates again. */
		if (own)
			came = fault_came(fd);
		if (!wait_idle() && !own)
			came = fault_came(fd);
		if (world_count("state", "tasks") != 1 || world_count("chain", "notifiers") != 1) {
			error("allocation %u of a %s failed: the module is no longer whole", n, which);
			came = -1;
		}
	}
	if (fd >= 0)
		close(fd);
	if (chain >= 0)
		close(chain);
	err = unload_module(MODULE_NAME);
	if (err) {
		error("unload after the %s fault run: %s", which, strerror(-err));
		return -1;
	}
	if (world_count("state", "tasks") || world_count("chain", "notifiers") || world_count("kaev", "live")) {
		error("after allocation %u of a %s failed and the unload, something of the module remains", n, which);
		came = -1;
	}
	collect_log("fault");
	reset_world();
	return came;
}

/* The first FAULT_FIRST allocations of a notification and of a report pass,
 * failed in turn; prints how many of them there were. */
static void fault_traffic(void)
{
	static const char *const kinds[] = { "notification", "pass" };
	unsigned int points[2] = { 0, 0 };

	for (size_t k = 0; k < 2; k++) {
		for (unsigned int n = 1; n <= FAULT_FIRST; n++) {
			int came = fault_event(kinds[k], n);

			if (came < 0)
				return;
			if (!came)
				break;
			points[k] = n;
		}
	}
	out("@@fault notification %u pass %u\n", points[0], points[1]);
}

static void fault_run(void)
{
	unsigned int outcomes[FAULT_OUTCOMES] = { 0 };
	int points;

	if (fault_setup())
		return;
	reset_world();
	out("@@fault begin\n");
	points = fault_loads(outcomes);
	if (points >= 0)
		out("@@fault loads %d whole %u inert %u refused %u\n", points, outcomes[FAULT_WHOLE],
		    outcomes[FAULT_INERT], outcomes[FAULT_REFUSED]);
	fault_traffic();
	out("@@fault end\n");
	reset_world();
}

/*
 * One suspend-to-idle cycle through the devices' suspend and resume
 * (pm_test "devices": no CPU is taken down, no wake-up source is needed),
 * the traffic held meanwhile: user space is frozen through a suspend on a
 * phone too, and a notification still in flight is a wake-up event that
 * rightly aborts the suspend.  0 when it completed.
 */
static int suspend_cycle(pid_t traffic, int cycle)
{
	int err;

	if (traffic > 0)
		kill(traffic, SIGSTOP);
	if (wait_idle())
		return -1;
	err = write_file("/sys/power/state", "freeze");
	if (traffic > 0)
		kill(traffic, SIGCONT);
	if (err) {
		error("suspend-to-idle cycle %d: %s", cycle, strerror(-err));
		return -1;
	}
	return 0;
}

/*
 * Suspend and CPU hotplug with the production module loaded: supplies
 * present, events and supply changes arriving throughout (the load loop's
 * traffic), the world's device reporting the battery again as it resumes,
 * CPU 1 taken offline and brought back while it all goes on.  Afterwards the
 * module must go idle and unload with nothing left (checked with the rest).
 */
static void pm_cycles(void)
{
	pid_t traffic;
	int i, err, suspends = 0, hotplugs = 0;

	if (access("/sys/power/pm_test", W_OK) || access(CPU1_ONLINE, W_OK))
		return;
	reset_world();
	if (write_file("/sys/power/pm_test", "devices") ||
	    write_file("/sys/module/suspend/parameters/pm_test_delay", "0")) {
		error("setting up the suspend test");
		return;
	}
	err = load_module(PROD_MODULE);
	if (err) {
		error("load before the suspend and hotplug cycles: %s", strerror(-err));
		return;
	}
	traffic = start_traffic();
	for (i = 0; i < SUSPEND_CYCLES && !suspend_cycle(traffic, i + 1); i++) {
		suspends++;
		collect_log("pm");
	}
	for (i = 0; i < HOTPLUG_CYCLES; i++) {
		err = write_file(CPU1_ONLINE, "0");
		if (!err)
			err = write_file(CPU1_ONLINE, "1");
		if (err) {
			error("CPU 1 offline/online cycle %d: %s", i + 1, strerror(-err));
			write_file(CPU1_ONLINE, "1");
			break;
		}
		hotplugs++;
		collect_log("pm");
	}
	stop_traffic(traffic);
	if (write_file("/sys/power/pm_test", "none"))
		error("resetting pm_test");
	wait_idle();
	err = unload_module(MODULE_NAME);
	if (err)
		error("unload after the suspend and hotplug cycles: %s", strerror(-err));
	wait_idle();
	collect_log("pm");
	out("@@pm suspend %d hotplug %d\n", suspends, hotplugs);
	reset_world();
}

/* Nothing of the module may remain: its thread, its chain subscription,
 * event records, and its power-supply subscription (a change and an event
 * now must reach nobody: any log line they cause is reported as "@@after"). */
static void check_remains(void)
{
	static const char *const files[][2] = {
		{ CTL "state", "tasks=0\n" },
		{ CTL "chain", "notifiers=0\n" },
		{ CTL "kaev", "live=0\n" },
	};
	char buf[256];

	for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		ssize_t n = read_file(files[i][0], buf, sizeof(buf));

		if (n < 0 || strcmp(buf, files[i][1]))
			error("after the last unload %s reads '%s', not '%.*s'", files[i][0], n < 0 ? strerror((int)-n) : strtok(buf, "\n"),
			      (int)strlen(files[i][1]) - 1, files[i][1]);
	}
	if (write_file(CTL "psy", "change battery temp=250") || write_file(CTL "chain", "event 2"))
		error("a change and an event after the last unload could not be made");
	wait_idle();
	collect_log("after");
	out("@@remains checked\n");
}

/* Where each module is in /proc/modules (newest first), -1 when not loaded. */
static void module_positions(const char *const *names, int *pos, size_t count)
{
	static char buf[1 << 14];
	ssize_t n = read_file("/proc/modules", buf, sizeof(buf));
	char *line, *save;
	int index = 0;

	for (size_t i = 0; i < count; i++)
		pos[i] = -1;
	if (n < 0) {
		error("reading /proc/modules: %s", strerror((int)-n));
		return;
	}
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save), index++) {
		size_t len = strcspn(line, " ");

		for (size_t i = 0; i < count; i++)
			if (strlen(names[i]) == len && !strncmp(line, names[i], len))
				pos[i] = index;
	}
}

/*
 * The first load of all, on a machine with no module loaded: modprobe of the
 * module by name must load the modules it depends on (kaev, charger_class)
 * and the stand-ins of its soft dependency ("pre: lc charger", in that
 * order), all before the module.  The module and the stand-ins are then
 * unloaded; the dependencies stay for the companions.
 */
static void modprobe_check(void)
{
	static const char *const names[] = { MODULE_NAME, "kaev", "charger_class", "charger", "lc" };
	enum { MOD, KAEV, CLASS, CHARGER, LC, COUNT };
	char order[128] = "";
	int pos[COUNT], last = 0, err;

	module_positions(names, pos, COUNT);
	for (int i = 0; i < COUNT; i++)
		if (pos[i] >= 0) {
			error("%s is loaded before modprobe loaded anything", names[i]);
			return;
		}
	err = load_module(PROD_MODULE);
	if (err) {
		error("modprobe %s on a bare machine: %s", PROD_MODULE, strerror(-err));
		return;
	}
	module_positions(names, pos, COUNT);
	for (int i = 0; i < COUNT; i++)
		if (pos[i] < 0)
			error("modprobe %s did not load %s", PROD_MODULE, names[i]);
	if (pos[MOD] < 0 || pos[KAEV] < 0 || pos[CLASS] < 0 || pos[CHARGER] < 0 || pos[LC] < 0)
		return;
	/* The order of loading, oldest first (/proc/modules is newest first). */
	for (int i = 0; i < COUNT; i++)
		last = pos[i] > last ? pos[i] : last;
	for (int p = last; p >= 0; p--)
		for (int i = 0; i < COUNT; i++)
			if (pos[i] == p) {
				strcat(order, order[0] ? ", " : "");
				strcat(order, names[i]);
			}
	if (pos[MOD] > pos[KAEV] || pos[MOD] > pos[CLASS] || pos[MOD] > pos[CHARGER] || pos[CHARGER] > pos[LC])
		error("modprobe %s loaded, oldest first: %s", PROD_MODULE, order);
	else
		out("@@modprobe checked modprobe %s loaded, oldest first, %s\n", PROD_MODULE, order);
	/* No test world yet to wait on: the unload stops the worker itself. */
	err = unload_module(MODULE_NAME);
	if (!err)
		err = unload_module("charger");
	if (!err)
		err = unload_module("lc");
	if (err)
		error("unloading after the first modprobe: %s", strerror(-err));
	collect_log("kernel");
}

/*
 * The function tracer on the module (where the kernel has one): the
 * production module's functions are listed as traceable, and a trace of a
 * short scenario (a load, a charger plugged in, an event, the charger
 * unplugged) filtered to the module holds calls of them.
 */
static void ftrace_check(void)
{
	static char buf[1 << 16], names[1 << 16], line[512];
	static const char *const steps[][2] = {
		{ CTL "psy", "change usb online=1" },
		{ CTL "chain", "event 2" },
		{ CTL "psy", "change usb online=0" },
	};
	size_t names_len = 0;
	int listed = 0, traced = 0, distinct = 0, err;
	FILE *f;

	if (access(TRACEFS "/available_filter_functions", R_OK))
		return;
	reset_world();
	err = load_module(PROD_MODULE);
	if (err) {
		error("load of %s for the trace: %s", PROD_MODULE, strerror(-err));
		return;
	}
	/* "name [qe_smart_chg]" for each of the module's functions: kept as
	 * " name " words, to be found again in the trace. */
	f = fopen(TRACEFS "/available_filter_functions", "r");
	if (!f) {
		error("opening %s/available_filter_functions: %s", TRACEFS, strerror(errno));
		goto unload;
	}
	names[names_len++] = ' ';
	while (fgets(line, sizeof(line), f)) {
		char *tag = strstr(line, " [" MODULE_NAME "]");
		size_t len = tag ? (size_t)(tag - line) : 0;

		if (!tag || names_len + len + 2 > sizeof(names))
			continue;
		memcpy(names + names_len, line, len);
		names_len += len;
		names[names_len++] = ' ';
		listed++;
	}
	names[names_len] = '\0';
	fclose(f);
	if (!listed) {
		error("the function tracer lists no function of %s", MODULE_NAME);
		goto unload;
	}
	if (write_file(TRACEFS "/tracing_on", "0") || write_file(TRACEFS "/set_ftrace_filter", ":mod:" MODULE_NAME) ||
	    write_file(TRACEFS "/current_tracer", "function")) {
		error("setting up the function tracer on %s failed", MODULE_NAME);
		goto unload;
	}
	close(open(TRACEFS "/trace", O_WRONLY | O_TRUNC));
	write_file(TRACEFS "/tracing_on", "1");
	for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		err = write_file(steps[i][0], steps[i][1]);
		if (err)
			error("write '%s' to %s: %s", steps[i][1], steps[i][0], strerror(-err));
		wait_idle();
	}
	write_file(TRACEFS "/tracing_on", "0");
	/* "task-pid [cpu] flags time: function <-caller" */
	f = fopen(TRACEFS "/trace", "r");
	if (!f) {
		error("opening %s/trace: %s", TRACEFS, strerror(errno));
		goto reset;
	}
	buf[0] = '\0';
	while (fgets(line, sizeof(line), f)) {
		char *fn = strstr(line, ": "), word[300];
		size_t len;

		if (line[0] == '#' || !fn)
			continue;
		fn += 2;
		len = strcspn(fn, " \n");
		if (len + 3 > sizeof(word))
			continue;
		snprintf(word, sizeof(word), " %.*s ", (int)len, fn);
		if (!strstr(names, word))
			continue;
		traced++;
		if (!strstr(buf, word) && strlen(buf) + strlen(word) < sizeof(buf)) {
			strcat(buf, word);
			distinct++;
		}
	}
	fclose(f);
	if (!traced)
		error("the trace of %s filtered to its functions holds none of them", MODULE_NAME);
	else
		out("@@ftrace checked %d of its functions listed by the function tracer, %d of them traced %d times in a short scenario\n",
		    listed, distinct, traced);
reset:
	write_file(TRACEFS "/current_tracer", "nop");
	close(open(TRACEFS "/set_ftrace_filter", O_WRONLY | O_TRUNC));
unload:
	wait_idle();
	err = unload_module(MODULE_NAME);
	if (err)
		error("unload of %s after the trace: %s", MODULE_NAME, strerror(-err));
	wait_idle();
	collect_log("kernel");
	reset_world();
}

static void kmemleak_scan(void)
{
	static char buf[1 << 16];
	ssize_t n;
	char *line, *save;

	if (access(DEBUGFS "/kmemleak", F_OK)) {
		out("@@kmemleak-absent\n");
		return;
	}

	/* kmemleak ignores objects younger than 5 s, and reports an object
	 * only once two scans have found it unreferenced. */
	sleep_ms(6000);
	for (int i = 0; i < 2; i++) {
		int err = write_file(DEBUGFS "/kmemleak", "scan");

		if (err) {
			error("kmemleak scan: %s", strerror(-err));
			return;
		}
	}
	n = read_file(DEBUGFS "/kmemleak", buf, sizeof(buf));
	if (n < 0) {
		error("reading kmemleak: %s", strerror((int)-n));
		return;
	}
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
		out("@@kmemleak %s\n", line);
	out("@@kmemleak-scanned\n");
}

static void lockdep_state(void)
{
	static char buf[1 << 14];
	ssize_t n = read_file("/proc/lockdep_stats", buf, sizeof(buf));
	char *p;

	if (n == -ENOENT) {
		out("@@lockdep absent\n");
		return;
	}
	if (n < 0) {
		error("reading /proc/lockdep_stats: %s", strerror((int)-n));
		return;
	}
	p = strstr(buf, "debug_locks:");
	if (!p) {
		error("no debug_locks in /proc/lockdep_stats");
		return;
	}
	p += strlen("debug_locks:");
	out("@@lockdep debug_locks=%ld\n", strtol(p, NULL, 10));
}

/*
 * The kCFI negative controls, when the VM has them, last of all (their oops
 * taints the kernel and switches lockdep off): for each, a child process
 * loads the probe, whose load makes a call of the wrong type; under kCFI
 * the child dies in the oops.  qe_cfi_probe calls, from C, a C++ callback
 * of another type; qe_cfi_call calls, from C++, a C function through a
 * pointer of another type.  Everything after "@@cfi-probe begin" is the
 * probes', not part of the clean check; each one's lines follow its
 * "@@cfi-probe NAME begin".
 */
static void cfi_probe_one(const char *name, const char *path)
{
	int status, err;
	pid_t pid;

	out("@@cfi-probe %s begin\n", name);
	pid = fork();
	if (pid < 0) {
		error("fork for the CFI probe %s: %s", name, strerror(errno));
		return;
	}
	if (pid == 0) {
		err = load_module(path);
		out("@@cfi-probe %s loaded %s\n", name, err ? strerror(-err) : "ok");
		_exit(0);
	}
	if (waitpid(pid, &status, 0) < 0) {
		error("waiting for the CFI probe %s: %s", name, strerror(errno));
		return;
	}
	collect_log("probe");
	if (WIFSIGNALED(status))
		out("@@cfi-probe %s killed signal=%d\n", name, WTERMSIG(status));
	else
		out("@@cfi-probe %s exited status=%d\n", name, WEXITSTATUS(status));
}

static void cfi_probe(void)
{
	if (access(CFI_PROBE, R_OK))
		return;
	out("@@cfi-probe begin\n");
	cfi_probe_one("callback", CFI_PROBE);
	cfi_probe_one("call", CFI_CALL);
}

/* Runs one phase of the VM's work and prints how long it took ("@@phase"). */
static void timed(const char *name, void (*phase)(void))
{
	struct timespec t0, t1;

	clock_gettime(CLOCK_MONOTONIC, &t0);
	phase();
	clock_gettime(CLOCK_MONOTONIC, &t1);
	out("@@phase %s %.1f s\n", name, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
}

int main(void)
{
	static const char *const companions[] = { "kaev", "charger_class", "qe_world", "qe_logtap", "qe_stress" };
	size_t i;

	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	mount("debugfs", DEBUGFS, "debugfs", 0, NULL);
	mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
	mount("tracefs", TRACEFS, "tracefs", 0, NULL);
	out("@@vm started\n");

	kmsg_fd = open("/dev/kmsg", O_RDWR | O_CLOEXEC);
	if (kmsg_fd < 0) {
		error("opening /dev/kmsg: %s", strerror(errno));
		goto off;
	}
	/* What the kernel printed while it booted, for the clean check. */
	collect_log("kernel");
	if (!access(DEBUGFS "/kmemleak", F_OK) && write_file(DEBUGFS "/kmemleak", "clear"))
		error("kmemleak cannot be cleared");

	modprobe_check();
	for (i = 0; i < sizeof(companions) / sizeof(companions[0]); i++) {
		int err = load_module(companions[i]);

		if (err) {
			error("loading %s: %s", companions[i], strerror(-err));
			goto off;
		}
	}
	collect_log("kernel");

	run_plan("/plan");
	timed("concurrent", run_stress);
	ftrace_check();
	timed("race-rounds", race_rounds);
	timed("load-loop", load_loop);
	timed("pm", pm_cycles);
	timed("fault", fault_run);
	check_remains();
	collect_log("kernel");

	for (i = sizeof(companions) / sizeof(companions[0]); i-- > 0;) {
		int err = unload_module(companions[i]);

		if (err)
			error("unloading %s: %s", companions[i], strerror(-err));
	}
	/* The soft dependency's stand-ins, loaded again by the loads above. */
	unload_module("charger");
	unload_module("lc");
	collect_log("kernel");
	kmemleak_scan();
	lockdep_state();
	collect_log("kernel");
	cfi_probe();
off:
	out("@@done failures=%d\n", failures);
	sync();
	reboot(RB_POWER_OFF);
	return 0;
}
