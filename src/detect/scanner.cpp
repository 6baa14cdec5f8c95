// The file scanner. It behaves exactly as if it read 4095-byte chunks and
// stepped through every byte, but reads whole blocks of chunks and judges a
// block's candidates all at once. The block goes to a copy without the
// separators that join digits, where every run is one stretch of digits;
// a screen there keeps the few candidates whose first three digits and
// checksum could give a result line, and only those reach luhn_check.
#include "detect/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/byte_class.h"
#include "detect/card_rules.h"
#include "detect/luhn.h"
#include "detect/track.h"
#include "report/status.h"
#include "run/run_state.h"

void initialize_buffer()
{
    memset(run_state.cardbuf, 0, sizeof run_state.cardbuf);
}

#define HOT static inline

enum {
    STRIDES = (BLOCK_SIZE + 63) / 64,  // 64-byte strides of a block
    TILE_WORDS = 8,                    // xs words screened together
    XS_SIZE = 16 + STRIDES * 64 + 256,
};

// The block without its joining separators (xs[xs_block, xs_len)), after
// the digits it may continue: xs[0] stands for what comes before them, a
// digit when the run they end is longer, and up to 15 of its last digits
// follow. Runs in xs are stretches of digits, bytes past xs_len are not.
static uint8_t xs[XS_SIZE];
static int xs_len, xs_block;
static int x_start[STRIDES + 1];     // where each stride's bytes begin in xs
static uint64_t x_kept[STRIDES];     // which bytes of each stride are in xs
static uint64_t x_digits[XS_SIZE / 64 + 2];
static uint64_t run_starts[XS_SIZE / 64], tested[XS_SIZE / 64], from15[XS_SIZE / 64], from16[XS_SIZE / 64];

// The lengths that some rule takes by the first two digits, as bits len.
struct leading2_table {
    int of[100];
};

static constexpr leading2_table make_leading2()
{
    leading2_table t{};
    for (int p4 = 0; p4 < 10000; p4++)
        t.of[p4 / 100] |= lengths_by_leading4.of[p4] << MIN_REPORTED_LENGTH;
    return t;
}

static constexpr leading2_table prefix_lengths = make_leading2();
static constexpr const unsigned char *leading4 = lengths_by_leading4.of;
static const uint8_t *block_bytes;  // the block: tarvik_buf, or in a mapping of the file
static long long block_base;        // file position of block_bytes[0]
static int block_len;
static volatile sig_atomic_t map_reading;  // 1 while a mapped block is scanned, 2 while copied from
static int result_limit;         // -l, or INT_MAX
static long long status_next;    // first byte whose status call is still due

static void status_upto(long long to);

