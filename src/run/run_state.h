// The one process-wide record that every part of a run reads and writes.
#ifndef TARVIK_RUN_STATE_H
#define TARVIK_RUN_STATE_H

#include <signal.h>
#include <atomic>
#include <sys/types.h>
#include <time.h>

#define TARVIK_VERSION "1.0.9"
#define TARVIK_BANNER "tarvik " TARVIK_VERSION

enum { OUT_BUFFER = 65536 };
enum { EXCLUDE_MAX = 256 };  // --exclude patterns a run takes

// One output stream (report/output.h). Text waits in buf and is written in whole lines; a
// stream that failed takes nothing more.
struct out_stream {
    int fd;                 // 0: not in use
    const char *name;       // for the failure message
    int regular;            // a regular file: never waited for, and cut back to
                            // its last whole line after a failed write
    int terminal;           // written line by line
    dev_t dev;              // what the descriptor is, as fstat saw it
    ino_t ino;
    int failed;             // errno of the failed write, or 0
    int holds_results;      // buf holds result lines, counted as they are written
    size_t torn;            // bytes written since the last newline written
    size_t len;
    char buf[OUT_BUFFER];
};

struct run_state_t {
    // Settings, final once the command line is parsed.
    const char *logfilename;
    char *exclude_extensions;
    int print_byte_offset;
    int print_epoch_time;
    int print_julian_time;
    int print_filename_only;
    int print_file_hit_count;
    int tracksrch;
    int tracktype1;
    int tracktype2;
    int limit_file_results;
    int newstatus;
    int decompress;             // --decompress: search inside archives and compressed files
    int documents;              // --documents: and inside PDFs, Office text and mail (implies decompress)
    int mask;                   // --mask: result lines show a number's first and last digits only
    int as_written;             // --as-written: numbers as people write them, and only so
    int issuers;                // --issuers=: the table of rules, ISSUERS_* (detect/card_rules.h)
    long long member_max;       // bytes searched of one member; 0 for MEMBER_MAX
    int workers;                // threads that scan; at most 1: the first thread alone
    int one_file_system;        // --one-file-system: the walk stays on the start path's file system
    const char *exclude[EXCLUDE_MAX];  // --exclude patterns, a trailing '/' taken off
    int exclude_count;

    // Run-wide counters and time.
    time_t init_time;
    struct timespec init_mono;  // the same moment on the monotonic clock
    long long file_count;
    long long total_count;      // result lines written whole
    long long trackdatacount;

    // Output (report/output.h).
    out_stream log;             // -o; not in use when it is standard output itself
    out_stream out;             // standard output
    out_stream err;             // standard error
    dev_t log_dev;              // identity of the open log file, so a walk
    ino_t log_ino;              // can leave it out however its path is spelt
    int pipe_kills;             // SIGPIPE had its default effect at the start
    int broken_pipe;            // a write met a pipe without reader
    long long stop_deadline;    // monotonic ms by which output after a stop is dropped
};

extern run_state_t run_state;

// The signals that stop a run: SIGHUP, SIGTERM, SIGINT and SIGQUIT.
extern const int stop_signals[4];
extern const char *const stop_signal_names[4];

// Set by the termination handler to the signal, or by a write that ends
// the run (SIGPIPE for a pipe without reader, -1 when results could not be
// written); the scanner, the walk and main poll it.
// Lock-free, so a handler may set it and any thread read it.
extern std::atomic<int> stop_signal;

#endif
