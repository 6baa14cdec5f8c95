// What a scan gives, and how two scans' outcomes differ: the differential
// tests and the fuzz target compare the fast scanner with the reference
// through these.
#ifndef TARVIK_TEST_OUTCOME_H
#define TARVIK_TEST_OUTCOME_H

#include <string>

// The options that change what a scan writes and when it stops.
struct scan_options {
    int b, f, e, j, t1, t2, limit, status;
    int as_written = 0, issuers = 0;  // --as-written, --issuers= (ISSUERS_*)
};

// Puts the options in the run's record as the command line would; results
// go to the file open as log_fd.
void set_scan_options(const scan_options &o, int log_fd);

struct outcome {
    std::string log, out;  // the result lines, standard output (the status line)
    long long total, files, track, hits;
};

// The counters of the run's record after a scan, once the log is written.
void take_counters(outcome &o);

// "" when the outcomes are the same, else the first line that differs (of
// the log, else of standard output) and how many differ, or the counters.
std::string outcome_difference(const outcome &got, const outcome &want);

#endif
