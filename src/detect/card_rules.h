// The issuer rules: which lengths and leading digits make a card number of
// which type. This table decides it; process_prefix, the check_* rules,
// brand_matches and every table of the fast scanner are made from it.
#ifndef TARVIK_CARD_RULES_H
#define TARVIK_CARD_RULES_H

// What a rule may ask and what the scanner offers.
enum {
    MAX_PREFIX_DIGITS = 4,     // a rule reads at most this many leading digits
    MIN_CHECKED_LENGTH = 13,   // the shortest number offered to luhn_check
    MAX_CHECKED_LENGTH = 16,   // the longest, the digits the window keeps
    MIN_REPORTED_LENGTH = 14,  // the lengths a rule may have
    MAX_REPORTED_LENGTH = 16,
    MAX_RANGES = 8,            // leading-digit ranges of one rule
};

// The candidate's first `digits` digits, read as a decimal number, lie in
// [lo, hi].
struct prefix_range {
    int digits, lo, hi;
};

struct card_rule {
    const char *type;
    int length;
    prefix_range ranges[MAX_RANGES];  // the first with 0 digits ends them
};

// In the order process_prefix runs them.
inline constexpr card_rule card_rules[] = {
    {"DINERS_CLUB_CARTE_BLANCHE", 14, {{3, 300, 305}, {3, 380, 388}, {2, 36, 36}}},
    {"AMEX", 15, {{2, 34, 34}, {2, 37, 37}}},
    {"ENROUTE", 15, {{4, 2014, 2014}, {4, 2149, 2149}}},
    {"JCB", 15, {{4, 2131, 2131}, {4, 1800, 1800}, {4, 3528, 3528}, {4, 3529, 3529}}},
    {"MASTERCARD", 16, {{2, 51, 55}}},
    {"VISA", 16, {{1, 4, 4}}},
    {"DISCOVER", 16, {{4, 6011, 6011}}},
    {"JCB", 16, {{4, 3088, 3088}, {4, 3096, 3096}, {4, 3112, 3112}, {4, 3158, 3158}, {4, 3337, 3337},
                 {4, 3528, 3528}, {4, 3529, 3529}}},
};

constexpr int RULE_COUNT = (int)(sizeof card_rules / sizeof *card_rules);

constexpr int power_of_10(int n) { return n == 0 ? 1 : 10 * power_of_10(n - 1); }

// The leading n digits read as a decimal number.
constexpr int leading_value(const int *digits, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + digits[i];
    return v;
}

// Whether the rule takes a candidate of its length with these digits.
constexpr bool rule_takes(const card_rule &r, const int *digits)
{
    for (const prefix_range &p : r.ranges) {
        if (p.digits == 0)
            break;
        int v = leading_value(digits, p.digits);
        if (v >= p.lo && v <= p.hi)
            return true;
    }
    return false;
}

// The rule of this type and length; a name that is not in the table stops
// the build where it is used as a constant.
constexpr int rule_of(const char *type, int length)
{
    for (int k = 0; k < RULE_COUNT; k++) {
        const char *a = card_rules[k].type, *b = type;
        while (*a && *a == *b)
            a++, b++;
        if (*a == *b && card_rules[k].length == length)
            return k;
    }
    throw "no such rule";
}

// The lengths that rules take by the first MAX_PREFIX_DIGITS digits: bit
// len - MIN_REPORTED_LENGTH of of[p] for a candidate that opens with p.
// Rules look no further, so this is exact.
struct leading_lengths {
    unsigned char of[10000];
};

constexpr leading_lengths make_leading_lengths()
{
    leading_lengths t{};
    for (const card_rule &r : card_rules)
        for (const prefix_range &p : r.ranges) {
            if (p.digits == 0)
                break;
            int scale = power_of_10(MAX_PREFIX_DIGITS - p.digits);
            for (int v = p.lo * scale; v < (p.hi + 1) * scale; v++)
                t.of[v] |= (unsigned char)(1 << (r.length - MIN_REPORTED_LENGTH));
        }
    return t;
}

inline constexpr leading_lengths lengths_by_leading4 = make_leading_lengths();

// What the scanner and its tables assume of the rules.
constexpr bool rules_within_limits()
{
    for (const card_rule &r : card_rules) {
        if (r.length < MIN_REPORTED_LENGTH || r.length > MAX_REPORTED_LENGTH || r.ranges[0].digits == 0)
            return false;
        for (const prefix_range &p : r.ranges) {
            if (p.digits == 0)
                break;
            if (p.digits > MAX_PREFIX_DIGITS || p.lo < power_of_10(p.digits - 1) || p.lo > p.hi ||
                p.hi >= power_of_10(p.digits))
                return false;
        }
    }
    return true;
}
static_assert(rules_within_limits(), "a rule has a length outside 14 to 16, no range, a range that is empty, or "
                                     "more than MAX_PREFIX_DIGITS digits or a leading 0");

// No two rules of one length take the same number: a number has one type.
constexpr bool rules_apart()
{
    for (int a = 0; a < RULE_COUNT; a++)
        for (int b = a + 1; b < RULE_COUNT; b++) {
            if (card_rules[a].length != card_rules[b].length)
                continue;
            for (const prefix_range &p : card_rules[a].ranges)
                for (const prefix_range &q : card_rules[b].ranges) {
                    if (p.digits == 0 || q.digits == 0)
                        continue;
                    // Both as ranges of MAX_PREFIX_DIGITS leading digits.
                    int ps = power_of_10(MAX_PREFIX_DIGITS - p.digits), qs = power_of_10(MAX_PREFIX_DIGITS - q.digits);
                    if (p.lo * ps < (q.hi + 1) * qs && q.lo * qs < (p.hi + 1) * ps)
                        return false;
                }
        }
    return true;
}
static_assert(rules_apart(), "two rules of one length take the same leading digits");
static_assert(MAX_PREFIX_DIGITS == 4, "lengths_by_leading4 is indexed by four digits");
static_assert(MIN_CHECKED_LENGTH < MIN_REPORTED_LENGTH && MAX_REPORTED_LENGTH == MAX_CHECKED_LENGTH,
              "the fast scanner never offers 13 digits, as no rule takes them");

#endif
