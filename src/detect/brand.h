// Issuer prefix rules: length and leading digits give the card type.
#ifndef TARVIK_BRAND_H
#define TARVIK_BRAND_H

// Runs the rules for the candidate's length; always returns 0.
int process_prefix(int len, long long offset);

// 1 when a rule of this length takes the candidate in cardbuf.
int brand_matches(int len);

// Bit len is set (len 14, 15 or 16) when a rule of that length takes a
// candidate whose first four digits read p4: the rules look no further, so
// the scanner may pass over all others unchecked.
int brand_prefix_lengths(int p4);

void check_diners_club_cb_14(long long offset);
void check_jcb_15(long long offset);
void check_enroute_15(long long offset);
void check_amex_15(long long offset);
void check_jcb_16(long long offset);
void check_discover_16(long long offset);
void check_visa_16(long long offset);
void check_mastercard_16(long long offset);

#endif
