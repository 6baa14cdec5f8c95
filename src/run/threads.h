// Runs on many threads with the output of one.
#ifndef TARVIK_THREADS_H
#define TARVIK_THREADS_H

// The worker threads a run uses: TARVIK_THREADS, or else as many as the
// CPUs it may run on, at most 8. A value that is not a positive number
// is reported and the default used; more than 64 counts as 64.
int thread_count();

struct walk_visitor_t;

// Makes search, as one thread would make it, on a walker thread with its
// visitor, while workers threads scan what it finds and this thread writes
// everything in the order one thread would have written it. Returns once
// all is written, or when a stop signal came.
void run_threads(int workers, void (*search)(walk_visitor_t &v));

#endif
