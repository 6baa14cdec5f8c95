/*
 * Marks a number by the bytes beside it, read relative to its last digit; a needed byte outside
 * the chunk reads as 0, so that test fails.
 */
#include "detect/track.h"

#include "report/report.h"
#include "base/run_state.h"

// The byte at distance d from the triggering digit, or 0 outside the chunk.
static int at(const scan_state_t &scan, int d)
{
    // Signed, so that a distance reaching before the chunk gives a negative position.
    long pos = (long)scan.tarvik_index + d;
    if (pos < 0 || pos >= scan.chunk_len)
        return 0;
    return scan.tarvik_buf[scan.chunk_start + pos];
}

static int is_digit(int c) { return c >= '0' && c <= '9'; }

int track1_srch(scan_state_t &scan, int len)
{
    // With len 16 the digits lie at -15 to 0, so 'B' must be at -16.
    if (at(scan, 1) != '^' || at(scan, -len) != 'B')
        return 0;
    int c = at(scan, 2);
    if (c < 'A' || c > 'Z')
        return 0;
    return 1;
}

int track2_srch(scan_state_t &scan, int)
{
    int c = at(scan, 1);
    if (c != '=' && c != 'D')
        return 0;
    if (!is_digit(at(scan, 2)) || !is_digit(at(scan, 3)))
        return 0;
    return 1;
}

int track_mark(scan_state_t &scan, int len)
{
    const run_state_t &rs = run_state;
    if (!rs.tracksrch)
        return TRACK_NONE;
    // The byte after the number cannot suit both tests, so their order does not affect the mark.
    if (rs.tracktype2 && track2_srch(scan, len))
        return TRACK_2;
    if (rs.tracktype1 && track1_srch(scan, len))
        return TRACK_1;
    return TRACK_NONE;
}