HOT uint64_t low_bits(int n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

// Bit j of *dig is set when b[j] is a digit, of *keep when it is a digit or
// a separator, for the 64 bytes at b.
typedef void (*classify_fn)(const uint8_t *b, uint64_t *dig, uint64_t *keep);
// Copies 64 bytes.
typedef void (*copy_fn)(uint8_t *to, const uint8_t *from);
// Copies the bytes of b[0, 64) that kept marks to out; returns how many.
// May read up to 128 bytes and write up to 128.
typedef int (*compact_fn)(const uint8_t *b, uint64_t kept, uint8_t *out);
// Which of the 64 bytes at x are digits.
typedef uint64_t (*digits_fn)(const uint8_t *x);
// For the words 64-byte words at x, those whose tested is not 0: bit j of
// hits[w][len - 14] is set when the len bytes from x + 64w + j, read as
// digits, open a number some rule of that length takes and their checksum
// holds. Only the bits of tested need be right, and a bit may also be set
// at 14 or 15 digits where the start holds at the other length: the table
// of four leading digits tells them apart.
typedef void (*screen_fn)(const uint8_t *x, int words, const uint64_t *tested, uint64_t (*hits)[3]);

HOT int leading_keep(uint64_t keep) { return ~keep ? __builtin_ctzll(~keep) : 64; }
HOT int trailing_keep(uint64_t keep) { return ~keep ? __builtin_clzll(~keep) : 64; }

// The starts of the stretches of at least 7 digits and separators within
// the 64 bytes that keep marks: every stretch of 14 has one.
HOT uint64_t sevens(uint64_t keep)
{
    uint64_t x = keep & keep >> 1;
    x &= x >> 2;
    return x & x >> 3;
}

// Whether some stretch of digits and separators in the stride may reach 14
// bytes, given its keep mask and those of the strides before and after. A
// separator in a shorter stretch may stay: it joins fewer than 14 digits,
// too few for a result, and parting them changes nothing.
HOT bool long_stretch(uint64_t before, uint64_t keep, uint64_t after)
{
    uint64_t x = sevens(keep);
    return trailing_keep(before) + leading_keep(keep) >= 14 || trailing_keep(keep) + leading_keep(after) >= 14 ||
           (x & x >> 7) != 0;
}

// Copies the block's n bytes to xs without the separators that might join
// a run long enough to matter. Dropping a separator is always right, and
// a lone one costs nothing to drop; where there are more, those of short
// stretches stay, which spares the slow copy in text full of line breaks
// and UTF-16. Returns false when no stretch of the block can hold 14
// digits.
template <classify_fn classify, compact_fn compact, copy_fn copy>
HOT bool build_xs(const uint8_t *b, int n)
{
    int strides = (n + 63) / 64, tail = n - 64 * (strides - 1);
    // The bytes past the block's end are not in it.
    uint64_t valid_last = low_bits(tail);
    // Each stride is classified a step ahead: its stretch test looks at the
    // next one.
    uint64_t next_dig, next_keep;
    classify(b, &next_dig, &next_keep);
    if (strides == 1)
        next_keep &= valid_last;
    // A run carried from the block before counts as long.
    uint64_t prev_keep = xs_block > 1 ? ~0ULL : 0;
    uint64_t long_ones = prev_keep & next_keep & 1;
    int xn = xs_block;
    for (int w = 0; w < strides; w++) {
        uint64_t dig = next_dig, keep = next_keep;
        bool last = w == strides - 1;
        next_keep = 0;
        if (!last) {
            classify(b + 64 * (w + 1), &next_dig, &next_keep);
            if (w + 2 == strides)
                next_keep &= valid_last;
        }
        long_ones |= sevens(keep);
        uint64_t sep = keep & ~dig;
        // Those of the last stride go: its stretches may go on in the next
        // block.
        if ((sep & (sep - 1)) && !last && !long_stretch(prev_keep, keep, next_keep))
            sep = 0;
        uint64_t kept = (last ? valid_last : ~0ULL) & ~sep;
        x_start[w] = xn;
        x_kept[w] = kept;
        uint64_t gone = ~kept;
        if ((gone & (gone - 1)) == 0) {
            // None or one: the bytes after it move down whole.
            copy(xs + xn, b + 64 * w);
            int p = gone ? __builtin_ctzll(gone) : 64;
            copy(xs + xn + p, b + 64 * w + p + 1);
            xn += 64 - (gone != 0);
        } else {
            xn += compact(b + 64 * w, kept, xs + xn);
        }
        prev_keep = keep;
    }
    x_start[strides] = xn;
    xs_len = xn;
    memset(xs + xn, 'x', 128);
    return long_ones != 0;
}

// The index in the block of the byte at xs index c.
static int block_index(int c)
{
    int lo = 0, hi = (block_len + 63) / 64;  // the stride is the last one starting at or before c
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (x_start[mid] <= c)
            lo = mid;
        else
            hi = mid;
    }
    // The r-th byte kept in the stride: whole bytes of the mask first.
    uint64_t m = x_kept[lo];
    int r = c - x_start[lo], at = 64 * lo;
    for (int k; (k = __builtin_popcountll(m & 0xff)) <= r; m >>= 8, at += 8)
        r -= k;
    for (; r > 0; r--)
        m &= m - 1;
    return at + __builtin_ctzll(m);
}

