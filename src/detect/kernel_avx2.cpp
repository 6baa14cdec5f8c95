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
// some other bit for a byte that joins digits (a separator; as written,
// also NUL and the bytes of the no-break space). Bit 0 is the digits 0x30
// to 0x39; every other bit stands for the joining bytes of some high
// nibbles, those with the same low nibbles. A lookup by a byte from 0x80
// up finds 0 unless its low nibble is masked, which is needed only when
// such a byte joins digits.
struct nibble_tables {
    uint8_t by_low[32], by_high[32];  // the same 16 in both lanes
    bool mask_low;
    bool fit;  // every class found a bit
};

struct byte_set {
    bool has[256];
};

static constexpr byte_set run_joining()
{
    byte_set j{};
    for (int c = 0; c < 256; c++)
        j.has[c] = byte_classes.of[c] == SEPARATOR;
    return j;
}

static constexpr byte_set written_joining()
{
    byte_set j{};
    for (int c = 0; c < 256; c++)
        j.has[c] = (written_classes.of[c] & ~(W_DIGIT | W_LETTER)) != 0;
    return j;
}

static constexpr nibble_tables make_nibble_tables(const byte_set &joining)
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
            if (joining.has[16 * h + l])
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

static constexpr nibble_tables nibbles = make_nibble_tables(run_joining());
static constexpr nibble_tables written_nibbles = make_nibble_tables(written_joining());

// The lookups as the shuffles make them, for all 256 bytes.
static constexpr bool nibbles_classify(const nibble_tables &t, const byte_set &joining)
{
    for (int c = 0; c < 256; c++) {
        int low = (c & 0x80) && !t.mask_low ? 0 : t.by_low[c & 15];
        int v = low & t.by_high[c >> 4];
        bool digit = c >= '0' && c <= '9';
        if ((v & 1) != digit || (v != 0) != (digit || joining.has[c]))
            return false;
    }
    return true;
}
static_assert(nibbles.fit && written_nibbles.fit,
              "the joining bytes need more than 7 sets of low nibbles: the AVX2 tables have 8 bits");
static_assert(nibbles_classify(nibbles, run_joining()) && digits_are_ascii(),
              "the AVX2 nibble tables do not give the byte classes");
static_assert(nibbles_classify(written_nibbles, written_joining()),
              "the AVX2 nibble tables do not give the classes as written");

template <const nibble_tables &nibbles>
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

// The leading three digits as bits of columns. A column is a set of
// openings D0 x D1 x D2 (digit sets of places 0, 1, 2) for a set of
// lengths; the lengths fall into groups of 8 columns each (16 digits, 14
// and 15, 17 to 19), and the bits of the columns of group g that digit d
// is in at place t are by_place[t][g][d]: an opening is in the columns
// whose bits all three places have. columns_of[len - 14] are the bits of
// the columns of len in its group. Every opening that a rule of a length
// takes must be in a column of the length; a column may hold more, since
// the table of four leading digits behind the screen is exact. When a
// group's openings need more columns than there are bits, the two columns
// of the same lengths whose union adds the fewest openings become one,
// until they fit.
enum { GROUPS = 3, GROUP_BITS = 8 };

static constexpr int group_of(int len) { return len == 16 ? 0 : len < 16 ? 1 : 2; }

struct screen_column {
    unsigned place[3];  // bit d: digit d at the place
    unsigned lengths;   // bit len - 14
};

struct column_set {
    screen_column col[100 * GROUP_BITS];
    int n;
};

