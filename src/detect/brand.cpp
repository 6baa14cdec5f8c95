#include "detect/brand.h"

#include "detect/card_rules.h"
#include "detect/track.h"
#include "report/report.h"

int report_match(scan_state_t &scan, const char *type, int len, long long offset)
{
    report_t &r = report_of(scan);
    return r.match(r, scan, type, len, offset, track_mark(scan, len));
}

// Reports the candidate in cardbuf, of len digits, when the rule takes it:
// the report's answer then, else -1.
static int check_rule(scan_state_t &scan, const card_rule &r, int len, long long offset)
{
    if (!rule_has_length(r, len) || !rule_takes(r, scan.cardbuf))
        return -1;
    return report_match(scan, r.type, len, offset);
}

// Each classic rule on its own, named by its type and length; a name that
// is not in the table stops the build.
template <int k, int len>
static void named_rule(scan_state_t &scan, long long offset)
{
    check_rule(scan, classic_rules[k], len, offset);
}

void check_diners_club_cb_14(scan_state_t &scan, long long offset)
{
    named_rule<rule_of("DINERS_CLUB_CARTE_BLANCHE", 14), 14>(scan, offset);
}
void check_jcb_15(scan_state_t &scan, long long offset) { named_rule<rule_of("JCB", 15), 15>(scan, offset); }
void check_enroute_15(scan_state_t &scan, long long offset) { named_rule<rule_of("ENROUTE", 15), 15>(scan, offset); }
void check_amex_15(scan_state_t &scan, long long offset) { named_rule<rule_of("AMEX", 15), 15>(scan, offset); }
void check_jcb_16(scan_state_t &scan, long long offset) { named_rule<rule_of("JCB", 16), 16>(scan, offset); }
void check_discover_16(scan_state_t &scan, long long offset) { named_rule<rule_of("DISCOVER", 16), 16>(scan, offset); }
void check_visa_16(scan_state_t &scan, long long offset) { named_rule<rule_of("VISA", 16), 16>(scan, offset); }
void check_mastercard_16(scan_state_t &scan, long long offset)
{
    named_rule<rule_of("MASTERCARD", 16), 16>(scan, offset);
}

int process_prefix(scan_state_t &scan, int len, long long offset)
{
    const issuer_table &t = issuer_tables[scan.issuers];
    for (int k = 0; k < t.count; k++) {
        int answer = check_rule(scan, t.rules[k], len, offset);
        if (answer >= 0)
            return answer;
    }
    return REPORT_GO_ON;
}

int brand_matches(const int *digits, int len)
{
    return rule_for(issuer_tables[ISSUERS_CLASSIC], digits, len) >= 0;
}
