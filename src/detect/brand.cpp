#include "detect/brand.h"

#include "report/result.h"
#include "run/run_state.h"

// The leading n digits of the candidate read as a decimal number.
static int prefix(int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + run_state.cardbuf[i];
    return v;
}

static int one_of(int v, const int *values, int count)
{
    for (int i = 0; i < count; i++)
        if (v == values[i])
            return 1;
    return 0;
}

static int is_diners_club_cb_14()
{
    int p3 = prefix(3);
    return (p3 >= 300 && p3 <= 305) || (p3 >= 380 && p3 <= 388) || prefix(2) == 36;
}

void check_diners_club_cb_14(long long offset)
{
    if (is_diners_club_cb_14())
        print_result("DINERS_CLUB_CARTE_BLANCHE", 14, offset);
}

static int is_jcb_15()
{
    static const int values[] = {2131, 1800, 3528, 3529};
    return one_of(prefix(4), values, 4);
}

void check_jcb_15(long long offset)
{
    if (is_jcb_15())
        print_result("JCB", 15, offset);
}

static int is_enroute_15()
{
    int p = prefix(4);
    return p == 2014 || p == 2149;
}

void check_enroute_15(long long offset)
{
    if (is_enroute_15())
        print_result("ENROUTE", 15, offset);
}

static int is_amex_15()
{
    int p = prefix(2);
    return p == 34 || p == 37;
}

void check_amex_15(long long offset)
{
    if (is_amex_15())
        print_result("AMEX", 15, offset);
}

static int is_jcb_16()
{
    static const int values[] = {3088, 3096, 3112, 3158, 3337, 3528, 3529};
    return one_of(prefix(4), values, 7);
}

void check_jcb_16(long long offset)
{
    if (is_jcb_16())
        print_result("JCB", 16, offset);
}

static int is_discover_16()
{
    return prefix(4) == 6011;
}

void check_discover_16(long long offset)
{
    if (is_discover_16())
        print_result("DISCOVER", 16, offset);
}

static int is_visa_16()
{
    return prefix(1) == 4;
}

void check_visa_16(long long offset)
{
    if (is_visa_16())
        print_result("VISA", 16, offset);
}

static int is_mastercard_16()
{
    int p = prefix(2);
    return p >= 51 && p <= 55;
}

void check_mastercard_16(long long offset)
{
    if (is_mastercard_16())
        print_result("MASTERCARD", 16, offset);
}

int process_prefix(int len, long long offset)
{
    switch (len) {
    case 14:
        check_diners_club_cb_14(offset);
        break;
    case 15:
        check_amex_15(offset);
        check_enroute_15(offset);
        check_jcb_15(offset);
        break;
    case 16:
        check_mastercard_16(offset);
        check_visa_16(offset);
        check_discover_16(offset);
        check_jcb_16(offset);
        break;
    }
    return 0;
}

int brand_matches(int len)
{
    switch (len) {
    case 14: return is_diners_club_cb_14();
    case 15: return is_amex_15() || is_enroute_15() || is_jcb_15();
    case 16: return is_mastercard_16() || is_visa_16() || is_discover_16() || is_jcb_16();
    }
    return 0;
}

int brand_prefix_lengths(int p4)
{
    int *d = run_state.cardbuf, saved[4];
    for (int t = 0; t < 4; t++) {
        saved[t] = d[t];
        d[t] = p4 / (t == 0 ? 1000 : t == 1 ? 100 : t == 2 ? 10 : 1) % 10;
    }
    int lengths = 0;
    for (int len = 14; len <= 16; len++)
        lengths |= brand_matches(len) << len;
    for (int t = 0; t < 4; t++)
        d[t] = saved[t];
    return lengths;
}
