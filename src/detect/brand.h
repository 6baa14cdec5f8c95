// Issuer prefix rules: length and leading digits give the card type.
#ifndef TARVIK_BRAND_H
#define TARVIK_BRAND_H

#include "detect/scan_state.h"

// Runs the rules of the scan's table in their order on the candidate in
// the scan's cardbuf, up to the first that takes it, and returns what its
// report answers (REPORT_GO_ON or REPORT_STOP, report.h); REPORT_GO_ON
// when none does.
int process_prefix(scan_state_t &scan, int len, long long offset);

// Reports cardbuf's len digits, taken by the rule of type, with their track
// mark to the scan's report: its answer.
int report_match(scan_state_t &scan, const char *type, int len, long long offset);

// 1 when a classic rule of this length takes a candidate with these digits.
int brand_matches(const int *digits, int len);

// The classic rules one by one.

void check_diners_club_cb_14(scan_state_t &scan, long long offset);
void check_jcb_15(scan_state_t &scan, long long offset);
void check_enroute_15(scan_state_t &scan, long long offset);
void check_amex_15(scan_state_t &scan, long long offset);
void check_jcb_16(scan_state_t &scan, long long offset);
void check_discover_16(scan_state_t &scan, long long offset);
void check_visa_16(scan_state_t &scan, long long offset);
void check_mastercard_16(scan_state_t &scan, long long offset);

#endif