struct screen_tables {
    uint8_t by_place[3][GROUPS][32];
    uint8_t columns_of[LENGTH_COUNT];
    // The same in every byte, for the screen to read with the test that
    // needs them rather than keep them in registers.
    uint8_t columns_lanes[LENGTH_COUNT][32];
    bool apart[GROUPS];  // no opening is in columns of two lengths of the group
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

static constexpr bool rule_opens(int table, int len, int d0, int d1, int d2)
{
    for (int d3 = 0; d3 < 10; d3++)
        if (lengths_by_leading4[table].of[((d0 * 10 + d1) * 10 + d2) * 10 + d3] >> (len - MIN_REPORTED_LENGTH) & 1)
            return true;
    return false;
}

// Merges columns b into a and drops b.
static constexpr void merge_columns(column_set &s, int a, int b)
{
    for (int t = 0; t < 3; t++)
        s.col[a].place[t] |= s.col[b].place[t];
    s.col[a].lengths |= s.col[b].lengths;
    s.col[b] = s.col[--s.n];
}

// Columns of the same lengths that differ at one place hold no more
// together than apart, and columns of the same openings serve their
// lengths together.
static constexpr void merge_alike(column_set &s)
{
    for (bool found = true; found;) {
        found = false;
        for (int a = 0; a < s.n && !found; a++)
            for (int b = a + 1; b < s.n && !found; b++) {
                int same = 0;
                for (int t = 0; t < 3; t++)
                    same += s.col[a].place[t] == s.col[b].place[t];
                if ((same >= 2 && s.col[a].lengths == s.col[b].lengths) || same == 3) {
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

// Of the columns of the same lengths, if any such two there are.
static constexpr cheapest_merge cheapest(const column_set &s)
{
    cheapest_merge m{1 << 30, -1, -1};
    for (int same = 1; same >= 0 && m.a < 0; same--)
        for (int a = 0; a < s.n; a++)
            for (int b = a + 1; b < s.n; b++)
                if ((!same || s.col[a].lengths == s.col[b].lengths) && merge_cost(s, a, b) < m.cost)
                    m = {merge_cost(s, a, b), a, b};
    return m;
}

// The openings of the table's rules of the group's lengths, a column for
// each length and first two digits.
static constexpr column_set group_columns(int table, int group)
{
    column_set s{};
    for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH; len++) {
        if (group_of(len) != group)
            continue;
        for (int d0 = 0; d0 < 10; d0++)
            for (int d1 = 0; d1 < 10; d1++) {
                unsigned d2s = 0;
                for (int d2 = 0; d2 < 10; d2++)
                    if (rule_opens(table, len, d0, d1, d2))
                        d2s |= 1u << d2;
                if (d2s)
                    s.col[s.n++] = {{1u << d0, 1u << d1, d2s}, 1u << (len - MIN_REPORTED_LENGTH)};
            }
    }
    merge_alike(s);
    while (s.n > GROUP_BITS) {
        cheapest_merge m = cheapest(s);
        merge_columns(s, m.a, m.b);
        merge_alike(s);
    }
    return s;
}

static constexpr bool in_columns(const column_set &s, unsigned lengths, int d0, int d1, int d2)
{
    for (int k = 0; k < s.n; k++)
        if ((s.col[k].lengths & lengths) &&
            ((s.col[k].place[0] >> d0 & s.col[k].place[1] >> d1 & s.col[k].place[2] >> d2) & 1))
            return true;
    return false;
}

static constexpr screen_tables make_screen_tables(int table)
{
    screen_tables t{};
    for (int g = 0; g < GROUPS; g++) {
        column_set s = group_columns(table, g);
        t.apart[g] = true;
        for (int k = 0; k < s.n; k++) {
            for (int place = 0; place < 3; place++)
                for (int d = 0; d < 10; d++)
                    if (s.col[k].place[place] >> d & 1) {
                        t.by_place[place][g][d] |= (uint8_t)(1 << k);
                        t.by_place[place][g][d + 16] |= (uint8_t)(1 << k);
                    }
            for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH; len++)
                if (s.col[k].lengths >> (len - MIN_REPORTED_LENGTH) & 1)
                    t.columns_of[len - MIN_REPORTED_LENGTH] |= (uint8_t)(1 << k);
            if (bit_count(s.col[k].lengths) > 1)
                t.apart[g] = false;
        }
        for (int o = 0; o < 1000 && t.apart[g]; o++) {
            int lengths_in = 0;
            for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH; len++)
                lengths_in += group_of(len) == g &&
                              in_columns(s, 1u << (len - MIN_REPORTED_LENGTH), o / 100, o / 10 % 10, o % 10);
            t.apart[g] = lengths_in <= 1;
        }
    }
    for (int len = 0; len < LENGTH_COUNT; len++)
        for (int i = 0; i < 32; i++)
            t.columns_lanes[len][i] = t.columns_of[len];
    return t;
}

static constexpr screen_tables screens[ISSUER_TABLES] = {make_screen_tables(ISSUERS_CLASSIC),
                                                         make_screen_tables(ISSUERS_CURRENT)};

// Every opening that a rule takes passes the screen at the rule's length.
static constexpr bool screen_holds_rules(int table)
{
    const screen_tables &t = screens[table];
    for (int len = MIN_REPORTED_LENGTH; len <= longest_of(issuer_tables[table]); len++)
        for (int o = 0; o < 1000; o++) {
            int g = group_of(len), d[3] = {o / 100, o / 10 % 10, o % 10};
            int bits = t.by_place[0][g][d[0]] & t.by_place[1][g][d[1]] & t.by_place[2][g][d[2]] &
                       t.columns_of[len - MIN_REPORTED_LENGTH];
            if (rule_opens(table, len, d[0], d[1], d[2]) && !bits)
                return false;
        }
    return true;
}
static_assert(screen_holds_rules(ISSUERS_CLASSIC) && screen_holds_rules(ISSUERS_CURRENT),
              "the AVX2 screen drops openings that a rule takes");

// The pairs are kept mod 10, so every sum of the screen is at most
// MAX_SUM = 72 (sum15: a digit and 7 pairs; past 16 digits, where the sums
// of two pairs are kept mod 10 too, sum19 is at most 9 + 2 * 18 + 9). The
// multiples of 10 up to it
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

// The groups of lengths of the table, as bits len - 14.
static constexpr unsigned group_lengths(int table, int g)
{
    unsigned m = 0;
    for (int len = MIN_REPORTED_LENGTH; len <= longest_of(issuer_tables[table]); len++)
        if (group_of(len) == g)
            m |= 1u << (len - MIN_REPORTED_LENGTH);
    return m;
}

// The checksums relative to each start: with the pair q(o) = 2x(o)
// (digits summed) + x(o + 1) mod 10, 16 digits sum q(0) + q(2) + ... +
// q(14), 14 digits the same without q(14), and 15 digits x(0) + q(1) +
// q(3) + ... + q(13); 17, 18 and 19 digits one or two pairs more. The
// pairs (pairs), and their sums over 2 and 4 of every other place (pairs2,
// pairs4), are made for the whole tile first, so that the loads of the
// last step find them written. For more than 16 digits the sums of 2
// pairs are kept mod 10 too, which keeps every sum within MAX_SUM.
template <int TABLE>
AVX2_TARGET __attribute__((noinline)) static uint64_t screen_avx2(scan_state_t &s, const uint8_t *x, int words,
                                                                 const uint64_t *checked, uint64_t *hits)
{
    constexpr const screen_tables &screen = screens[TABLE];
    constexpr int lengths = table_facts<TABLE>::lengths;
    constexpr bool reduced = table_facts<TABLE>::longest > 16;
    uint8_t *pairs = s.pair_sums, *pairs2 = s.pair_sums2, *pairs4 = s.pair_sums4;
    const __m256i nibble = _mm256_set1_epi8(15), ten = _mm256_set1_epi8(10);
    // A shuffle reads the low nibble of a digit's byte, its value; the
    // table takes off the '0' that the next digit's byte adds.
    const __m256i twice = _mm256_setr_epi8(-48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0,  //
                                           -48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0);
    __m256i places[3][GROUPS];
    for (int t = 0; t < 3; t++)
        for (int g = 0; g < GROUPS; g++)
            places[t][g] = load32(screen.by_place[t][g]);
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
    for (int p = 0; p < n + 64; p += 32) {
        __m256i q2 = _mm256_add_epi8(load32(pairs + p), load32(pairs + p + 2));
        if (reduced)
            q2 = _mm256_min_epu8(q2, _mm256_sub_epi8(q2, ten));
        _mm256_store_si256((__m256i *)(pairs2 + p), q2);
    }
#pragma GCC unroll 4
    for (int p = 0; p < n + 32; p += 32)
        _mm256_store_si256((__m256i *)(pairs4 + p), _mm256_add_epi8(load32(pairs2 + p), load32(pairs2 + p + 4)));
    for (int w = 0; w < words; w++) {
        if (!checked[w])
            continue;
        uint64_t any = 0;
        for (int half = 0; half < 2; half++) {
            int p = 64 * w + 32 * half;
            __m256i x0 = load32(x + p), x1 = load32(x + p + 1), x2 = load32(x + p + 2), zero = _mm256_setzero_si256();
            __m256i sum[LENGTH_COUNT];
            __m256i head15 = _mm256_add_epi8(_mm256_and_si256(x0, nibble), load32(pairs4 + p + 1));
            sum[2] = _mm256_add_epi8(load32(pairs4 + p), load32(pairs4 + p + 8));
            sum[1] = _mm256_add_epi8(head15, _mm256_add_epi8(load32(pairs2 + p + 9), load32(pairs + p + 13)));
            if (!reduced) {
                sum[0] = _mm256_sub_epi8(sum[2], load32(pairs + p + 14));
            } else {
                sum[0] = _mm256_add_epi8(_mm256_add_epi8(load32(pairs4 + p), load32(pairs2 + p + 8)),
                                         load32(pairs + p + 12));
                sum[3] = _mm256_add_epi8(head15, load32(pairs4 + p + 9));
                sum[4] = _mm256_add_epi8(sum[2], load32(pairs + p + 16));
                sum[5] = _mm256_add_epi8(sum[3], load32(pairs + p + 17));
            }
            // The lanes with no hit in any group so far.
            __m256i miss = _mm256_cmpeq_epi8(zero, zero);
#pragma GCC unroll 3
            for (int g = 0; g < GROUPS; g++) {
                unsigned in_group = group_lengths(TABLE, g);
                if (!in_group)
                    continue;
                __m256i columns = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(places[0][g], x0),
                                                                    _mm256_shuffle_epi8(places[1][g], x1)),
                                                   _mm256_shuffle_epi8(places[2][g], x2));
                if (!(in_group & (in_group - 1)) || screen.apart[g]) {
                    // One length, or no opening in columns of two: one test
                    // of the sum of the length whose column it is in.
                    int first = __builtin_ctz(in_group);
                    __m256i t = sum[first];
                    for (int k = first + 1; k < lengths; k++)
                        if (in_group >> k & 1)
                            t = _mm256_blendv_epi8(
                                sum[k], t,
                                _mm256_cmpeq_epi8(_mm256_and_si256(columns, load32(screen.columns_lanes[k])),
                                                  zero));
                    __m256i some = _mm256_cmpeq_epi8(columns, zero);  // no column: no hit at any length
                    miss = _mm256_andnot_si256(_mm256_andnot_si256(some, multiples_of_10(t)), miss);
                } else {
                    // The columns of the lengths whose checksum holds, and
                    // the lanes in none of them.
                    __m256i held = zero;
                    for (int k = 0; k < lengths; k++)
                        if (in_group >> k & 1)
                            held = _mm256_or_si256(held, _mm256_and_si256(multiples_of_10(sum[k]),
                                                                          load32(screen.columns_lanes[k])));
                    miss = _mm256_and_si256(miss, _mm256_cmpeq_epi8(_mm256_and_si256(columns, held), zero));
                }
            }
            any |= (uint64_t)(uint32_t)~_mm256_movemask_epi8(miss) << (32 * half);
        }
        hits[w] = any;
        found |= (uint64_t)((any & checked[w]) != 0) << w;
    }
    return found;
}