// The check of the len digits from xs index s, made at the digit at c: the
// run's own start is tried as it grows, every later start once 15 more
// digits have come.
static void check(int s, int len, int c, bool run_start)
{
    run_state_t &rs = run_state;
    const uint8_t *d = xs + s;
    int have = run_start ? len : 16;
    for (int t = 0; t < 16; t++)
        rs.cardbuf[t] = t < have ? d[t] - '0' : 0;
    int i = block_index(c);
    rs.chunk_start = i / CHUNK_SIZE * CHUNK_SIZE;
    rs.chunk_len = block_len - rs.chunk_start < CHUNK_SIZE ? block_len - rs.chunk_start : CHUNK_SIZE;
    rs.tarvik_index = i - rs.chunk_start;
    // The track tests look at the bytes of the chunk around this one in
    // tarvik_buf.
    if (rs.tracksrch && block_bytes != rs.tarvik_buf) {
        int from = i - TRACK_REACH > rs.chunk_start ? i - TRACK_REACH : rs.chunk_start;
        int to = i + TRACK_REACH < rs.chunk_start + rs.chunk_len ? i + TRACK_REACH : rs.chunk_start + rs.chunk_len - 1;
        map_reading = 2;
        memcpy(rs.tarvik_buf + from, block_bytes + from, (size_t)(to + 1 - from));
        map_reading = 1;
    }
    // A status line drawn for earlier bytes comes before this byte's results.
    if (rs.newstatus)
        status_upto(block_base + i - 1);
    luhn_check(len, block_base + i + 1 - len);
}

