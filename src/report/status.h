// The live status line (-s): time, file and megabytes, redrawn in place.
#ifndef TARVIK_STATUS_H
#define TARVIK_STATUS_H

#include <time.h>

// The clock is looked at every STATUS_STRIDE counts; every megabyte, the
// unit of the line, forces a redraw.
enum { STATUS_STRIDE = 4096, STATUS_MEGABYTE = 1 << 20 };
static_assert(STATUS_MEGABYTE % STATUS_STRIDE == 0, "a megabyte falls on a count whose clock is read");

// The clock the status line reads; tests point it elsewhere.
extern time_t (*status_clock)(time_t *);

// What the line last drawn was, kept by the one thread that draws it.
struct status_memory {
    time_t status_lastupdate;  // when; 0 before the first
    int status_msglength;      // its length, the closing carriage return included
};
extern status_memory status_line;

// count: bytes of the file examined so far, plus one. Redraws at every
// whole megabyte, and otherwise when the clock has moved past the last
// redraw; the clock is looked at on a file's first byte and then every
// STATUS_STRIDE bytes, so a call that does not redraw costs next to nothing.
void update_status(const char *path, long long count);

// The same, showing name as it is: escaped already.
void update_status_named(const char *name, long long count);

#endif