// The classes as written from the two nibbles too: every class has bits
// of its own, one for each set of low nibbles that its bytes of some high
// nibbles have, and its mask is where any of its bits is set.
enum { WRITTEN_MASKS = 5 };  // dig, nul, sep, lead, tail

struct written_nibble_tables {
    uint8_t by_low[32], by_high[32];
    uint8_t bits_of[WRITTEN_MASKS];
    bool fit;
};

static constexpr uint8_t written_mask_bit[WRITTEN_MASKS] = {W_DIGIT, W_NUL, W_SEPARATOR, W_NBSP_LEAD, W_NBSP_TAIL};

static constexpr written_nibble_tables make_written_nibbles()
{
    written_nibble_tables t{};
    t.fit = true;
    int bits = 0;
    for (int k = 0; k < WRITTEN_MASKS; k++) {
        unsigned lows_of[16] = {};
        for (int c = 0; c < 256; c++)
            if (written_classes.of[c] & written_mask_bit[k])
                lows_of[c >> 4] |= 1u << (c & 15);
        for (int h = 0; h < 16; h++) {
            if (!lows_of[h])
                continue;
            // The high nibbles with the same low ones share a bit.
            int bit = -1;
            for (int g = 0; g < h && bit < 0; g++)
                if (lows_of[g] == lows_of[h])
                    for (int b = 0; b < 8; b++)
                        if ((t.bits_of[k] >> b & 1) && (t.by_high[g] >> b & 1))
                            bit = b;
            if (bit < 0) {
                if (bits == 8) {
                    t.fit = false;
                    return t;
                }
                bit = bits++;
                for (int l = 0; l < 16; l++)
                    if (lows_of[h] >> l & 1)
                        t.by_low[l] |= (uint8_t)(1 << bit);
            }
            t.by_high[h] |= (uint8_t)(1 << bit);
            t.bits_of[k] |= (uint8_t)(1 << bit);
        }
    }
    for (int i = 0; i < 16; i++) {
        t.by_low[i + 16] = t.by_low[i];
        t.by_high[i + 16] = t.by_high[i];
    }
    return t;
}

