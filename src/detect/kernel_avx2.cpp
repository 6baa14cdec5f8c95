// The kernel of processors with AVX2: bytes classified by two nibble
// lookups, the copy compacted by shuffles, and the screen of leading
// digits and checksums made 32 starts at a time.
#if defined(__x86_64__)
#include <immintrin.h>

#include "detect/block.h"
#include "detect/kernels.h"

#define AVX2_TARGET __attribute__((target(AVX2_FEATURES)))

AVX2_TARGET static inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }

// The class of a byte from its two nibbles, with one table lookup each:
// by_low[l] & by_high[h] for the byte 16h + l has bit 0 for a digit, and
// some other bit for a separator. Bit 0 is the digits 0x30 to 0x39; every
// other bit stands for the separators of some high nibbles, those with the
// same low nibbles. A lookup by a byte from 0x80 up finds 0 unless its low
// nibble is masked, which is needed only when such a byte is not a break.
struct nibble_tables {
    uint8_t by_low[32], by_high[32];  // the same 16 in both lanes
    bool mask_low;
    bool fit;  // every class found a bit
};

static constexpr nibble_tables make_nibble_tables()
{
    nibble_tables t{};
    t.fit = true;
    unsigned lows_of_bit[8] = {};
    int bits = 1;
    t.by_high[3] = 1;
    for (int l = 0; l <= 9; l++)
        t.by_low[l] = 1;
    for (int h = 0; h < 16; h++) {
        unsigned lows = 0;
        for (int l = 0; l < 16; l++)
            if (byte_classes.of[16 * h + l] == SEPARATOR)
                lows |= 1u << l;
        if (!lows)
            continue;
        int bit = 1;
        while (bit < bits && lows_of_bit[bit] != lows)
            bit++;
        if (bit == 8) {
            t.fit = false;
            return t;
        }
        if (bit == bits)
            lows_of_bit[bits++] = lows;
        t.by_high[h] |= (uint8_t)(1 << bit);
        for (int l = 0; l < 16; l++)
            if (lows >> l & 1)
                t.by_low[l] |= (uint8_t)(1 << bit);
        if (h >= 8)
            t.mask_low = true;
    }
    for (int i = 0; i < 16; i++) {
        t.by_low[i + 16] = t.by_low[i];
        t.by_high[i + 16] = t.by_high[i];
    }
    return t;
}

static constexpr nibble_tables nibbles = make_nibble_tables();

// The lookups as the shuffles make them, for all 256 bytes.
static constexpr bool nibbles_classify()
{
    for (int c = 0; c < 256; c++) {
        int low = (c & 0x80) && !nibbles.mask_low ? 0 : nibbles.by_low[c & 15];
        int v = low & nibbles.by_high[c >> 4];
        if (byte_classes.of[c] != (v & 1 ? DIGIT : v ? SEPARATOR : BREAK))
            return false;
    }
    return true;
}
static_assert(nibbles.fit, "the separators need more than 7 sets of low nibbles: the AVX2 tables have 8 bits");
static_assert(nibbles_classify(), "the AVX2 nibble tables do not give the byte classes");

AVX2_TARGET static inline void classify_avx2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    const __m256i by_low = load32(nibbles.by_low), by_high = load32(nibbles.by_high);
    const __m256i nibble = _mm256_set1_epi8(15), zero = _mm256_setzero_si256();
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 2; q++) {
        __m256i v = load32(b + 32 * q);
        __m256i low = nibbles.mask_low ? _mm256_and_si256(v, nibble) : v;
        __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low),
                                     _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        // The digit bit 0, shifted to bit 7, is what movemask reads.
        d |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c, 7)) << (32 * q);
        k |= (uint64_t)(uint32_t)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, zero)) << (32 * q);
    }
    *dig = d;
    *keep = k;
}

// For each mask of 8 bytes, the indices of the bytes it keeps, in order.
struct squeeze_table {
    uint8_t of[256][8];
};

static constexpr squeeze_table make_squeeze()
{
    squeeze_table t{};
    for (int m = 0; m < 256; m++)
        for (int j = 0, n = 0; j < 8; j++)
            if (m >> j & 1)
                t.of[m][n++] = (uint8_t)j;
    return t;
}

static constexpr squeeze_table squeeze = make_squeeze();

AVX2_TARGET static inline void copy64(uint8_t *to, const uint8_t *from)
{
    __m256i a = load32(from), b = load32(from + 32);
    _mm256_storeu_si256((__m256i *)to, a);
    _mm256_storeu_si256((__m256i *)(to + 32), b);
}

