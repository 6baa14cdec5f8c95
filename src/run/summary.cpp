#include "run/summary.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "report/output.h"
#include "base/run_state.h"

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
    out_stream &out = streams.out;
    time_t end = time(nullptr);
    out_printf(out, "\n\nFiles searched ->\t\t%lld\n", rs.file_count);
    out_printf(out, "Search time (seconds) ->\t%d\n", (int)elapsed_seconds());
    out_printf(out, "Credit card matches->\t\t%lld\n", rs.total_count);
    if (rs.tracksrch)
        out_printf(out, "Track data pattern matches->\t%lld\n\n", rs.trackdatacount);
    const char *text = ctime(&end);
    out_printf(out, "\nLocal end time: %s\n\n", text ? text : "\n");
}

// The first stop signal, and whether it came before the search was over.
static volatile sig_atomic_t first_stop;
static int search_ended, stopped_early;

void process_cleanup(int sig)
{
    if (!first_stop)
        first_stop = sig;
    stop_signal = sig;
}

void search_over()
{
    stopped_early = first_stop != 0;
    search_ended = 1;
}

// The signal that cut the search short, or 0.
static int stopped_search()
{
    return search_ended && !stopped_early ? 0 : first_stop;
}

static const char *signal_name(int sig)
{
    for (int i = 0; i < 4; i++)
        if (stop_signals[i] == sig)
            return stop_signal_names[i];
    return "a signal";
}

void signal_proc()
{
    // No SA_RESTART: a stop must end a write or a wait that blocks.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = process_cleanup;
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals)
        sigaction(sig, &sa, nullptr);

    // A pipe without reader and a file-size limit are write failures like
    // any other; a closed pipe still ends the run by SIGPIPE, once the log
    // is closed, when that was its effect at the start.
    struct sigaction old;
    streams.pipe_kills = sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void end_run()
{
    out_stream &results = results_stream();
    out_flush(results);
    if (streams.log.fd > 0) {
        if (close(streams.log.fd) != 0 && !streams.log.failed)
            streams.log.failed = errno;
        streams.log.fd = -1;
    }

    cleanup_shtuff();
    out_flush(streams.out);

    // Said on standard error, where a caller that keeps only the log and
    // the messages still sees that the counts fall short.
    if (int sig = stopped_search())
        message("tarvik: search stopped by %s before it finished\n", signal_name(sig));
    if (results.failed && !(results.failed == EPIPE && streams.broken_pipe))
        message("tarvik: Unable to write results to %s; errno=%d\n", results.name, results.failed);
    if (streams.broken_pipe) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    exit(results.failed ? -1 : 0);
}
