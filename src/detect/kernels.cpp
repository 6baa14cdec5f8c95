// The ordered list of kernels, the processor's features, the choice of
// kernel (the first in the list whose features the processor has, unless
// scanner_select names one), and the block step that runs it.
#include "detect/kernels.h"

#include <stdio.h>
#include <string.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "detect/block.h"
#include "base/run_state.h"

extern constexpr scan_kernel scan_kernels[] = {
#if defined(__x86_64__)
    {"avx2", AVX2_FEATURES, scan_block_avx2},
    {"sse2", SSE2_FEATURES, scan_block_sse2},
#endif
    {"portable", "", scan_block_portable},
};
extern const int scan_kernel_count = (int)(sizeof scan_kernels / sizeof *scan_kernels);

// Where CPUID reports a feature: the leaf and subleaf, the register (0 to
// 3 for eax to edx) and the bit. avx and avx2 also need the system to
// save the ymm registers.
struct cpu_feature {
    const char *name;
    unsigned leaf, subleaf;
    int reg, bit;
    bool ymm;
};

static constexpr cpu_feature cpu_features[] = {
    {"sse2", 1, 0, 3, 26, false},   {"sse3", 1, 0, 2, 0, false},    {"ssse3", 1, 0, 2, 9, false},
    {"sse4.1", 1, 0, 2, 19, false}, {"sse4.2", 1, 0, 2, 20, false}, {"popcnt", 1, 0, 2, 23, false},
    {"avx", 1, 0, 2, 28, true},     {"avx2", 7, 0, 1, 5, true},     {"bmi", 7, 0, 1, 3, false},
    {"bmi2", 7, 0, 1, 8, false},    {"lzcnt", 0x80000001, 0, 2, 5, false},
};

// The feature named by text[0, n), or nullptr.
static constexpr const cpu_feature *feature_named(const char *text, size_t n)
{
    for (const cpu_feature &f : cpu_features) {
        size_t i = 0;
        while (i < n && f.name[i] == text[i])
            i++;
        if (i == n && f.name[n] == '\0')
            return &f;
    }
    return nullptr;
}

// Every name of a comma-separated list is in the table above.
static constexpr bool features_known(const char *list)
{
    while (*list) {
        size_t n = 0;
        while (list[n] && list[n] != ',')
            n++;
        if (!feature_named(list, n))
            return false;
        list += n + (list[n] == ',');
    }
    return true;
}

static constexpr bool kernels_known()
{
    for (const scan_kernel &k : scan_kernels)
        if (!features_known(k.features))
            return false;
    return true;
}
static_assert(kernels_known(), "a kernel names a CPU feature that cpu_features does not know");

#if defined(__x86_64__)
static bool system_saves_ymm()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c >> 27 & 1))  // OSXSAVE
        return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6) == 6;  // xmm and ymm state
}

static bool cpu_has_feature(const cpu_feature &f)
{
    unsigned r[4];
    if (!__get_cpuid_count(f.leaf, f.subleaf, &r[0], &r[1], &r[2], &r[3]))
        return false;
    return (r[f.reg] >> f.bit & 1) && (!f.ymm || system_saves_ymm());
}
#else
static bool cpu_has_feature(const cpu_feature &) { return false; }
#endif

bool cpu_has(const char *features, char *lacking, size_t cap)
{
    bool all = true;
    size_t used = 0;
    if (cap)
        lacking[0] = '\0';
    for (const char *p = features; *p;) {
        size_t n = 0;
        while (p[n] && p[n] != ',')
            n++;
        const cpu_feature *f = feature_named(p, n);
        if (!f || !cpu_has_feature(*f)) {
            if (used < cap) {
                int w = snprintf(lacking + used, cap - used, "%s%.*s", all ? "" : ",", (int)n, p);
                used += w > 0 ? (size_t)w : 0;
            }
            all = false;
        }
        p += n + (p[n] == ',');
    }
    return all;
}

static const scan_kernel *forced;  // by scanner_select

static const scan_kernel *first_usable()
{
    for (const scan_kernel &k : scan_kernels)
        if (cpu_has(k.features, nullptr, 0))
            return &k;
    return &scan_kernels[scan_kernel_count - 1];
}

const scan_kernel &chosen_kernel()
{
    if (forced)
        return *forced;
    static const scan_kernel *const best = first_usable();
    return *best;
}

int scanner_select(const char *kind)
{
    if (strcmp(kind, "best") == 0) {
        forced = nullptr;
        return 0;
    }
    for (const scan_kernel &k : scan_kernels) {
        if (strcmp(kind, k.name) != 0)
            continue;
        if (!cpu_has(k.features, nullptr, 0))
            return -2;
        forced = &k;
        return 0;
    }
    return -1;
}

const char *scanner_kernel() { return chosen_kernel().name; }

int scan_block(scan_state_t &s, int n)
{
    s.block_len = n;
    int stop = chosen_kernel().scan_block(s, n);
    // As written, the status calls of the last bytes of a whole block wait
    // for the next, with the numbers that end there.
    if (run_state.newstatus)
        status_upto(s, s.block_base + (stop != NO_STOP ? stop : n - 1 - (s.as_written && n == BLOCK_SIZE ? DEFERRED : 0)));
    return stop == NO_STOP ? -1 : stop < 0 ? 0 : stop;
}
