// The one process-wide record that every part of a run reads and writes.
#ifndef TARVIK_RUN_STATE_H
#define TARVIK_RUN_STATE_H

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#define TARVIK_VERSION "1.0.9"
#define TARVIK_BANNER "tarvik " TARVIK_VERSION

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
    long long member_max;       // bytes searched of one member; 0 for MEMBER_MAX

    // Run-wide counters and time.
    time_t init_time;
    struct timespec init_mono;  // the same moment on the monotonic clock
    long file_count;
    long total_count;
    int trackdatacount;

    // The file last stat'ed, and the results of the file last scanned: a
    // scan takes them into its own record (detect/scan_state.h) and gives
    // the count back.
    time_t currfile_atime;
    time_t currfile_mtime;
    time_t currfile_ctime;
    int file_hit_count;

    // Output.
    FILE *logfilefd;
    dev_t log_dev;              // identity of the open log file, so a walk
    ino_t log_ino;              // can leave it out however its path is spelt
    int result_errno;           // first errno of a failed result write

    // Status line memory.
    time_t status_lastupdate;
    int status_msglength;
};

extern run_state_t run_state;

// Set by the termination handler; the scanner, the walk and main poll it.
extern volatile sig_atomic_t stop_signal;

#endif