// The checks that the screen let through in xs word w, by length from 14,
// in the order of the bytes that make them; those whose four leading
// digits no rule of the length takes are passed over. Returns the index of
// the byte after which the -l limit ends the scan, or -1.
__attribute__((noinline)) static int check_word(int w, const uint64_t screened[3])
{
    uint64_t t = tested[w], hits[3] = {screened[0] & t, screened[1] & t & from15[w], screened[2] & t & from16[w]};
    for (uint64_t m = hits[0] | hits[1] | hits[2]; m; m &= m - 1) {
        int j = __builtin_ctzll(m), s = 64 * w + j;
        const uint8_t *d = xs + s;
        int lengths = (int)(hits[0] >> j & 1) | (int)(hits[1] >> j & 1) << 1 | (int)(hits[2] >> j & 1) << 2;
        lengths &= leading4[(d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0')];
        if (!lengths)
            continue;
        bool run_start = run_starts[w] >> j & 1;
        int stop_at = -1;  // the byte whose checks reached the limit
        for (int len = 14; len <= 16; len++) {
            int c = run_start ? s + len - 1 : s + 15;
            if (!(lengths >> (len - 14) & 1) || c < xs_block)  // or made in the block before
                continue;
            if (stop_at >= 0 && c != stop_at)
                break;
            check(s, len, c, run_start);
            if (stop_at < 0 && run_state.file_hit_count >= result_limit)
                stop_at = c;
        }
        if (stop_at >= 0)
            return block_index(stop_at);
    }
    return -1;
}

// Bit j of each word of the run masks, for xs[64w + j], in words 0 to
// words - 1 of the block: run_starts, the first digit of a run; tested, a
// start that is checked and has 14 digits; from15 and from16, 15 and 16
// digits from there on. Plain loops over words, for the compiler to
// vectorise.
static void find_runs(int words)
{
    static uint64_t r2[XS_SIZE / 64 + 2], r4[XS_SIZE / 64 + 2], r8[XS_SIZE / 64 + 2];
    const uint64_t *d = x_digits;
    // rN: N digits from there on, with the next word's bits for lookahead.
    for (int w = 0; w <= words; w++)
        r2[w] = d[w] & (d[w] >> 1 | d[w + 1] << 63);
    r2[words + 1] = 0;
    for (int w = 0; w <= words; w++)
        r4[w] = r2[w] & (r2[w] >> 2 | r2[w + 1] << 62);
    r4[words + 1] = 0;
    for (int w = 0; w < words; w++)
        r8[w] = r4[w] & (r4[w] >> 4 | r4[w + 1] << 60);
    r8[words] = r4[words] & r4[words] >> 4;
    run_starts[0] = d[0] & ~(d[0] << 1);
    for (int w = 1; w < words; w++)
        run_starts[w] = d[w] & ~(d[w] << 1 | d[w - 1] >> 63);
    for (int w = 0; w < words; w++) {
        uint64_t f14 = r8[w] & (r4[w] >> 8 | r4[w + 1] << 56) & (r2[w] >> 12 | r2[w + 1] << 52);
        from15[w] = f14 & (d[w] >> 14 | d[w + 1] << 50);
        from16[w] = r8[w] & (r8[w] >> 8 | r8[w + 1] << 56);
        tested[w] = f14 & (run_starts[w] | from16[w]);
    }
}

// Every check of the block whose candidate the screen lets through, in the
// order of the bytes that make them. Returns the index of the byte after
// which the -l limit ends the scan, or -1.
template <digits_fn digits, screen_fn screen>
HOT int check_xs()
{
    int words = (xs_len + 63) / 64;
    for (int w = 0; w <= words; w++)
        x_digits[w] = digits(xs + 64 * w);
    x_digits[words + 1] = 0;
    find_runs(words);
    for (int t0 = 0; t0 < words; t0 += TILE_WORDS) {
        int tw = words - t0 < TILE_WORDS ? words - t0 : TILE_WORDS;
        uint64_t any = 0;
        for (int k = 0; k < tw; k++)
            any |= tested[t0 + k];
        if (!any)
            continue;
        uint64_t hits[TILE_WORDS][3];
        screen(xs + 64 * t0, tw, tested + t0, hits);
        for (int k = 0; k < tw; k++) {
            if ((hits[k][0] | hits[k][1] | hits[k][2]) & tested[t0 + k]) {
                int stop = check_word(t0 + k, hits[k]);
                if (stop >= 0)
                    return stop;
            }
        }
    }
    return -1;
}

// Keeps the last digits of the run the block ends in, if it does, for the
// next block.
static void carry_run()
{
    int t = 0;
    while (t < 16 && t < xs_len && (unsigned)xs[xs_len - 1 - t] - '0' < 10)
        t++;
    int m = t < 15 ? t : 15;
    memmove(xs + 1, xs + xs_len - m, (size_t)m);
    xs[0] = t >= 16 ? '0' : 'x';
    xs_block = xs_len = 1 + m;
}

// The block in block_bytes[0, n). Returns the index of the byte after which
// the -l limit ends the scan, or -1.
template <classify_fn classify, compact_fn compact, copy_fn copy, digits_fn digits, screen_fn screen>
HOT int scan_block_with(int n)
{
    // A count already at the limit (a file_hit_count nobody reset) ends the
    // scan after the first byte, as the limit test follows every byte.
    if (run_state.file_hit_count >= result_limit)
        return 0;
    // A block with no stretch long enough has nothing to check.
    int stop = build_xs<classify, compact, copy>(block_bytes, n) ? check_xs<digits, screen>() : -1;
    carry_run();
    return stop;
}

HOT void classify_portable(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    uint64_t d = 0, k = 0;
    for (int j = 0; j < 64; j++) {
        uint8_t c = byte_classes.of[b[j]];
        d |= (uint64_t)(c == DIGIT) << j;
        k |= (uint64_t)(c != BREAK) << j;
    }
    *dig = d;
    *keep = k;
}

HOT void copy_portable(uint8_t *to, const uint8_t *from) { memcpy(to, from, 64); }

HOT int compact_portable(const uint8_t *b, uint64_t kept, uint8_t *out)
{
    int n = 0;
    for (int j = 0; j < 64; j++) {
        out[n] = b[j];
        n += (int)(kept >> j & 1);
    }
    return n;
}

HOT uint64_t digits_portable(const uint8_t *x)
{
    uint64_t d = 0;
    for (int j = 0; j < 64; j++)
        d |= (uint64_t)((unsigned)x[j] - '0' < 10) << j;
    return d;
}

static const uint8_t doubled[16] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};

HOT void screen_portable(const uint8_t *x, int words, const uint64_t *tested, uint64_t (*hits)[3])
{
    for (int w = 0; w < words; w++) {
        hits[w][0] = hits[w][1] = hits[w][2] = 0;
        for (uint64_t m = tested[w]; m; m &= m - 1) {
            int j = __builtin_ctzll(m);
            const uint8_t *p = x + 64 * w + j;
            int lengths = prefix_lengths.of[(p[0] - '0') * 10 + (p[1] - '0')];
            for (int len = 14; len <= 16; len++) {
                if (!(lengths >> len & 1))
                    continue;
                // The check digit is undoubled, and every second one leftward.
                int sum = 0;
                for (int t = 0; t < len; t++)
                    sum += (len - t) % 2 ? (p[t] - '0') & 15 : doubled[(p[t] - '0') & 15];
                if (sum % 10 == 0)
                    hits[w][len - 14] |= 1ULL << j;
            }
        }
    }
}

#if defined(__x86_64__)
// The digits by one signed compare after a shift of '0' to -128, the
// separators by a compare with each of them.
static constexpr bool sse2_compares_classify()
{
    for (int c = 0; c < 256; c++) {
        bool digit = (int8_t)(uint8_t)(c - ('0' + 128)) < (int8_t)(10 - 128), sep = false;
        for (int k = 0; k < separators.count; k++)
            sep |= separators.byte[k] == c;
        if (byte_classes.of[c] != (digit ? DIGIT : sep ? SEPARATOR : BREAK))
            return false;
    }
    return true;
}
static_assert(sse2_compares_classify(), "the SSE2 compares do not give the byte classes");

HOT void classify_sse2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    const __m128i bias = _mm_set1_epi8((char)('0' + 128)), ten = _mm_set1_epi8((char)(10 - 128));
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 4; q++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(b + 16 * q));
        __m128i isdig = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten), kept = isdig;
        for (int i = 0; i < separators.count; i++)
            kept = _mm_or_si128(kept, _mm_cmpeq_epi8(v, _mm_set1_epi8((char)separators.byte[i])));
        d |= (uint64_t)(unsigned)_mm_movemask_epi8(isdig) << (16 * q);
        k |= (uint64_t)(unsigned)_mm_movemask_epi8(kept) << (16 * q);
    }
    *dig = d;
    *keep = k;
}

