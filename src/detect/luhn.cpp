#include "detect/luhn.h"

#include "detect/brand.h"
#include "report/report.h"

// Doubles every second digit counted leftward from the check digit.
static int remainder(const int *d, int len)
{
    int sum = 0;
    for (int i = len - 1, dbl = 0; i >= 0; i--, dbl ^= 1) {
        int v = dbl ? d[i] * 2 : d[i];
        sum += v > 9 ? v - 9 : v;
    }
    return sum % 10;
}

int luhn_check(scan_state_t &scan, int len, long long offset)
{
    const int *d = scan.cardbuf;
    if (d[0] <= 0)
        return 0;
    int rem = remainder(d, len);
    if (rem != 0)
        return rem;
    if (has_repeating_digits(d, len) || is_same_repeating_digits(d, len))
        return 0;
    return process_prefix(scan, len, offset) == REPORT_STOP ? -1 : 0;
}

int has_repeating_digits(const int *d, int len)
{
    // Slot 0 is compared with itself, so a block at the start counts its
    // first digit and one anywhere else does not.
    int prev = d[0], count = 0;
    for (int i = 0; i < len; i++) {
        if (d[i] == prev) {
            if (++count == 7)
                return 1;
        } else {
            count = 0;
        }
        prev = d[i];
    }
    return 0;
}

int is_same_repeating_digits(const int *d, int len)
{
    int a = d[0], b = d[1];
    for (int i = 0; i < len; i += 2) {
        if (i > 0 && d[i] != a)
            return 0;
        if (i + 1 < len && d[i + 1] != b)
            return 0;
    }
    return 1;
}
