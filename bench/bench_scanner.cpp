// The scanner alone, in bytes per second, on generated files kept in
// memory (tmpfs), with results written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corpus.h"
#include "detect/scanner.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "report/report.h"
#include "base/run_state.h"

// Writes three seeded corpora to temporary files, then times repeated whole-file scans of them,
// with the log stream attached to /dev/null. main runs make_files first because scan takes its
// path and byte count from the arrays that function fills. If setup fails no benchmark runs, but
// the files are still unlinked.
enum { MIXED, DIGITS, NOISE, KINDS };
static const long long file_bytes = 32ll << 20;
static char paths[KINDS][256];
static long long sizes[KINDS];

static void scan(benchmark::State &state, int kind, int with_options)
{
    // run_state is global and outlives a benchmark, so every call sets all five options, to 0 as
    // well as to 1.
    run_state.print_byte_offset = run_state.print_epoch_time = with_options;
    run_state.tracksrch = run_state.tracktype1 = run_state.tracktype2 = with_options;
    struct stat st;
    for (auto _ : state)
        if (get_file_stat(direct_report, paths[kind], &st) == 0)
            tarvik(paths[kind]);
    // Each iteration reads the whole file, so 10 iterations over 32 MiB count as 320 MiB.
    state.SetBytesProcessed(state.iterations() * sizes[kind]);
}
BENCHMARK_CAPTURE(scan, mixed, MIXED, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, mixed_b_e_T, MIXED, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, digits, DIGITS, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, noise, NOISE, 0)->Unit(benchmark::kMillisecond);

static int make_files()
{
    static const char *const names[KINDS] = {"mixed", "digits", "noise"};
    long long (*const gens[KINDS])(FILE *, long long, uint64_t) = {gen_mixed, gen_digits, gen_noise};
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    for (int k = 0; k < KINDS; k++) {
        snprintf(paths[k], sizeof paths[k], "%s/tarvik-bench-%s-%d", dir, names[k], (int)getpid());
        FILE *f = fopen(paths[k], "wb");
        if (!f || gens[k](f, file_bytes, 7 + k) < 0 || fclose(f) != 0) {
            perror(paths[k]);
            return -1;
        }
        struct stat st;
        // Generators finish their last record, so a file can exceed file_bytes; the real size
        // keeps the rate exact.
        sizes[k] = stat(paths[k], &st) == 0 ? st.st_size : file_bytes;
    }
    return 0;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    out_init();
    int null = open("/dev/null", O_WRONLY);
    out_attach(streams.log, null, "/dev/null");
    int rc = null < 0 || make_files() != 0;
    if (!rc)
        benchmark::RunSpecifiedBenchmarks();
    // paths starts zeroed, so a kind that make_files never reached has an empty name and is
    // skipped.
    for (const char *p : paths)
        if (*p)
            unlink(p);
    benchmark::Shutdown();
    return rc;
}