HOT uint64_t digits_sse2(const uint8_t *x)
{
    const __m128i bias = _mm_set1_epi8((char)('0' + 128)), ten = _mm_set1_epi8((char)(10 - 128));
    uint64_t d = 0;
    for (int q = 0; q < 4; q++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(x + 16 * q));
        d |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten)) << (16 * q);
    }
    return d;
}

#define AVX2_TARGET __attribute__((target("avx2,popcnt,lzcnt,bmi")))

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

AVX2_TARGET HOT void classify_avx2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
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

AVX2_TARGET HOT int compact_avx2(const uint8_t *b, uint64_t kept, uint8_t *out)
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

AVX2_TARGET HOT uint64_t digits_avx2(const uint8_t *x)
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
        if (leading4[((d0 * 10 + d1) * 10 + d2) * 10 + d3] >> (len - MIN_REPORTED_LENGTH) & 1)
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

// Lanes whose sum (at most 144) is a multiple of 10: with v = 16h + l,
// v = 6h + l (mod 10), so l mod 10 must be -6h mod 10.
AVX2_TARGET static inline __m256i tens(__m256i v)
{
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i need = _mm256_setr_epi8(0, 4, 8, 2, 6, 0, 4, 8, 2, 6, 0, 0, 0, 0, 0, 0,  //
                                          0, 4, 8, 2, 6, 0, 4, 8, 2, 6, 0, 0, 0, 0, 0, 0);
    const __m256i mod10 = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5,  //
                                           0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5);
    __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(need, h), _mm256_shuffle_epi8(mod10, _mm256_and_si256(v, nibble)));
}