AVX2_TARGET static inline int compact_avx2(const uint8_t *b, uint64_t kept, uint8_t *out)
{
    uint64_t gone = ~kept;
    int n = __builtin_popcountll(kept);
    if (n >= 62) {
        // One or two bytes out, as where a line break joins digits: the
        // pieces between them are moved whole, each over the last's tail.
        copy64(out, b);
        for (int shift = 1; gone; gone &= gone - 1, shift++) {
            int p = __builtin_ctzll(gone);
            copy64(out + p + 1 - shift, b + p + 1);
        }
        return n;
    }
    uint8_t *o = out;
    for (int g = 0; g < 8; g++) {
        unsigned m = (unsigned)(kept >> (8 * g)) & 0xff;
        __m128i v = _mm_loadl_epi64((const __m128i *)(b + 8 * g));
        __m128i s = _mm_loadl_epi64((const __m128i *)squeeze.of[m]);
        _mm_storel_epi64((__m128i *)o, _mm_shuffle_epi8(v, s));
        o += __builtin_popcount(m);
    }
    return (int)(o - out);
}

AVX2_TARGET static inline uint64_t digits_avx2(const uint8_t *x)
{
    const __m256i bias = _mm256_set1_epi8((char)('0' + 128)), ten = _mm256_set1_epi8((char)(10 - 128));
    uint64_t d = (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(ten, _mm256_sub_epi8(load32(x), bias)));
    return d | (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(ten, _mm256_sub_epi8(load32(x + 32), bias)))
                   << 32;
}

// The leading three digits as 16 bits of columns. A column is a set of
// openings D0 x D1 x D2 (digit sets of places 0, 1, 2); the bits of the
// columns that digit d is in at place t are by_place[t][half][d], and an
// opening is in the columns whose bits all three places have. Columns of 16
// digits take the lo byte, those of 15 and 14 the hi byte (columns14 are
// those of 14). Every opening that a rule of the length takes must be in a
// column of the length; a column may hold more, since the table of four
// leading digits behind the screen is exact. When the openings need more
// columns than there are bits, the two columns whose union adds the
// fewest openings become one, until they fit.
struct screen_column {
    unsigned place[3];  // bit d: digit d at the place
};

struct column_set {
    screen_column col[100];
    int n;
};

struct screen_tables {
    uint8_t by_place[3][2][32];
    uint8_t columns14;
    bool apart_14_15;  // no opening is in columns of both 14 and 15 digits
};

