#include "detect/brand.h"

#include "detect/card_rules.h"
#include "report/result.h"

// Reports the candidate in cardbuf when rule k takes it.
static void check_rule(scan_state_t &scan, int k, long long offset)
{
    const card_rule &r = card_rules[k];
    if (rule_takes(r, scan.cardbuf))
        print_result(scan, r.type, r.length, offset);
}

// Each rule on its own, named by its type and length; a name that is not
// in the table stops the build.
template <int k>
static void named_rule(scan_state_t &scan, long long offset)
{
    check_rule(scan, k, offset);
}

void check_diners_club_cb_14(scan_state_t &scan, long long offset)
{
    named_rule<rule_of("DINERS_CLUB_CARTE_BLANCHE", 14)>(scan, offset);
}
void check_jcb_15(scan_state_t &scan, long long offset) { named_rule<rule_of("JCB", 15)>(scan, offset); }
void check_enroute_15(scan_state_t &scan, long long offset) { named_rule<rule_of("ENROUTE", 15)>(scan, offset); }
void check_amex_15(scan_state_t &scan, long long offset) { named_rule<rule_of("AMEX", 15)>(scan, offset); }
void check_jcb_16(scan_state_t &scan, long long offset) { named_rule<rule_of("JCB", 16)>(scan, offset); }
void check_discover_16(scan_state_t &scan, long long offset) { named_rule<rule_of("DISCOVER", 16)>(scan, offset); }
void check_visa_16(scan_state_t &scan, long long offset) { named_rule<rule_of("VISA", 16)>(scan, offset); }
void check_mastercard_16(scan_state_t &scan, long long offset) { named_rule<rule_of("MASTERCARD", 16)>(scan, offset); }

int process_prefix(scan_state_t &scan, int len, long long offset)
{
    for (int k = 0; k < RULE_COUNT; k++)
        if (card_rules[k].length == len)
            check_rule(scan, k, offset);
    return 0;
}

int brand_matches(const int *digits, int len)
{
    for (const card_rule &r : card_rules)
        if (r.length == len && rule_takes(r, digits))
            return 1;
    return 0;
}