// The checksums relative to each start: with q(o) = 2x(o) (digits summed)
// + x(o + 1), 16 digits sum q(0) + q(2) + ... + q(14), 14 digits the same
// without q(14), and 15 digits x(0) + q(1) + q(3) + ... + q(13). Sums of
// q over 2 and 4 of every other place are made for the whole tile first,
// so that the loads of the last step find them written.
AVX2_TARGET __attribute__((noinline)) static void screen_avx2(const uint8_t *x, int words, const uint64_t *tested,
                                                             uint64_t (*hits)[3])
{
    alignas(32) static uint8_t q[64 * TILE_WORDS + 96], q2[64 * TILE_WORDS + 64], q4[64 * TILE_WORDS + 32];
    const __m256i nibble = _mm256_set1_epi8(15);
    // A shuffle reads the low nibble of a digit's byte, its value; the
    // table takes off the '0' that the next digit's byte adds.
    const __m256i twice = _mm256_setr_epi8(-48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0,  //
                                           -48, -46, -44, -42, -40, -47, -45, -43, -41, -39, 0, 0, 0, 0, 0, 0);
    __m256i places[3][2];
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 2; k++)
            places[t][k] = load32(screen.by_place[t][k]);
    int n = 64 * words;
#pragma GCC unroll 4
    for (int p = 0; p < n + 96; p += 32)
        _mm256_store_si256((__m256i *)(q + p), _mm256_add_epi8(_mm256_shuffle_epi8(twice, load32(x + p)), load32(x + p + 1)));
#pragma GCC unroll 4
    for (int p = 0; p < n + 64; p += 32)
        _mm256_store_si256((__m256i *)(q2 + p), _mm256_add_epi8(load32(q + p), load32(q + p + 2)));
#pragma GCC unroll 4
    for (int p = 0; p < n + 32; p += 32)
        _mm256_store_si256((__m256i *)(q4 + p), _mm256_add_epi8(load32(q2 + p), load32(q2 + p + 4)));
    for (int w = 0; w < words; w++) {
        if (!tested[w])
            continue;
        uint32_t h[2][3];
        for (int half = 0; half < 2; half++) {
            int p = 64 * w + 32 * half;
            __m256i w16 = _mm256_add_epi8(load32(q4 + p), load32(q4 + p + 8));
            __m256i w14 = _mm256_sub_epi8(w16, load32(q + p + 14));
            __m256i x0 = load32(x + p), x1 = load32(x + p + 1), x2 = load32(x + p + 2), c[2];
            __m256i w15 = _mm256_add_epi8(_mm256_add_epi8(_mm256_and_si256(x0, nibble), load32(q4 + p + 1)),
                                          _mm256_add_epi8(load32(q2 + p + 9), load32(q + p + 13)));
            for (int k = 0; k < 2; k++)
                c[k] = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(places[0][k], x0),
                                                         _mm256_shuffle_epi8(places[1][k], x1)),
                                        _mm256_shuffle_epi8(places[2][k], x2));
            __m256i lo = c[0], hi = c[1], zero = _mm256_setzero_si256();
            __m256i none14 = _mm256_cmpeq_epi8(_mm256_and_si256(hi, _mm256_set1_epi8((char)screen.columns14)), zero);
            if (screen.apart_14_15) {
                // No opening is in columns of both 14 and 15 digits: one test serves both.
                __m256i t1415 = tens(_mm256_blendv_epi8(w14, w15, none14));
                h[half][0] = h[half][1] =
                    (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_cmpeq_epi8(hi, zero), t1415));
            } else {
                __m256i none15 = _mm256_cmpeq_epi8(_mm256_and_si256(hi, _mm256_set1_epi8((char)~screen.columns14)), zero);
                h[half][0] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(none14, tens(w14)));
                h[half][1] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(none15, tens(w15)));
            }
            h[half][2] = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_cmpeq_epi8(lo, zero), tens(w16)));
        }
        for (int k = 0; k < 3; k++)
            hits[w][k] = h[0][k] | (uint64_t)h[1][k] << 32;
    }
}

