// Does the number sit in magnetic-stripe track data? Only the current
// 4095-byte chunk around the scan's tarvik_index is looked at.
#ifndef TARVIK_TRACK_H
#define TARVIK_TRACK_H

#include "detect/card_rules.h"
#include "detect/scan_state.h"

// The tests look no farther than this from tarvik_index.
enum { TRACK_REACH = MAX_REPORTED_LENGTH };

// 'B' before the number, '^' and an upper-case letter after it.
int track1_srch(scan_state_t &scan, int len);

// '=' or 'D' after the number, then two digits.
int track2_srch(scan_state_t &scan, int len);

// The mark of the number that ends at tarvik_index, by the tests the run
// asks for (TRACK_* of report.h).
int track_mark(scan_state_t &scan, int len);

#endif