static constexpr written_nibble_tables written_lookups = make_written_nibbles();

// The lookups with the low nibble masked, for all 256 bytes.
static constexpr bool written_lookups_classify()
{
    for (int c = 0; c < 256; c++) {
        int v = written_lookups.by_low[c & 15] & written_lookups.by_high[c >> 4];
        for (int k = 0; k < WRITTEN_MASKS; k++)
            if (((v & written_lookups.bits_of[k]) != 0) != ((written_classes.of[c] & written_mask_bit[k]) != 0))
                return false;
        if ((v != 0) != ((written_classes.of[c] & ~W_LETTER) != 0))
            return false;
    }
    return true;
}
// The bit of each class but the separators', which may have several.
static constexpr int bit_at(int k)
{
    int b = 0;
    while (b < 8 && written_lookups.bits_of[k] != 1 << b)
        b++;
    return b;
}

static constexpr int written_bit_at[WRITTEN_MASKS] = {bit_at(0), bit_at(1), 8, bit_at(3), bit_at(4)};

static_assert(written_lookups.fit, "the classes as written need more than 8 bits of nibble tables");
static_assert(written_bit_at[0] < 8 && written_bit_at[1] < 8 && written_bit_at[3] < 8 && written_bit_at[4] < 8,
              "digits, NUL and the bytes of the no-break space have a bit each in the AVX2 tables");
