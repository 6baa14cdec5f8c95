// Everything tarvik writes: result lines to the log or standard output,
// the banner, hit counts, status line and summary on standard output, and
// messages on standard error. Text leaves a fixed buffer in whole lines; a
// descriptor that blocks is waited for until a stop comes, and then for a
// second at most; a stream whose write failed takes nothing more.
#ifndef TARVIK_OUTPUT_H
#define TARVIK_OUTPUT_H

#include <stddef.h>
#include <sys/types.h>

#include "base/run_state.h"

enum { OUT_BUFFER = 65536 };

// One output stream. Text waits in buf and is written in whole lines; a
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

// The run's output streams, and what their writes have met.
struct streams_t {
    out_stream log;             // -o; not in use when it is standard output itself
    out_stream out;             // standard output
    out_stream err;             // standard error
    dev_t log_dev;              // identity of the open log file, so a walk
    ino_t log_ino;              // can leave it out however its path is spelt
    int pipe_kills;             // SIGPIPE had its default effect at the start
    int broken_pipe;            // a write met a pipe without reader
    long long stop_deadline;    // monotonic ms by which output after a stop is dropped
};

extern streams_t streams;

// Holds any closed one of descriptors 0, 1 and 2 with /dev/null opened
// read-only, so nothing opened later takes its number and writes to it
// fail; then takes standard output and standard error as streams.
void out_init();

// Makes s the stream of descriptor fd.
void out_attach(out_stream &s, int fd, const char *name);

// The stream that carries result lines: the log, else standard output.
out_stream &results_stream();

// Appends text; a result line is counted in total_count once written whole.
void out_text(out_stream &s, const char *text, size_t n);
void out_result(const char *line, size_t n);
void out_printf(out_stream &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes what waits in s: 0, or -1 when the stream has failed.
int out_flush(out_stream &s);

// Copies path into out (at most cap-1 characters and a NUL) with every byte
// that could split a line, forge a field or drive a terminal escaped.
// Returns the length written.
size_t escape_path(const char *path, char *out, size_t cap);

// The same for len bytes of text.
size_t escape_bytes(const char *text, size_t len, char *out, size_t cap);

// The same for the name of an archive's member, whose braces are escaped
// too (\x7b, \x7d), so that only the braces around a member's name are
// braces in a path.
size_t escape_member_name(const char *name, size_t len, char *out, size_t cap);

// A message on standard error, in one write, from the run's main thread
// (report_message, report.h, gives one to a thread's report). Every %s (and %.*s) argument
// is a path and is escaped as in result lines; every other conversion is
// printf's. The compiler checks the arguments against the format, and a
// mismatch stops the build (-Werror=format).
void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
