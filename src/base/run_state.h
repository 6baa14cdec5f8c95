// The one process-wide record that every part of a run reads and writes.
#ifndef TARVIK_RUN_STATE_H
#define TARVIK_RUN_STATE_H

#include <signal.h>
#include <atomic>
#include <sys/types.h>
#include <time.h>

#define TARVIK_VERSION "1.0.9"
#define TARVIK_BANNER "tarvik " TARVIK_VERSION

enum { EXCLUDE_MAX = 256 };  // --exclude patterns a run takes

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