static_assert(written_lookups_classify(), "the AVX2 nibble tables do not give the classes as written");

namespace {
struct avx2_primitives {
    AVX2_TARGET static inline void classify(const uint8_t *b, uint64_t *dig, uint64_t *keep)
    {
        classify_avx2<nibbles>(b, dig, keep);
    }

    AVX2_TARGET static inline void classify_some(const uint8_t *b, uint64_t *dig, uint64_t *some)
    {
        classify_avx2<written_nibbles>(b, dig, some);
    }

    AVX2_TARGET static inline void classify_written(const uint8_t *b, written_masks *m)
    {
        const __m256i by_low = load32(written_lookups.by_low), by_high = load32(written_lookups.by_high);
        const __m256i nibble = _mm256_set1_epi8(15), zero = _mm256_setzero_si256();
        const __m256i sep_bits = _mm256_set1_epi8((char)written_lookups.bits_of[2]);
        // NUL and the bytes of the no-break space are rare: their masks are
        // made where one of them is.
        const __m256i rare = _mm256_set1_epi8(
            (char)(written_lookups.bits_of[1] | written_lookups.bits_of[3] | written_lookups.bits_of[4]));
        written_masks r = {};
        __m256i c[2];
        for (int q = 0; q < 2; q++) {
            __m256i v = load32(b + 32 * q);
            c[q] = _mm256_and_si256(_mm256_shuffle_epi8(by_low, _mm256_and_si256(v, nibble)),
                                    _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
            int at = 32 * q;
            // A class of one bit: that bit moved to bit 7, which movemask reads.
            r.dig |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c[q], 7 - written_bit_at[0])) << at;
            r.sep |= (uint64_t)(uint32_t)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(c[q], sep_bits), zero))
                     << at;
            r.some |= (uint64_t)(uint32_t)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(c[q], zero)) << at;
        }
        if (!_mm256_testz_si256(_mm256_or_si256(c[0], c[1]), rare))
            for (int q = 0; q < 2; q++) {
                int at = 32 * q;
                r.nul |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c[q], 7 - written_bit_at[1])) << at;
                r.lead |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c[q], 7 - written_bit_at[3])) << at;
                r.tail |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c[q], 7 - written_bit_at[4])) << at;
            }
        *m = r;
    }

    // The opening as four digits read at once, and the digits' values,
    // every second one leftward from the check digit doubled (digits
    // summed), the first len of them added up at once.
    template <int TABLE>
    AVX2_TARGET static inline bool takes(const uint8_t *p, int len)
    {
        alignas(32) static const uint8_t twice[32] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9, 0, 0, 0, 0, 0, 0,
                                                      0, 2, 4, 6, 8, 1, 3, 5, 7, 9, 0, 0, 0, 0, 0, 0};
        alignas(32) static const uint8_t every_second[2][32] = {
            {0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0,
             0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0},
            {0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff,
             0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff}};
        static const uint8_t first[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        __m256i d = _mm256_sub_epi8(load32(p), _mm256_set1_epi8('0'));
        __m128i tens = _mm_maddubs_epi16(_mm256_castsi256_si128(d), _mm_setr_epi8(10, 1, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        int open = _mm_cvtsi128_si32(_mm_madd_epi16(tens, _mm_setr_epi16(100, 1, 0, 0, 0, 0, 0, 0)));
        int opens = lengths_by_leading4[TABLE].of[open] >> (len - MIN_REPORTED_LENGTH) & 1;
        __m256i x = _mm256_blendv_epi8(d, _mm256_shuffle_epi8(load32(twice), d), load32(every_second[len & 1]));
        __m256i sums = _mm256_sad_epu8(_mm256_and_si256(x, load32(first + 32 - len)), _mm256_setzero_si256());
        __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        int sum = _mm_cvtsi128_si32(both) + _mm_extract_epi16(both, 4);
        // Without branches: which way they go is as good as random.
        return opens & (sum % 10 == 0);
    }

    AVX2_TARGET static inline void copy(uint8_t *to, const uint8_t *from) { copy64(to, from); }

    AVX2_TARGET static inline int compact(const uint8_t *b, uint64_t kept, uint8_t *out)
    {
        return compact_avx2(b, kept, out);
    }

    AVX2_TARGET static inline uint64_t digits(const uint8_t *x) { return digits_avx2(x); }

    template <int TABLE>
    AVX2_TARGET static inline uint64_t screen(scan_state_t &s, const uint8_t *x, int words, const uint64_t *checked,
                                              uint64_t *hits)
    {
        return screen_avx2<TABLE>(s, x, words, checked, hits);
    }
};
}  // namespace

// flatten: the whole block algorithm in one function, compiled for AVX2.
AVX2_TARGET __attribute__((flatten)) int scan_block_avx2(scan_state_t &s, int n)
{
    return scan_block_by_mode<avx2_primitives>(s, n);
}
#endif
