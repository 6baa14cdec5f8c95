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

// The search has come to its end: a stop signal from now on cuts nothing
// short, and end_run says nothing of it.
void search_over();

// Writes what waits, closes the log, prints the summary and exits: 0, or
// -1 when the results could not all be written; by SIGPIPE when a write
// met a pipe without reader. A stop signal that ended the search early is
// told on standard error.
[[noreturn]] void end_run();

#endif
