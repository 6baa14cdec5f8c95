// The whole detection chain over arbitrary bytes, fast scanner against the
// byte-at-a-time reference. The first two bytes choose the options.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "detect/scanner.h"
#include "reference_scanner.h"
#include "report/status.h"
#include "run/run_state.h"

static char path[64];
static int out_fd;  // standard output, where the status line goes

static time_t clock_reads;
static time_t ticking_clock(time_t *) { return 1700000000 + clock_reads++ / 3; }

static std::string drain(int fd)
{
    std::string s;
    off_t n = lseek(fd, 0, SEEK_END);
    s.resize((size_t)n);
    if (n > 0 && pread(fd, &s[0], (size_t)n, 0) != n)
        abort();
    if (ftruncate(fd, 0) != 0)
        abort();
    lseek(fd, 0, SEEK_SET);
    return s;
}

struct outcome {
    std::string log, out;
    long total, files;
    int track, hits;
};

static outcome run(int (*scanner)(const char *), uint8_t opt, uint8_t limit)
{
    static const run_state_t zero{};
    run_state = zero;
    char *buf = nullptr;
    size_t len = 0;
    FILE *log = open_memstream(&buf, &len);
    run_state.logfilefd = log;
    run_state.logfilename = "log";
    run_state.print_byte_offset = opt & 1;
    run_state.print_filename_only = opt >> 1 & 1;
    run_state.print_epoch_time = opt >> 2 & 1;
    run_state.print_julian_time = opt >> 3 & 1;
    run_state.tracktype1 = opt >> 4 & 1;
    run_state.tracktype2 = opt >> 5 & 1;
    run_state.tracksrch = run_state.tracktype1 | run_state.tracktype2;
    run_state.newstatus = opt >> 6 & 1;
    run_state.limit_file_results = limit % 8;
    clock_reads = 0;
    scanner(path);
    fflush(stdout);
    fclose(log);
    outcome r{std::string(buf, len), drain(out_fd), run_state.total_count, run_state.file_count,
              run_state.trackdatacount, run_state.file_hit_count};
    free(buf);
    return r;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The input goes to a file in memory, named through /proc, so that no
    // run leaves a file behind.
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd_create("input", 0));
    out_fd = memfd_create("stdout", 0);
    dup2(out_fd, 1);
    status_clock = ticking_clock;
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
    outcome want = run(reference_tarvik, data[0], data[1]);
    outcome got = run(tarvik, data[0], data[1]);
    if (got.log != want.log || got.out != want.out || got.total != want.total || got.files != want.files ||
        got.track != want.track || got.hits != want.hits) {
        fprintf(stderr, "fast and reference scanners disagree\n--- reference\n%s--- fast\n%s", want.log.c_str(),
                got.log.c_str());
        abort();
    }
    return 0;
}