// flatten: the whole loop is compiled for the chosen instruction set.
__attribute__((flatten)) static int scan_block_sse2(int n)
{
    return scan_block_with<classify_sse2, compact_portable, copy_portable, digits_sse2, screen_portable>(n);
}
AVX2_TARGET __attribute__((flatten)) static int scan_block_avx2(int n)
{
    return scan_block_with<classify_avx2, compact_avx2, copy64, digits_avx2, screen_avx2>(n);
}
#endif
__attribute__((flatten)) static int scan_block_portable(int n)
{
    return scan_block_with<classify_portable, compact_portable, copy_portable, digits_portable, screen_portable>(n);
}

static int (*scan_block)(int);

int scanner_select(const char *kind)
{
    if (strcmp(kind, "portable") == 0) {
        scan_block = scan_block_portable;
        return 0;
    }
#if defined(__x86_64__)
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (strcmp(kind, "sse2") == 0 || (strcmp(kind, "best") == 0 && !avx2)) {
        scan_block = scan_block_sse2;
        return 0;
    }
    if (avx2 && (strcmp(kind, "avx2") == 0 || strcmp(kind, "best") == 0)) {
        scan_block = scan_block_avx2;
        return 0;
    }
#else
    if (strcmp(kind, "best") == 0) {
        scan_block = scan_block_portable;
        return 0;
    }
#endif
    return -1;
}

// The status line looks at the clock only on a file's first byte and on
// every 4096th count, so only those calls can draw: after byte p the count
// is p + 2. They are made for the bytes up to file position to that have
// not had theirs yet.
static void status_upto(long long to)
{
    long long p = status_next;
    p = p == 0 ? 0 : p + ((4094 - p % 4096) + 4096) % 4096;
    for (; p <= to; p = p < 4094 ? 4094 : p + 4096)
        update_status(run_state.currfilename, p + 2);
    if (to >= status_next)
        status_next = to + 1;
}

// Fills tarvik_buf with up to BLOCK_SIZE bytes, so chunks stay 4095 bytes
// long whatever the reads return. *err is set when a read fails.
static int fill_block(int fd, int *err)
{
    int n = 0;
    while (n < BLOCK_SIZE) {
        ssize_t r = read(fd, run_state.tarvik_buf + n, (size_t)(BLOCK_SIZE - n));
        if (r > 0) {
            n += (int)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            *err = errno;
        break;
    }
    return n;
}

int open_scan_file(const char *path)
{
    run_state_t &rs = run_state;
    rs.tarvik_index = 0;
    errno = 0;
    // O_NONBLOCK: a file swapped for a FIFO after its stat must not hang us.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES)
            fprintf(stderr, "tarvik: Unable to open file %s for reading; Permission Denied\n", path);
        else
            fprintf(stderr, "tarvik: Unable to open file %s for reading; errno=%d\n", path, errno);
        return -1;
    }
    rs.currfilename = path;
    rs.file_count++;
    initialize_buffer();
    return fd;
}

// A large regular file is scanned through mappings of MAP_BLOCKS blocks,
// which spares the kernel's copy to tarvik_buf. A block comes from a
// mapping only with 128 bytes of the file after it, room for the vector
// loads past its end; the rest is read. A file that shrinks under its
// mapping faults, and the faulting block is read instead, so the scan
// ends where reads say the file ends.
enum { MAP_BLOCKS = 16 };  // 2 MiB mapped at a time
static uint8_t *map_addr;
static size_t map_len;
static long long map_pos;    // file position of map_addr[0]
static long long map_limit;  // blocks ending by here may come from a mapping
static sigjmp_buf map_fault;

