// The live status line (-s): time, file and megabytes, redrawn in place.
#ifndef TARVIK_STATUS_H
#define TARVIK_STATUS_H

#include <time.h>

// The clock the status line reads; tests point it elsewhere.
extern time_t (*status_clock)(time_t *);

// count: bytes of the file examined so far, plus one. Redraws at every
// whole megabyte, and otherwise when the clock has moved past the last
// redraw; the clock is looked at on a file's first byte and then every
// 4096 bytes, so a call that does not redraw costs next to nothing.
void update_status(const char *path, long long count);

#endif
