// Issuer prefix rules: length and leading digits give the card type.
#ifndef TARVIK_BRAND_H
#define TARVIK_BRAND_H

// Runs the rules of the candidate's length in their order; always returns 0.
int process_prefix(int len, long long offset);

// 1 when a rule of this length takes a candidate with these digits.
int brand_matches(const int *digits, int len);

void check_diners_club_cb_14(long long offset);
void check_jcb_15(long long offset);
void check_enroute_15(long long offset);
void check_amex_15(long long offset);
void check_jcb_16(long long offset);
void check_discover_16(long long offset);
void check_visa_16(long long offset);
void check_mastercard_16(long long offset);

#endif
