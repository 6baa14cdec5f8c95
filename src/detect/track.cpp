#include "detect/track.h"

#include "run/run_state.h"

// The byte at distance d from the triggering digit, or 0 outside the chunk.
static int at(int d)
{
    long pos = (long)run_state.tarvik_index + d;
    if (pos < 0 || pos >= run_state.chunk_len)
        return 0;
    return run_state.tarvik_buf[run_state.chunk_start + pos];
}

static int is_digit(int c) { return c >= '0' && c <= '9'; }

int track1_srch(int len)
{
    if (at(1) != '^' || at(-len) != 'B')
        return 0;
    int c = at(2);
    if (c < 'A' || c > 'Z')
        return 0;
    run_state.trackdatacount++;
    return 1;
}

int track2_srch(int)
{
    int c = at(1);
    if (c != '=' && c != 'D')
        return 0;
    if (!is_digit(at(2)) || !is_digit(at(3)))
        return 0;
    run_state.trackdatacount++;
    return 1;
}
