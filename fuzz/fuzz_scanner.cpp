// The whole detection chain over arbitrary bytes, fast scanner against the
// byte-at-a-time reference. The first two bytes choose the options (the
// reading and the table of rules among them) and the kernel;
// TARVIK_KERNEL, when set, holds every input to one kernel.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "detect/kernels.h"
#include "detect/scanner.h"
#include "drain.h"
#include "outcome.h"
#include "reference_scanner.h"
#include "report/output.h"
#include "report/status.h"
#include "base/run_state.h"

static char path[64];
static int out_fd;  // standard output, where the status line goes
static int log_fd;

static time_t clock_reads;
static time_t ticking_clock(time_t *) { return 1700000000 + clock_reads++ / 3; }

static outcome run(int (*scanner)(const char *), uint8_t opt, uint8_t limit)
{
    static const run_state_t zero{};
    run_state = zero;
    static const streams_t none{};
    streams = none;
    status_line = status_memory{};
    out_init();
    scan_options o = {opt & 1, opt >> 1 & 1, opt >> 2 & 1, opt >> 3 & 1, opt >> 4 & 1, opt >> 5 & 1, limit % 8,
                      opt >> 6 & 1, opt >> 7 & 1, limit >> 7 & 1};
    set_scan_options(o, log_fd);
    clock_reads = 0;
    struct stat st;
    if (stat(path, &st) != 0)
        abort();
    // The file's identity, its times and hit count as at process start.
    run_scan().facts = {};
    run_scan().facts.currfile_dev = st.st_dev;
    run_scan().facts.currfile_ino = st.st_ino;
    run_scan().file_hit_count = 0;
    scanner(path);
    outcome r{"", "", 0, 0, 0, 0};
    take_counters(r);
    out_flush(streams.out);
    r.log = drain(log_fd);
    r.out = drain(out_fd);
    return r;
}

static int forced_kernel = -1;  // by TARVIK_KERNEL

// Kernel k of the list, or the next one that this processor runs.
static void choose_kernel(int k)
{
    for (int i = 0; i < scan_kernel_count; i++)
        if (scanner_select(scan_kernels[(k + i) % scan_kernel_count].name) == 0)
            return;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The input goes to a file in memory, named through /proc, so that no
    // run leaves a file behind.
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd_create("input", 0));
    out_fd = memfd_create("stdout", 0);
    dup2(out_fd, 1);
    log_fd = memfd_create("log", 0);
    status_clock = ticking_clock;
    const char *kind = getenv("TARVIK_KERNEL");
    if (kind && *kind) {
        for (int k = 0; k < scan_kernel_count; k++)
            if (strcmp(scan_kernels[k].name, kind) == 0)
                forced_kernel = k;
        if (forced_kernel < 0 || scanner_select(kind) != 0) {
            fprintf(stderr, "TARVIK_KERNEL=%s: not a kernel this processor runs\n", kind);
            exit(2);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    FILE *f = fopen(path, "wb");
    if (!f)
        abort();
    fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    choose_kernel(forced_kernel >= 0 ? forced_kernel : data[1] >> 3 & 15);
    outcome want = run(reference_tarvik, data[0], data[1]);
    outcome got = run(tarvik, data[0], data[1]);
    std::string difference = outcome_difference(got, want);
    if (!difference.empty()) {
        fprintf(stderr, "the %s kernel and the reference scanner disagree\n%s\n", scanner_kernel(),
                difference.c_str());
        abort();
    }
    return 0;
}
