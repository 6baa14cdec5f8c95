// How a run ends: the summary, the termination signals and the shutdown.
#ifndef TARVIK_SUMMARY_H
#define TARVIK_SUMMARY_H

// Prints the run summary on standard output.
void cleanup_shtuff();

// Routes SIGHUP, SIGTERM, SIGINT and SIGQUIT to process_cleanup, and
// makes a pipe without reader and a file-size limit write failures.
void signal_proc();

// The handler only records the signal; the scanner and the walk notice it
// between blocks and entries and return, and main ends the run.
void process_cleanup(int sig);

// Writes what waits, closes the log, prints the summary and exits: 0, or
// -1 when the results could not all be written; by SIGPIPE when a write
// met a pipe without reader.
[[noreturn]] void end_run();

#endif
