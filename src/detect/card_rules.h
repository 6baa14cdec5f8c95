// The issuer rules: which lengths and leading digits make a card number of
// which type, in two tables (--issuers=classic, the default, and
// --issuers=current), and the layouts in which issuers print the digits
// (--as-written). These tables decide it; process_prefix, the check_*
// rules, brand_matches and every table of the fast scanner are made from
// them.
#ifndef TARVIK_CARD_RULES_H
#define TARVIK_CARD_RULES_H

// What a rule may ask and what the scanner offers.
enum {
    MAX_PREFIX_DIGITS = 6,     // a rule reads at most this many leading digits
    LEADING_DIGITS = 4,        // the digits that decide whether some rule of a length takes a number
    MIN_CHECKED_LENGTH = 13,   // the shortest number offered to luhn_check
    MIN_REPORTED_LENGTH = 14,  // the lengths a rule may have
    MAX_REPORTED_LENGTH = 19,
    MAX_RANGES = 8,            // leading-digit ranges of one rule
    LENGTH_COUNT = MAX_REPORTED_LENGTH - MIN_REPORTED_LENGTH + 1,
};

// The candidate's first `digits` digits, read as a decimal number, lie in
// [lo, hi].
struct prefix_range {
    int digits, lo, hi;
};

// Numbers of shortest to longest digits whose leading digits lie in one of
// the ranges.
struct card_rule {
    const char *type;
    int shortest, longest;
    prefix_range ranges[MAX_RANGES];  // the first with 0 digits ends them
};

// In the order process_prefix runs them: the first rule that takes a
// number gives its type.
inline constexpr card_rule classic_rules[] = {
    {"DINERS_CLUB_CARTE_BLANCHE", 14, 14, {{3, 300, 305}, {3, 380, 388}, {2, 36, 36}}},
    {"AMEX", 15, 15, {{2, 34, 34}, {2, 37, 37}}},
    {"ENROUTE", 15, 15, {{4, 2014, 2014}, {4, 2149, 2149}}},
    {"JCB", 15, 15, {{4, 2131, 2131}, {4, 1800, 1800}, {4, 3528, 3528}, {4, 3529, 3529}}},
    {"MASTERCARD", 16, 16, {{2, 51, 55}}},
    {"VISA", 16, 16, {{1, 4, 4}}},
    {"DISCOVER", 16, 16, {{4, 6011, 6011}}},
    {"JCB", 16, 16, {{4, 3088, 3088}, {4, 3096, 3096}, {4, 3112, 3112}, {4, 3158, 3158}, {4, 3337, 3337},
                     {4, 3528, 3528}, {4, 3529, 3529}}},
};

// What the networks issue today (the manual page names the documents).
// Discover's 622126 to 622925 lie inside UnionPay's 62 and come first:
// the more particular range names the type.
inline constexpr card_rule current_rules[] = {
    {"VISA", 16, 16, {{1, 4, 4}}},
    {"VISA", 19, 19, {{1, 4, 4}}},
    {"MASTERCARD", 16, 16, {{2, 51, 55}, {4, 2221, 2720}}},
    {"AMEX", 15, 15, {{2, 34, 34}, {2, 37, 37}}},
    {"DISCOVER", 16, 19, {{4, 6011, 6011}, {6, 622126, 622925}, {3, 644, 649}, {2, 65, 65}}},
    {"UNIONPAY", 16, 19, {{2, 62, 62}}},
    {"JCB", 16, 19, {{4, 3528, 3589}}},
    {"DINERS_CLUB", 14, 19, {{3, 300, 305}, {4, 3095, 3095}, {2, 36, 36}, {2, 38, 39}}},
    {"MAESTRO", 16, 19, {{4, 5018, 5018}, {4, 5020, 5020}, {4, 5038, 5038}, {4, 5893, 5893}, {4, 6304, 6304},
                         {4, 6759, 6759}, {4, 6761, 6763}}},
    {"MIR", 16, 19, {{4, 2200, 2204}}},
};

enum { ISSUERS_CLASSIC, ISSUERS_CURRENT, ISSUER_TABLES };

struct issuer_table {
    const char *name;  // as --issuers= takes it
    const card_rule *rules;
    int count;
};

inline constexpr issuer_table issuer_tables[ISSUER_TABLES] = {
    {"classic", classic_rules, (int)(sizeof classic_rules / sizeof *classic_rules)},
    {"current", current_rules, (int)(sizeof current_rules / sizeof *current_rules)},
};

