// SPDX-License-Identifier: GPL-2.0-only
/*
 * qe-vm-run: the init process of the test VM.  Loads the companion modules,
 * carries out the plan (/plan, made on the host from the scenarios by
 * qe-smart-chg-kcheck), and reports on the console, as "@@" lines, every
 * kernel log record and event record of each step.  Then the concurrent run
 * (qe_stress's threads around a load and an unload of the test module),
 * printed as qe_logtap's account.  Then loads and unloads the production
 * module many times, checks that nothing of it remains, lets kmemleak
 * scan, reports lockdep's state and powers the machine off.
 *
 * Each step: write the step's commands to the companions' debugfs files,
 * load or unload the module, wait until the test world says it is idle (the
 * power-supply class has delivered every notification and the worker
 * sleeps), then collect.  The log is read from /dev/kmsg up to a marker
 * record of our own: writing it also completes a kernel record that lacks
 * its line end, which readers would otherwise not see yet.
 *
 * Static, single-threaded, libc only; every wait is bounded.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define DEBUGFS "/sys/kernel/debug"
#define CTL DEBUGFS "/qe_test/"
#define MODDIR "/lib/modules/"
#define TEST_MODULE MODDIR "qe_smart_chg_test.ko"
#define PROD_MODULE MODDIR "qe_smart_chg.ko"
#define MODULE_NAME "qe_smart_chg"
#define CFI_PROBE MODDIR "qe_cfi_probe.ko"
#define CFI_CALL MODDIR "qe_cfi_call.ko"
#define LOAD_LOOPS 100
/* Calls per caller thread of the concurrent run, and its idle points. */
#define STRESS_CALLS 2000
#define STRESS_IDLES 5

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

static int load_module(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	int err = 0;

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

/* The production module, loaded and unloaded again and again. */
static void load_loop(void)
{
	int i, err;

	reset_world();
	for (i = 0; i < LOAD_LOOPS; i++) {
		err = load_module(PROD_MODULE);
		if (err) {
			error("load %d of %s: %s", i + 1, PROD_MODULE, strerror(-err));
			return;
		}
		if (wait_idle())
			return;
		err = unload_module(MODULE_NAME);
		if (err) {
			error("unload %d of %s: %s", i + 1, MODULE_NAME, strerror(-err));
			return;
		}
		if (wait_idle())
			return;
		collect_log("loop");
	}
	out("@@loop %d\n", LOAD_LOOPS);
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
 * the unload.  Whatever fails, the run is ended and its account printed;
 * the host's checker tells whether it is whole.
 */
static void run_stress(void)
{
	struct timespec t0, t1;
	char start[32];
	int loaded = 0, err, i;

	reset_world();
	out("@@concurrent begin\n");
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
		out("@@concurrent idle point %d\n", i + 1);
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
	print_stress_log();
	out("@@concurrent end %ld s\n", (long)(t1.tv_sec - t0.tv_sec));
	/* The ring's copy of the run, for the clean check. */
	wait_idle();
	collect_log("kernel");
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

static void kmemleak_scan(void)
{
	static char buf[1 << 16];
	ssize_t n;
	char *line, *save;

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

int main(void)
{
	static const char *const companions[] = { "kaev", "charger_class", "qe_world", "qe_logtap", "qe_stress" };
	size_t i;

	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	mount("debugfs", DEBUGFS, "debugfs", 0, NULL);
	mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
	out("@@vm started\n");

	kmsg_fd = open("/dev/kmsg", O_RDWR | O_CLOEXEC);
	if (kmsg_fd < 0) {
		error("opening /dev/kmsg: %s", strerror(errno));
		goto off;
	}
	/* What the kernel printed while it booted, for the clean check. */
	collect_log("kernel");
	if (write_file(DEBUGFS "/kmemleak", "clear"))
		error("kmemleak is not available");

	for (i = 0; i < sizeof(companions) / sizeof(companions[0]); i++) {
		char path[128];
		int err;

		snprintf(path, sizeof(path), MODDIR "%s.ko", companions[i]);
		err = load_module(path);
		if (err) {
			error("loading %s: %s", path, strerror(-err));
			goto off;
		}
	}
	collect_log("kernel");

	run_plan("/plan");
	run_stress();
	load_loop();
	check_remains();
	collect_log("kernel");

	for (i = sizeof(companions) / sizeof(companions[0]); i-- > 0;) {
		int err = unload_module(companions[i]);

		if (err)
			error("unloading %s: %s", companions[i], strerror(-err));
	}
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