static constexpr int bit_count(unsigned v)
{
    int n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

static constexpr int column_size(const screen_column &c)
{
    return bit_count(c.place[0]) * bit_count(c.place[1]) * bit_count(c.place[2]);
}

static constexpr bool rule_opens(int len, int d0, int d1, int d2)
{
    for (int d3 = 0; d3 < 10; d3++)
        if (lengths_by_leading4.of[((d0 * 10 + d1) * 10 + d2) * 10 + d3] >> (len - MIN_REPORTED_LENGTH) & 1)
            return true;
    return false;
}

// Merges columns b into a and drops b.
static constexpr void merge_columns(column_set &s, int a, int b)
{
    for (int t = 0; t < 3; t++)
        s.col[a].place[t] |= s.col[b].place[t];
    s.col[b] = s.col[--s.n];
}

// Columns that differ at one place hold no more together than apart.
static constexpr void merge_alike(column_set &s)
{
    for (bool found = true; found;) {
        found = false;
        for (int a = 0; a < s.n && !found; a++)
            for (int b = a + 1; b < s.n && !found; b++) {
                int same = 0;
                for (int t = 0; t < 3; t++)
                    same += s.col[a].place[t] == s.col[b].place[t];
                if (same >= 2) {
                    merge_columns(s, a, b);
                    found = true;
                }
            }
    }
}

// The openings that merging a and b adds.
static constexpr int merge_cost(const column_set &s, int a, int b)
{
    screen_column u{}, both{};
    for (int t = 0; t < 3; t++) {
        u.place[t] = s.col[a].place[t] | s.col[b].place[t];
        both.place[t] = s.col[a].place[t] & s.col[b].place[t];
    }
    return column_size(u) - column_size(s.col[a]) - column_size(s.col[b]) + column_size(both);
}

struct cheapest_merge {
    int cost, a, b;
};

static constexpr cheapest_merge cheapest(const column_set &s)
{
    cheapest_merge m{1 << 30, -1, -1};
    for (int a = 0; a < s.n; a++)
        for (int b = a + 1; b < s.n; b++)
            if (merge_cost(s, a, b) < m.cost)
                m = {merge_cost(s, a, b), a, b};
    return m;
}

// The openings of len's rules, a column for each first two digits.
static constexpr column_set rule_columns(int len)
{
    column_set s{};
    for (int d0 = 0; d0 < 10; d0++)
        for (int d1 = 0; d1 < 10; d1++) {
            unsigned d2s = 0;
            for (int d2 = 0; d2 < 10; d2++)
                if (rule_opens(len, d0, d1, d2))
                    d2s |= 1u << d2;
            if (d2s)
                s.col[s.n++] = {{1u << d0, 1u << d1, d2s}};
        }
    merge_alike(s);
    return s;
}

static constexpr bool in_some(const column_set &s, int d0, int d1, int d2)
{
    for (int k = 0; k < s.n; k++)
        if ((s.col[k].place[0] >> d0 & s.col[k].place[1] >> d1 & s.col[k].place[2] >> d2) & 1)
            return true;
    return false;
}

static constexpr void put_columns(screen_tables &t, const column_set &s, int half, int first)
{
    for (int k = 0; k < s.n; k++)
        for (int place = 0; place < 3; place++)
            for (int d = 0; d < 10; d++)
                if (s.col[k].place[place] >> d & 1) {
                    t.by_place[place][half][d] |= (uint8_t)(1 << (first + k));
                    t.by_place[place][half][d + 16] |= (uint8_t)(1 << (first + k));
                }
}

static constexpr screen_tables make_screen_tables()
{
    column_set c16 = rule_columns(16), c15 = rule_columns(15), c14 = rule_columns(14);
    while (c16.n > 8) {
        cheapest_merge m = cheapest(c16);
        merge_columns(c16, m.a, m.b);
        merge_alike(c16);
    }
    while (c15.n + c14.n > 8) {
        cheapest_merge m15 = cheapest(c15), m14 = cheapest(c14);
        column_set &s = m15.cost <= m14.cost ? c15 : c14;
        cheapest_merge m = m15.cost <= m14.cost ? m15 : m14;
        merge_columns(s, m.a, m.b);
        merge_alike(s);
    }
    screen_tables t{};
    put_columns(t, c16, 0, 0);
    put_columns(t, c15, 1, 0);
    put_columns(t, c14, 1, c15.n);
    t.columns14 = (uint8_t)(((1 << c14.n) - 1) << c15.n);
    t.apart_14_15 = true;
    for (int o = 0; o < 1000; o++)
        if (in_some(c14, o / 100, o / 10 % 10, o % 10) && in_some(c15, o / 100, o / 10 % 10, o % 10))
            t.apart_14_15 = false;
    return t;
}

static constexpr screen_tables screen = make_screen_tables();

// Every opening that a rule takes passes the screen at the rule's length.
static constexpr bool screen_holds_rules()
{
    for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH; len++)
        for (int o = 0; o < 1000; o++) {
            int half = len < 16, d[3] = {o / 100, o / 10 % 10, o % 10};
            int bits = screen.by_place[0][half][d[0]] & screen.by_place[1][half][d[1]] & screen.by_place[2][half][d[2]];
            if (len < 16)
                bits &= len == 14 ? screen.columns14 : ~screen.columns14;
            if (rule_opens(len, d[0], d[1], d[2]) && !bits)
                return false;
        }
    return true;
}
static_assert(screen_holds_rules(), "the AVX2 screen drops openings that a rule takes");
static_assert(MIN_REPORTED_LENGTH == 14 && MAX_REPORTED_LENGTH == 16, "the screen has columns of 14, 15 and 16 digits");

// The pairs are kept mod 10, so every sum of the screen is at most
// MAX_SUM = 72 (sum15: a digit and 7 pairs). The multiples of 10 up to it
// differ in their low nibbles: a sum is one when the lookup by its low
// nibble gives it back. Bit 7 of a sum is 0, so the lookup needs no mask.
enum { MAX_SUM = 9 + 7 * 9 };

struct tens_table {
    uint8_t of[32];  // the same 16 in both lanes
    bool fit;
};

static constexpr tens_table make_tens()
{
    tens_table t{};
    for (int i = 0; i < 32; i++)
        t.of[i] = 0xff;
    t.fit = MAX_SUM < 128;
    for (int v = 0; v <= MAX_SUM; v += 10) {
        t.fit = t.fit && t.of[v & 15] == 0xff;
        t.of[v & 15] = t.of[(v & 15) + 16] = (uint8_t)v;
    }
    return t;
}

static constexpr tens_table tens = make_tens();

static constexpr bool tens_find_multiples()
{
    for (int v = 0; v <= MAX_SUM; v++)
        if ((tens.of[v & 15] == v) != (v % 10 == 0))
            return false;
    return true;
}
static_assert(tens.fit && tens_find_multiples(), "the sums of the AVX2 screen outgrow its table of multiples of 10");

// Lanes whose sum (at most MAX_SUM) is a multiple of 10.
AVX2_TARGET static inline __m256i multiples_of_10(__m256i v)
{
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(load32(tens.of), v), v);
}