constexpr int power_of_10(int n) { return n == 0 ? 1 : 10 * power_of_10(n - 1); }

// The leading n digits read as a decimal number.
constexpr int leading_value(const int *digits, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + digits[i];
    return v;
}

constexpr bool rule_has_length(const card_rule &r, int len) { return len >= r.shortest && len <= r.longest; }

// Whether the rule takes a candidate of one of its lengths with these digits.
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

// The first rule of the table that takes len digits, or -1.
constexpr int rule_for(const issuer_table &t, const int *digits, int len)
{
    for (int k = 0; k < t.count; k++)
        if (rule_has_length(t.rules[k], len) && rule_takes(t.rules[k], digits))
            return k;
    return -1;
}

constexpr bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// The classic rule of this type and length; a name that is not in the
// table stops the build where it is used as a constant.
constexpr int rule_of(const char *type, int length)
{
    const issuer_table &t = issuer_tables[ISSUERS_CLASSIC];
    for (int k = 0; k < t.count; k++)
        if (same_text(t.rules[k].type, type) && rule_has_length(t.rules[k], length))
            return k;
    throw "no such rule";
}

constexpr int shortest_of(const issuer_table &t)
{
    int n = MAX_REPORTED_LENGTH;
    for (int k = 0; k < t.count; k++)
        n = t.rules[k].shortest < n ? t.rules[k].shortest : n;
    return n;
}

constexpr int longest_of(const issuer_table &t)
{
    int n = MIN_REPORTED_LENGTH;
    for (int k = 0; k < t.count; k++)
        n = t.rules[k].longest > n ? t.rules[k].longest : n;
    return n;
}

// The lengths that rules take by the first LEADING_DIGITS digits: bit
// len - MIN_REPORTED_LENGTH of of[p] for a candidate that opens with p.
// A range of more digits marks every opening it touches;
// leading_digits_decide() proves that this stays exact.
struct leading_lengths {
    unsigned char of[10000];
};

constexpr int opening_of(int v, int digits, int scale_to)
{
    return digits >= scale_to ? v / power_of_10(digits - scale_to) : v * power_of_10(scale_to - digits);
}

constexpr leading_lengths make_leading_lengths(const issuer_table &t)
{
    leading_lengths l{};
    for (int k = 0; k < t.count; k++)
        for (const prefix_range &p : t.rules[k].ranges) {
            if (p.digits == 0)
                break;
            int lo = opening_of(p.lo, p.digits, LEADING_DIGITS);
            int hi = p.digits >= LEADING_DIGITS ? opening_of(p.hi, p.digits, LEADING_DIGITS)
                                                : opening_of(p.hi + 1, p.digits, LEADING_DIGITS) - 1;
            for (int v = lo; v <= hi; v++)
                for (int len = t.rules[k].shortest; len <= t.rules[k].longest; len++)
                    l.of[v] |= (unsigned char)(1 << (len - MIN_REPORTED_LENGTH));
        }
    return l;
}

inline constexpr leading_lengths lengths_by_leading4[ISSUER_TABLES] = {
    make_leading_lengths(issuer_tables[ISSUERS_CLASSIC]),
    make_leading_lengths(issuer_tables[ISSUERS_CURRENT]),
};

