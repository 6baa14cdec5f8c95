// How a run ends: the summary, the termination signals and the shutdown.
#ifndef TARVIK_SUMMARY_H
#define TARVIK_SUMMARY_H

// Prints the run summary on standard output.
void cleanup_shtuff();

// Routes SIGHUP, SIGTERM, SIGINT and SIGQUIT to process_cleanup.
void signal_proc();

// The handler only records the signal; the scanner and the walk notice it
// between blocks and entries and return, and main ends the run.
void process_cleanup(int sig);

// Closes the log, prints the summary and exits: 0, or -1 when the results
// could not all be written.
[[noreturn]] void end_run();

#endif