// The checksums relative to each start: with the pair q(o) = 2x(o)
// (digits summed) + x(o + 1) mod 10, 16 digits sum q(0) + q(2) + ... +
// q(14), 14 digits the same without q(14), and 15 digits x(0) + q(1) +
// q(3) + ... + q(13). The pairs (pairs), and their sums over 2 and 4 of
// every other place (pairs2, pairs4), are made for the whole tile first,
// so that the loads of the last step find them written.
AVX2_TARGET __attribute__((noinline)) static uint64_t screen_avx2(scan_state_t &s, const uint8_t *x, int words,
                                                                 const uint64_t *checked, uint64_t (*hits)[3])
{
    uint8_t *pairs = s.pair_sums, *pairs2 = s.pair_sums2, *pairs4 = s.pair_sums4;
    const __m256i nibble = _mm256_set1_epi8(15), ten = _mm256_set1_epi8(10);
    // A shuffle reads the low nibble of a digit's byte, its value; the
    // table takes off the '0' that the next digit's byte adds.
    const __m256i twice = _mm256_setr_epi8(-48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0,  //
                                           -48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0);
    __m256i places[3][2];
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 2; k++)
            places[t][k] = load32(screen.by_place[t][k]);
    int n = 64 * words;
    uint64_t found = 0;
#pragma GCC unroll 4
    for (int p = 0; p < n + 96; p += 32) {
        // A pair of digits is at most 18: less 10 when it is 10 or more,
        // where the subtraction does not wrap below 0.
        __m256i q = _mm256_add_epi8(_mm256_shuffle_epi8(twice, load32(x + p)), load32(x + p + 1));
        _mm256_store_si256((__m256i *)(pairs + p), _mm256_min_epu8(q, _mm256_sub_epi8(q, ten)));
    }
#pragma GCC unroll 4
    for (int p = 0; p < n + 64; p += 32)
        _mm256_store_si256((__m256i *)(pairs2 + p), _mm256_add_epi8(load32(pairs + p), load32(pairs + p + 2)));
#pragma GCC unroll 4
    for (int p = 0; p < n + 32; p += 32)
        _mm256_store_si256((__m256i *)(pairs4 + p), _mm256_add_epi8(load32(pairs2 + p), load32(pairs2 + p + 4)));
    for (int w = 0; w < words; w++) {
        if (!checked[w])
            continue;
        uint32_t h[2][3];
        for (int half = 0; half < 2; half++) {
            int p = 64 * w + 32 * half;
            __m256i sum16 = _mm256_add_epi8(load32(pairs4 + p), load32(pairs4 + p + 8));
            __m256i sum14 = _mm256_sub_epi8(sum16, load32(pairs + p + 14));
            __m256i x0 = load32(x + p), x1 = load32(x + p + 1), x2 = load32(x + p + 2), columns[2];
            __m256i sum15 = _mm256_add_epi8(_mm256_add_epi8(_mm256_and_si256(x0, nibble), load32(pairs4 + p + 1)),
                                          _mm256_add_epi8(load32(pairs2 + p + 9), load32(pairs + p + 13)));
            for (int k = 0; k < 2; k++)
                columns[k] = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(places[0][k], x0),
                                                         _mm256_shuffle_epi8(places[1][k], x1)),
                                        _mm256_shuffle_epi8(places[2][k], x2));
            __m256i lo = columns[0], hi = columns[1], zero = _mm256_setzero_si256();
            __m256i none14 = _mm256_cmpeq_epi8(_mm256_and_si256(hi, _mm256_set1_epi8((char)screen.columns14)), zero);
            if (screen.apart_14_15) {
                // No opening is in columns of both 14 and 15 digits: one test serves both.
                __m256i t1415 = multiples_of_10(_mm256_blendv_epi8(sum14, sum15, none14));
                h[half][0] = h[half][1] =
                    (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_cmpeq_epi8(hi, zero), t1415));
            } else {
                __m256i columns15 = _mm256_set1_epi8((char)~screen.columns14);
                __m256i none15 = _mm256_cmpeq_epi8(_mm256_and_si256(hi, columns15), zero);
                h[half][0] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(none14, multiples_of_10(sum14)));
                h[half][1] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(none15, multiples_of_10(sum15)));
            }
            __m256i none16 = _mm256_cmpeq_epi8(lo, zero);
            h[half][2] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(none16, multiples_of_10(sum16)));
        }
        for (int k = 0; k < 3; k++)
            hits[w][k] = h[0][k] | (uint64_t)h[1][k] << 32;
        found |= (uint64_t)(((hits[w][0] | hits[w][1] | hits[w][2]) & checked[w]) != 0) << w;
    }
    return found;
}

// flatten: the whole block algorithm in one function, compiled for AVX2.
AVX2_TARGET __attribute__((flatten)) int scan_block_avx2(scan_state_t &s, int n)
{
    return scan_block_with<classify_avx2, compact_avx2, copy64, digits_avx2, screen_avx2>(s, n);
}
#endif
