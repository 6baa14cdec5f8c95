// The gate between the scanner and the brand rules.
#ifndef TARVIK_LUHN_H
#define TARVIK_LUHN_H

#include "detect/scan_state.h"

// Candidate: slots 0..len-1 of the scan's cardbuf. Returns the Luhn
// remainder (1-9) when the checksum fails; a valid candidate that is not
// made of repeated digits goes on to process_prefix, and -1 is returned
// when its report stops the scan. Else 0.
int luhn_check(scan_state_t &scan, int len, long long offset);

// 1 when the len digits start with 7 equal digits or hold 8 in a row.
int has_repeating_digits(const int *digits, int len);

// 1 when the len digits alternate between two digits over all of them.
int is_same_repeating_digits(const int *digits, int len);

#endif
