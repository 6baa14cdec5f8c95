// The gate between the scanner and the brand rules.
#ifndef TARVIK_LUHN_H
#define TARVIK_LUHN_H

// Candidate: slots 0..len-1 of cardbuf. Returns the Luhn remainder (1-9)
// when the checksum fails, else 0; a valid candidate that is not made of
// repeated digits goes on to process_prefix.
int luhn_check(int len, long long offset);

// 1 when the candidate starts with 7 equal digits or holds 8 in a row.
int has_repeating_digits(int len);

// 1 when the candidate alternates between two digits over all its slots.
int is_same_repeating_digits(int len);

#endif
