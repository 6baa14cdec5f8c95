// Issuer prefix rules: length and leading digits give the card type.
#ifndef TARVIK_BRAND_H
#define TARVIK_BRAND_H

// Runs the rules for the candidate's length; always returns 0.
int process_prefix(int len, long long offset);

// Bit d is set when a candidate of this length that begins with the digit d
// can match a rule, so the scanner may pass over all others unchecked.
int brand_first_digits(int len);

void check_diners_club_cb_14(long long offset);
void check_jcb_15(long long offset);
void check_enroute_15(long long offset);
void check_amex_15(long long offset);
void check_jcb_16(long long offset);
void check_discover_16(long long offset);
void check_visa_16(long long offset);
void check_mastercard_16(long long offset);

#endif