// What the scanner and its tables assume of the rules.
constexpr bool rules_within_limits(const issuer_table &t)
{
    for (int k = 0; k < t.count; k++) {
        const card_rule &r = t.rules[k];
        if (r.shortest < MIN_REPORTED_LENGTH || r.longest > MAX_REPORTED_LENGTH || r.shortest > r.longest ||
            r.ranges[0].digits == 0)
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

// Whether some rule takes a number of a length depends on its first
// LEADING_DIGITS digits alone: every opening that a longer range cuts is
// taken whole at the range's lengths by one rule or another.
constexpr bool leading_digits_decide(const issuer_table &t)
{
    for (int k = 0; k < t.count; k++)
        for (const prefix_range &p : t.rules[k].ranges) {
            if (p.digits <= LEADING_DIGITS)
                continue;
            int scale = power_of_10(p.digits - LEADING_DIGITS);
            for (int end = 0; end < 2; end++)
                for (int v = (end ? p.hi : p.lo) / scale * scale, stop = v + scale; v < stop; v++) {
                    int d[MAX_PREFIX_DIGITS] = {};
                    for (int i = p.digits - 1, x = v; i >= 0; i--, x /= 10)
                        d[i] = x % 10;
                    for (int len = t.rules[k].shortest; len <= t.rules[k].longest; len++)
                        if (rule_for(t, d, len) < 0)
                            return false;
                }
        }
    return true;
}

// No two rules of one length take the same number.
constexpr bool rules_apart(const issuer_table &t)
{
    for (int a = 0; a < t.count; a++)
        for (int b = a + 1; b < t.count; b++) {
            const card_rule &ra = t.rules[a], &rb = t.rules[b];
            if (ra.longest < rb.shortest || rb.longest < ra.shortest)
                continue;
            for (const prefix_range &p : ra.ranges)
                for (const prefix_range &q : rb.ranges) {
                    if (p.digits == 0 || q.digits == 0)
                        continue;
                    // Both as ranges of MAX_PREFIX_DIGITS leading digits.
                    long long ps = power_of_10(MAX_PREFIX_DIGITS - p.digits), qs = power_of_10(MAX_PREFIX_DIGITS - q.digits);
                    if (p.lo * ps < (q.hi + 1) * qs && q.lo * qs < (p.hi + 1) * ps)
                        return false;
                }
        }
    return true;
}

static_assert(rules_within_limits(issuer_tables[ISSUERS_CLASSIC]) && rules_within_limits(issuer_tables[ISSUERS_CURRENT]),
              "a rule has a length outside 14 to 19, no range, a range that is empty, or more than "
              "MAX_PREFIX_DIGITS digits or a leading 0");
static_assert(leading_digits_decide(issuer_tables[ISSUERS_CLASSIC]) &&
                  leading_digits_decide(issuer_tables[ISSUERS_CURRENT]),
              "a range of more than four digits cuts an opening that no other rule takes whole: "
              "lengths_by_leading4 would not be exact");
static_assert(rules_apart(issuer_tables[ISSUERS_CLASSIC]),
              "two classic rules of one length take the same leading digits: each classic number has one type");
static_assert(LEADING_DIGITS == 4, "lengths_by_leading4 is indexed by four digits");
static_assert(LENGTH_COUNT <= 8, "lengths_by_leading4 holds a bit for each length in a byte");
static_assert(MIN_CHECKED_LENGTH < MIN_REPORTED_LENGTH && shortest_of(issuer_tables[ISSUERS_CLASSIC]) == 14 &&
                  shortest_of(issuer_tables[ISSUERS_CURRENT]) == 14,
              "the fast scanner never offers 13 digits and begins its masks at 14");

// --as-written: the groups in which issuers print a number of each length,
// as sizes from the left. A number of a length with no layout here is
// found only written without separators.
enum { MAX_GROUPS = 5 };

struct digit_layout {
    int length;
    int groups[MAX_GROUPS];  // the first 0 ends them
};

inline constexpr digit_layout layouts[] = {
    {14, {4, 6, 4}},       {15, {4, 6, 5}},       {16, {4, 4, 4, 4}},    {17, {4, 4, 4, 5}},
    {17, {4, 4, 4, 4, 1}}, {18, {4, 4, 4, 6}},    {18, {4, 4, 4, 4, 2}}, {19, {4, 4, 4, 4, 3}},
};

constexpr int layout_count = (int)(sizeof layouts / sizeof *layouts);

// The largest group of any layout.
constexpr int largest_group()
{
    int g = 0;
    for (const digit_layout &l : layouts)
        for (int k = 0; k < MAX_GROUPS && l.groups[k]; k++)
            g = l.groups[k] > g ? l.groups[k] : g;
    return g;
}

constexpr bool layouts_add_up()
{
    for (const digit_layout &l : layouts) {
        int sum = 0, k = 0;
        for (; k < MAX_GROUPS && l.groups[k]; k++)
            sum += l.groups[k];
        if (sum != l.length || k < 2 || l.length < MIN_REPORTED_LENGTH || l.length > MAX_REPORTED_LENGTH)
            return false;
    }
    return true;
}
static_assert(layouts_add_up(), "a layout's groups do not add up to its length, or it has one group");
// The scanner tells a group of a layout from a number written whole by the
// bytes around a separator: a group in UTF-16 spans 2 bytes a digit and
// one more, and must stay shorter than the shortest whole number.
static_assert(2 * largest_group() + 1 < MIN_REPORTED_LENGTH,
              "a layout's group is too large to be told from a number written without separators");

#endif
