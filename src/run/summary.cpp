#include "run/summary.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "run/run_state.h"

// Whole seconds since the start, on a clock that neither jumps nor rounds
// a run of a few milliseconds up to a second.
static long elapsed_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long s = (long)(now.tv_sec - run_state.init_mono.tv_sec);
    if (now.tv_nsec < run_state.init_mono.tv_nsec)
        s--;
    return s;
}

void cleanup_shtuff()
{
    run_state_t &rs = run_state;
    time_t end = time(nullptr);
    printf("\n\nFiles searched ->\t\t%ld\n", rs.file_count);
    printf("Search time (seconds) ->\t%d\n", (int)elapsed_seconds());
    printf("Credit card matches->\t\t%ld\n", rs.total_count);
    if (rs.tracksrch)
        printf("Track data pattern matches->\t%d\n\n", rs.trackdatacount);
    const char *text = ctime(&end);
    printf("\nLocal end time: %s\n\n", text ? text : "\n");
}

void process_cleanup(int sig)
{
    stop_signal = sig;
}

void signal_proc()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = process_cleanup;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    static const int sigs[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
    for (int sig : sigs)
        sigaction(sig, &sa, nullptr);
}

// errno of a failed result write: the first one seen, else the latest.
static int write_errno(int latest)
{
    if (run_state.result_errno)
        return run_state.result_errno;
    return latest;
}

void end_run()
{
    run_state_t &rs = run_state;
    const char *failed = nullptr;
    int err = 0;

    if (rs.logfilefd) {
        int flagged = ferror(rs.logfilefd);
        errno = 0;
        int closed = fclose(rs.logfilefd);
        rs.logfilefd = nullptr;
        if (flagged || closed != 0) {
            failed = rs.logfilename;
            err = write_errno(errno);
        }
    }

    cleanup_shtuff();

    int flagged = ferror(stdout);
    errno = 0;
    int flushed = fflush(stdout);
    if (!rs.logfilename && (flagged || flushed != 0)) {
        failed = "standard output";
        err = write_errno(errno);
    }

    if (failed) {
        fprintf(stderr, "tarvik: Unable to write results to %s; errno=%d\n", failed, err);
        exit(-1);
    }
    exit(0);
}