static void on_map_fault(int sig)
{
    if (map_reading)
        siglongjmp(map_fault, map_reading);
    // Not ours: the fault has its own effect when it comes again.
    signal(sig, SIG_DFL);
}

static void unmap_blocks()
{
    if (map_addr)
        munmap(map_addr, map_len);
    map_addr = NULL;
}

// Maps the file's next MAP_BLOCKS blocks from block_base, or as many as
// there are; if it cannot, the file is read.
static void map_blocks(int fd)
{
    static bool handled;
    if (!handled) {
        // SA_NODEFER: a jump out of the handler leaves SIGBUS unblocked.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_map_fault;
        sa.sa_flags = SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        handled = sigaction(SIGBUS, &sa, NULL) == 0;
        if (!handled) {
            map_limit = 0;
            return;
        }
    }
    unmap_blocks();
    static const long long page = sysconf(_SC_PAGESIZE);
    long long at = block_base / page * page, len = map_limit + 128 - at;
    if (len > MAP_BLOCKS * BLOCK_SIZE + page + 128)
        len = MAP_BLOCKS * BLOCK_SIZE + page + 128;
    void *m = mmap(NULL, (size_t)len, PROT_READ, MAP_SHARED, fd, (off_t)at);
    if (m == MAP_FAILED) {
        map_limit = 0;
        return;
    }
    madvise(m, (size_t)len, MADV_SEQUENTIAL);
    map_addr = (uint8_t *)m;
    map_len = (size_t)len;
    map_pos = at;
}

// Makes the block at block_base ready in block_bytes; returns its length.
// *err is set when a read fails.
static int next_block(int fd, int *err)
{
    long long end = block_base + BLOCK_SIZE;
    if (end <= map_limit && !(map_addr && block_base >= map_pos && end + 128 <= map_pos + (long long)map_len))
        map_blocks(fd);
    if (end <= map_limit) {
        block_bytes = map_addr + (block_base - map_pos);
        // The file position stays where reads would leave it, for whoever
        // watches the scan's progress.
        lseek(fd, (off_t)end, SEEK_SET);
        return BLOCK_SIZE;
    }
    unmap_blocks();
    block_bytes = run_state.tarvik_buf;
    return fill_block(fd, err);
}

// The blocks of the open file fd from block_base on.
static void scan_blocks(int fd, const char *path)
{
    run_state_t &rs = run_state;
    for (;;) {
        if (stop_signal)
            break;
        int err = 0;
        errno = 0;
        int n = next_block(fd, &err);
        if (n > 0) {
            block_len = n;
            map_reading = block_bytes != rs.tarvik_buf;
            int stop = scan_block(n);
            map_reading = 0;
            if (rs.newstatus)
                status_upto(block_base + (stop >= 0 ? stop : n - 1));
            if (stop >= 0)
                break;
            if (block_base == 0 && n == BLOCK_SIZE) {
                posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                struct stat st;
                if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                    map_limit = (long long)st.st_size - 128;
            }
            block_base += n;
        }
        if (err)
            fprintf(stderr, "tarvik: Error reading file %s; errno=%d\n", path, err);
        if (n < BLOCK_SIZE)
            break;
    }
}

int tarvik(const char *path)
{
    run_state_t &rs = run_state;
    int fd = open_scan_file(path);
    if (fd < 0)
        return -1;

    if (!scan_block)
        scanner_select("best");
    xs[0] = 'x';
    xs_block = xs_len = 1;
    block_base = 0;
    status_next = 0;
    map_limit = 0;
    result_limit = rs.limit_file_results > 0 ? rs.limit_file_results : INT_MAX;

    // A fault in a mapping: reads take over at the block being scanned
    // (1), or, once the block's results are out, the file ends (2).
    int fault = sigsetjmp(map_fault, 0);
    map_reading = 0;
    if (fault == 1) {
        map_limit = 0;
        lseek(fd, (off_t)block_base, SEEK_SET);
    }
    if (fault != 2)
        scan_blocks(fd, path);
    unmap_blocks();
    close(fd);
    return 0;
}
