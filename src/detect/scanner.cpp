// The file scanner. It behaves exactly as if it read 4095-byte chunks and
// stepped through every byte, but reads whole blocks of chunks and passes
// over every stretch of bytes in which no run can reach 13 digits.
#include "detect/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/brand.h"
#include "detect/luhn.h"
#include "report/status.h"
#include "run/run_state.h"
#include "run/summary.h"

void initialize_buffer()
{
    memset(run_state.cardbuf, 0, sizeof run_state.cardbuf);
}

// How a byte acts on a digit run.
enum { BREAK, SEPARATOR, DIGIT };

struct class_table {
    uint8_t of[256];
};

static constexpr class_table make_classes()
{
    class_table t{};
    for (int c = '0'; c <= '9'; c++)
        t.of[c] = DIGIT;
    t.of[0] = t.of[(int)'\n'] = t.of[(int)'\r'] = t.of[(int)'-'] = SEPARATOR;
    return t;
}

static constexpr class_table classes = make_classes();

static const uint8_t doubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};

#define HOT static inline

// The current digit run. Prefix sums of its digits, one with the digits at
// even places doubled and one with those at odd places, make the Luhn sum
// of any candidate the difference of two entries. Digits of a run that may
// yet stay short are only counted (pending) and recorded when the run
// grows long enough to matter.
struct run_t {
    long long digits;   // digits recorded so far
    int pending;        // digits counted, not recorded: they lie in
    int pending_from;   // tarvik_buf from this index on, with no breaking byte
    uint8_t last[16];   // the run's last 16 recorded digits, at index & 15
    uint32_t even[32];  // even[k & 31]: sum over the digits before index k,
    uint32_t odd[32];   // kept once the run has 13 digits
};

static run_t run;
static int prefix_lengths[100];   // brand_prefix_lengths() by first two digits
static long long block_base;      // file position of tarvik_buf[0]
static int block_len;
static int result_limit;          // -l, or INT_MAX
static long long status_next;     // first byte whose status call is still due

static void status_upto(long long to);

// A candidate of len digits from run index s on, completed by the digit at
// block index i. Only candidates that a brand rule could report and whose
// checksum holds reach luhn_check; for all others it has nothing to do.
static void offer(long long s, int len, int i)
{
    long long end = s + len;
    const uint32_t *sum = ((end - 1) & 1) ? run.even : run.odd;
    if ((sum[end & 31] - sum[s & 31]) % 10 != 0)
        return;

    run_state_t &rs = run_state;
    long long have = run.digits - s;
    for (int t = 0; t < 16; t++)
        rs.cardbuf[t] = t < have ? run.last[(s + t) & 15] : 0;
    rs.chunk_start = i / CHUNK_SIZE * CHUNK_SIZE;
    rs.chunk_len = block_len - rs.chunk_start < CHUNK_SIZE ? block_len - rs.chunk_start : CHUNK_SIZE;
    rs.tarvik_index = i - rs.chunk_start;
    // A status line drawn for earlier bytes comes before this byte's results.
    if (rs.newstatus)
        status_upto(block_base + i - 1);
    luhn_check(len, block_base + i + 1 - len);
}

// The prefix sums for the run's last 16 digits (or all, when fewer) before
// index k, from last[].
static void rebuild_sums(long long k)
{
    uint32_t e = 0, o = 0;
    for (long long idx = k > 16 ? k - 16 : 0; idx < k; idx++) {
        run.even[idx & 31] = e;
        run.odd[idx & 31] = o;
        int d = run.last[idx & 15];
        e += (idx & 1) ? d : doubled[d];
        o += (idx & 1) ? doubled[d] : d;
    }
    run.even[k & 31] = e;
    run.odd[k & 31] = o;
}

HOT void add_digit(int d, int i)
{
    long long k = run.digits++;
    run.last[k & 15] = (uint8_t)d;
    if (k < 12)
        return;
    // Most runs stay shorter than 13 digits and never need the sums.
    if (k == 12)
        rebuild_sums(12);
    uint32_t e = run.even[k & 31], o = run.odd[k & 31];
    run.even[(k + 1) & 31] = e + (uint32_t)((k & 1) ? d : doubled[d]);
    run.odd[(k + 1) & 31] = o + (uint32_t)((k & 1) ? doubled[d] : d);
    // Growing, the run is tried at its own length; once the window slides,
    // at every length from the digit 15 places back.
    long long s = k < 16 ? 0 : k - 15;
    int lengths = prefix_lengths[run.last[s & 15] * 10 + run.last[(s + 1) & 15]];
    if (k < 16)
        lengths &= 1 << (k + 1);
    for (; lengths; lengths &= lengths - 1)
        offer(s, __builtin_ctz(lengths), i);
}

// Records the digits that were only counted; the bytes between them are
// separators.
HOT void record_pending(const uint8_t *b)
{
    for (int j = run.pending_from; run.pending > 0; j++) {
        unsigned d = (unsigned)b[j] - '0';
        if (d < 10) {
            add_digit((int)d, j);
            run.pending--;
        }
    }
}

// Sets the run's state as it stands before the digit at block index q, the
// run then having k digits, of which the last 16 (or all) stand without a
// gap just before q.
HOT void resume_run(const uint8_t *b, int q, long long k)
{
    for (long long idx = k > 16 ? k - 16 : 0; idx < k; idx++)
        run.last[idx & 15] = (uint8_t)(b[q - (k - idx)] - '0');
    rebuild_sums(k);
    run.digits = k;
}

// Screens 32 candidate starts p .. p + 31, each with the digits after it
// (p[0] at a block position of the given parity): bit l of hits[len - 14] is
// set when the len digits from p + l open a number some rule of that length
// takes and their checksum holds.
typedef void (*screen_fn)(const uint8_t *p, int parity, uint32_t hits[3]);

// The end of the digits without a gap from b[i] on, at most block_len.
typedef int (*span_end_fn)(const uint8_t *b, int i);

// Whether a start that the screen let through (of those in lanes), with the
// digits from p on, would really give a result line: the screen knows only
// two leading digits.
HOT bool reported(const uint8_t *p, const uint32_t hits[3], uint32_t lanes)
{
    for (int len = 14; len <= 16; len++) {
        for (uint32_t m = hits[len - 14] & lanes; m; m &= m - 1) {
            const uint8_t *d = p + __builtin_ctz(m);
            // The four leading digits settle most of them.
            for (int t = 0; t < 4; t++)
                run_state.cardbuf[t] = d[t] - '0';
            if (!brand_matches(len))
                continue;
            for (int t = 4; t < len; t++)
                run_state.cardbuf[t] = d[t] - '0';
            if (luhn_would_report(len))
                return true;
        }
    }
    return false;
}

// The run's state after a stretch b[i, e) passed over whole, the run having
// had k digits before it.
HOT void leave_span(const uint8_t *b, int i, int e, long long k)
{
    // A breaking byte next ends the run: its state is not needed.
    if (e < block_len && classes.of[b[e]] == BREAK)
        run.digits = 0;
    else
        resume_run(b, e, k + (e - i));
}

// A run of 13 to 16 digits without a gap has only its own start to try.
HOT bool short_run_reports(const uint8_t *b, int i, int e)
{
    int lengths = prefix_lengths[(b[i] - '0') * 10 + (b[i + 1] - '0')];
    for (int len = 14; len <= e - i; len++) {
        if (lengths >> len & 1) {
            for (int t = 0; t < len; t++)
                run_state.cardbuf[t] = b[i + t] - '0';
            if (luhn_would_report(len))
                return true;
        }
    }
    return false;
}

// A stretch of digits without a gap, b[i, e), long enough for a candidate,
// the run's state valid before i. The candidates triggered inside it are
// screened 32 starts at a time and only the batches that hold a result go
// digit by digit. Afterwards the state is valid before e, or the run is over
// when a breaking byte follows. Returns the index of the byte after which
// the -l limit ends the scan, or -1.
template <screen_fn screen>
HOT int scan_span(const uint8_t *b, int i, int e)
{
    long long k = run.digits;
    int q = i;  // the state stands before b[q], or q is -1
    if (k == 0 && e - i <= 16) {
        if (!short_run_reports(b, i, e)) {
            leave_span(b, i, e, k);
            return -1;
        }
        for (; q < e; q++) {
            add_digit(b[q] - '0', q);
            if (run_state.file_hit_count >= result_limit)
                return q;
        }
        return -1;
    }
    int first = i;
    if (k >= 16) {
        // The run's last 15 digits before the stretch start candidates too.
        first = i - 15;
    } else if (k > 0) {
        // A run still growing: its candidates reaching back, one by one.
        for (; q < i + 15; q++) {
            add_digit(b[q] - '0', q);
            if (run_state.file_hit_count >= result_limit)
                return q;
        }
    }
    // The starts with 16 digits after them: each is tried at every length.
    int full = e - 15 - first;
    for (int sp0 = first; sp0 < first + full; sp0 += 32) {
        int lanes = full - (sp0 - first) < 32 ? full - (sp0 - first) : 32;
        const uint8_t *p = b + sp0;
        static uint8_t joined[128];
        if (sp0 < i) {
            int back = i - sp0;
            for (int m = 0; m < back; m++)
                joined[m] = (uint8_t)('0' + run.last[(k - back + m) & 15]);
            memcpy(joined + back, b + i, 64);
            p = joined;
        }
        uint32_t hits[3];
        screen(p, sp0 & 1, hits);
        if (!reported(p, hits, lanes < 32 ? (1u << lanes) - 1 : ~0u)) {
            q = -1;
            continue;
        }
        // The digits whose checks belong to these starts: from the run's own
        // start its growing lengths are tried too.
        int from = k == 0 && sp0 == i ? i : sp0 + 15;
        int to = sp0 + lanes + 15;
        if (q != from)
            resume_run(b, from, k + (from - i));
        for (q = from; q < to; q++) {
            add_digit(b[q] - '0', q);
            if (run_state.file_hit_count >= result_limit)
                return q;
        }
    }
    if (q != e)
        leave_span(b, i, e, k);
    return -1;
}

// Every byte of b[lo, hi) in turn, except that a long stretch of digits is
// screened whole, possibly past hi. Returns the index of the byte after which
// the -l limit ends the scan, or -1; *next is where the bytes go on.
template <screen_fn screen, span_end_fn span_end>
HOT int scan_bytes(const uint8_t *b, int lo, int hi, int *next)
{
    constexpr bool screening = screen != nullptr;
    // A run made only of counted digits right before lo is taken up whole.
    if (screening && run.digits == 0 && run.pending > 0 && run.pending_from + run.pending == lo) {
        lo = run.pending_from;
        run.pending = 0;
    }
    record_pending(b);
    int i = lo;
    while (i < hi) {
        unsigned d = (unsigned)b[i] - '0';
        if (d < 10) {
            if (screening && (i == lo || (unsigned)b[i - 1] - '0' >= 10)) {
                int e = span_end(b, i);
                bool whole = true;
                if (run.digits == 0 && e - i <= 12) {
                    // Too short for a candidate: only its digits carry on.
                    leave_span(b, i, e, 0);
                } else if (e - i >= (run.digits > 0 ? 16 : 13)) {
                    int stop = scan_span<screen>(b, i, e);
                    if (stop >= 0)
                        return stop;
                } else {
                    whole = false;
                }
                if (whole) {
                    // Dense digits stay here, without a new stride, while
                    // the next stretch of digits follows within two bytes.
                    i = e;
                    if (hi < e + 3)
                        hi = e + 3 < block_len ? e + 3 : block_len;
                    continue;
                }
            }
            add_digit((int)d, i);
            if (run_state.file_hit_count >= result_limit)
                return i;
        } else if (classes.of[b[i]] == BREAK) {
            run.digits = 0;
        }
        i++;
    }
    *next = i;
    return -1;
}

HOT uint64_t low_bits(int n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

// In a stride whose digits are dig and whose digits and separators are
// keep, the first stretch without a breaking byte in which a run reaches 13
// digits: the run carried in, through the leading stretch, or one in a
// stretch of 13 bytes or more. Sets [*from, *to) and returns true, or
// returns false.
HOT bool long_run(uint64_t dig, uint64_t keep, long long carried, int *from, int *to)
{
    int lead = keep == ~0ULL ? 64 : __builtin_ctzll(~keep);
    if (carried + __builtin_popcountll(dig & low_bits(lead)) >= 13) {
        *from = 0;
        *to = lead;
        return true;
    }
    // Bit j of x: the 13 bytes from j on are all digits or separators.
    uint64_t x = keep & keep >> 1;
    x &= x >> 2;
    x &= x >> 4;
    x &= x >> 5;
    x &= ~low_bits(lead);
    while (x) {
        int j = __builtin_ctzll(x);
        uint64_t before = ~keep & low_bits(j);
        uint64_t after = ~keep & ~low_bits(j);
        int f = before ? 64 - __builtin_clzll(before) : 0;
        int t = after ? __builtin_ctzll(after) : 64;
        if (__builtin_popcountll(dig & low_bits(t) & ~low_bits(f)) >= 13) {
            *from = f;
            *to = t;
            return true;
        }
        x &= ~low_bits(t);
    }
    return false;
}

// Bytes with no run reaching 13 digits: only the digits after the last
// breaking byte carry on, and they are only counted.
HOT void pass_bytes(int i, uint64_t dig, uint64_t keep)
{
    uint64_t brk = ~keep;
    if (brk) {
        int last = 63 - __builtin_clzll(brk);
        run.digits = 0;
        run.pending = 0;
        dig &= ~low_bits(last + 1);
    }
    if (dig) {
        if (run.pending == 0)
            run.pending_from = i + __builtin_ctzll(dig);
        run.pending += __builtin_popcountll(dig);
    }
}

// The 64 bytes at b + i: byte by byte only through the stretches where a run
// reaches 13 digits, by their masks elsewhere. Returns the index of the byte
// after which the -l limit ends the scan, or -1; *next is where the bytes go
// on (past the stride when a stretch of digits ran on).
template <screen_fn screen, span_end_fn span_end>
HOT int scan_stride(const uint8_t *b, int i, uint64_t dig, uint64_t keep, int *next)
{
    *next = i + 64;
    for (int pos = 0;;) {
        int from, to;
        if (!long_run(dig, keep, run.digits + run.pending, &from, &to)) {
            pass_bytes(i + pos, dig, keep);
            return -1;
        }
        // A breaking byte before the stretch ended whatever ran until then.
        if (from > 0) {
            run.digits = 0;
            run.pending = 0;
        }
        // Through the breaking byte that ends the stretch, if it is in the stride.
        int end = to < 64 - pos ? to + 1 : 64 - pos;
        int went = 0;
        int stop = scan_bytes<screen, span_end>(b, i + pos + from, i + pos + end, &went);
        if (stop >= 0)
            return stop;
        if (went > i + pos + end) {
            *next = went;
            return -1;
        }
        pos += end;
        if (pos >= 64)
            return -1;
        // What is left of the stride; bytes past its end read as separators.
        dig >>= end;
        keep = keep >> end | ~low_bits(64 - pos);
    }
}

// The block in tarvik_buf[0, n), 64 bytes at a time through classify.
// Returns the index of the byte after which the -l limit ends the scan, or -1.
template <void (*classify)(const uint8_t *, uint64_t *, uint64_t *), screen_fn screen = nullptr,
          span_end_fn span_end = nullptr>
HOT int scan_block_with(int n)
{
    const uint8_t *b = run_state.tarvik_buf;
    // A count already at the limit (a file_hit_count nobody reset) ends the
    // scan after the first byte, as the limit test follows every byte.
    if (run_state.file_hit_count >= result_limit)
        return 0;
    int i = 0;
    while (i + 64 <= n) {
        if (stop_signal)
            end_run();
        uint64_t dig, keep;
        classify(b + i, &dig, &keep);
        int stop = scan_stride<screen, span_end>(b, i, dig, keep, &i);
        if (stop >= 0)
            return stop;
    }
    // The tail, which also records what is pending before the block is reused.
    int end;
    return scan_bytes<screen, span_end>(b, i, n, &end);
}

// Bit j of *dig is set when b[j] is a digit, of *keep when it is a digit or
// a separator, for the 64 bytes at b.
HOT void classify_portable(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    uint64_t d = 0, k = 0;
    for (int j = 0; j < 64; j++) {
        uint8_t c = classes.of[b[j]];
        d |= (uint64_t)(c == DIGIT) << j;
        k |= (uint64_t)(c != BREAK) << j;
    }
    *dig = d;
    *keep = k;
}

#if defined(__x86_64__)
HOT void classify_sse2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    const __m128i zero = _mm_setzero_si128(), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                  dash = _mm_set1_epi8('-'), bias = _mm_set1_epi8((char)('0' + 128)),
                  ten = _mm_set1_epi8((char)(10 - 128));
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 4; q++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(b + 16 * q));
        __m128i isdig = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten);
        __m128i issep = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, dash)));
        d |= (uint64_t)(unsigned)_mm_movemask_epi8(isdig) << (16 * q);
        k |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_or_si128(isdig, issep)) << (16 * q);
    }
    *dig = d;
    *keep = k;
}

#define AVX2_TARGET __attribute__((target("avx2,popcnt,lzcnt,bmi")))

// The class of a byte from its two nibbles, with one table lookup each: the
// digits are 0x30-0x39; the separators 0x00, 0x0A, 0x0D (high nibble 0) and
// 0x2D (high nibble 2).
AVX2_TARGET HOT void classify_avx2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    enum { D = 1, S0 = 2, S2 = 4 };
    const __m256i by_low = _mm256_setr_epi8(D | S0, D, D, D, D, D, D, D, D, D, S0, 0, 0, S0 | S2, 0, 0,  //
                                            D | S0, D, D, D, D, D, D, D, D, D, S0, 0, 0, S0 | S2, 0, 0);
    const __m256i by_high = _mm256_setr_epi8(S0, 0, S2, D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             S0, 0, S2, D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(15), zero = _mm256_setzero_si256();
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 2; q++) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(b + 32 * q));
        __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(by_low, _mm256_and_si256(v, nibble)),
                                     _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        // D is bit 0: shifted to bit 7 it is what movemask reads.
        d |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(c, 7)) << (32 * q);
        k |= (uint64_t)(uint32_t)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, zero)) << (32 * q);
    }
    *dig = d;
    *keep = k;
}

// Per first digit, the second digits (bits 0 to 9) that open a number some
// rule of the length takes, as two byte tables: bits 0-7 and bits 8-9.
static uint8_t second_lo[3][32], second_hi[3][32];

static void make_screen_tables()
{
    for (int len = 14; len <= 16; len++) {
        for (int d0 = 0; d0 < 10; d0++) {
            int bits = 0;
            for (int d1 = 0; d1 < 10; d1++)
                bits |= (prefix_lengths[d0 * 10 + d1] >> len & 1) << d1;
            second_lo[len - 14][d0] = second_lo[len - 14][d0 + 16] = (uint8_t)bits;
            second_hi[len - 14][d0] = second_hi[len - 14][d0 + 16] = (uint8_t)(bits >> 8);
        }
    }
}

AVX2_TARGET static inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }

// Window sums over 16 bytes, for 32 windows starting at x[0..31]:
// sums of 2, 4, 8 and 16 in turn, each step stored for the next.
AVX2_TARGET static inline __m256i sums16(const uint8_t *x)
{
    static uint8_t s2[96], s4[96], s8[96];
    for (int h = 0; h < 48; h += 16) {
        _mm256_storeu_si256((__m256i *)(s2 + h), _mm256_add_epi8(load32(x + h), load32(x + h + 1)));
    }
    for (int h = 0; h < 48; h += 16)
        _mm256_storeu_si256((__m256i *)(s4 + h), _mm256_add_epi8(load32(s2 + h), load32(s2 + h + 2)));
    for (int h = 0; h < 48; h += 16)
        _mm256_storeu_si256((__m256i *)(s8 + h), _mm256_add_epi8(load32(s4 + h), load32(s4 + h + 4)));
    return _mm256_add_epi8(load32(s8), load32(s8 + 8));
}

// Lanes whose sum (at most 144) is a multiple of 10: with v = 16h + l,
// v = 6h + l (mod 10), so l must be -6h mod 10, or that plus 10.
AVX2_TARGET static inline __m256i tens(__m256i v)
{
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i need = _mm256_setr_epi8(0, 4, 8, 2, 6, 0, 4, 8, 2, 6, 0, 0, 0, 0, 0, 0,  //
                                          0, 4, 8, 2, 6, 0, 4, 8, 2, 6, 0, 0, 0, 0, 0, 0);
    __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i l = _mm256_and_si256(v, nibble);
    __m256i want = _mm256_shuffle_epi8(need, h);
    return _mm256_or_si256(_mm256_cmpeq_epi8(l, want),
                           _mm256_cmpeq_epi8(l, _mm256_add_epi8(want, _mm256_set1_epi8(10))));
}

// Lanes whose first digit d0 and second digit d1 open a number of the length.
AVX2_TARGET static inline __m256i opens(int len, __m256i d0, __m256i bit_lo, __m256i bit_hi)
{
    __m256i lo = _mm256_and_si256(_mm256_shuffle_epi8(load32(second_lo[len - 14]), d0), bit_lo);
    __m256i hi = _mm256_and_si256(_mm256_shuffle_epi8(load32(second_hi[len - 14]), d0), bit_hi);
    __m256i none = _mm256_cmpeq_epi8(_mm256_or_si256(lo, hi), _mm256_setzero_si256());
    return _mm256_andnot_si256(none, _mm256_set1_epi8(-1));
}

AVX2_TARGET static void screen_avx2(const uint8_t *b, int parity, uint32_t hits[3])
{
    // Digit values, and the two doubled sequences: a doubles the digits at
    // even block positions, o those at odd ones.
    static uint8_t v[96], a[96], o[96];
    const __m256i zero_char = _mm256_set1_epi8('0');
    const __m256i twice = _mm256_setr_epi8(0, 2, 4, 6, 8, 1, 3, 5, 7, 9, 0, 0, 0, 0, 0, 0,  //
                                           0, 2, 4, 6, 8, 1, 3, 5, 7, 9, 0, 0, 0, 0, 0, 0);
    const __m256i alternate = _mm256_set1_epi16(0x00ff);  // the even lanes
    __m256i even = parity ? _mm256_xor_si256(alternate, _mm256_set1_epi8(-1)) : alternate;
    for (int h = 0; h < 48; h += 16) {
        __m256i d = _mm256_sub_epi8(load32(b + h), zero_char);
        __m256i dd = _mm256_shuffle_epi8(twice, _mm256_and_si256(d, _mm256_set1_epi8(15)));
        _mm256_storeu_si256((__m256i *)(v + h), d);
        _mm256_storeu_si256((__m256i *)(a + h), _mm256_blendv_epi8(d, dd, even));
        _mm256_storeu_si256((__m256i *)(o + h), _mm256_blendv_epi8(dd, d, even));
    }
    __m256i sa = sums16(a), so = sums16(o);
    __m256i a14 = load32(a + 14), a15 = load32(a + 15), o14 = load32(o + 14), o15 = load32(o + 15);
    // A window ending at an odd position doubles its even positions (a).
    __m256i w16 = _mm256_blendv_epi8(so, sa, even);
    __m256i w15 = _mm256_blendv_epi8(_mm256_sub_epi8(sa, a15), _mm256_sub_epi8(so, o15), even);
    __m256i w14 = _mm256_blendv_epi8(_mm256_sub_epi8(_mm256_sub_epi8(so, o14), o15),
                                     _mm256_sub_epi8(_mm256_sub_epi8(sa, a14), a15), even);

    __m256i d0 = load32(v), d1 = load32(v + 1);
    const __m256i low_bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i high_bit = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0,  //
                                              0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0);
    __m256i bit_lo = _mm256_shuffle_epi8(low_bit, d1), bit_hi = _mm256_shuffle_epi8(high_bit, d1);
    hits[0] = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(opens(14, d0, bit_lo, bit_hi), tens(w14)));
    hits[1] = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(opens(15, d0, bit_lo, bit_hi), tens(w15)));
    hits[2] = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(opens(16, d0, bit_lo, bit_hi), tens(w16)));
}

AVX2_TARGET static int span_end_avx2(const uint8_t *b, int i)
{
    const __m256i bias = _mm256_set1_epi8((char)('0' + 128)), ten = _mm256_set1_epi8((char)(10 - 128));
    for (int e = i;; e += 32) {
        __m256i isdig = _mm256_cmpgt_epi8(ten, _mm256_sub_epi8(load32(b + e), bias));
        uint32_t other = ~(uint32_t)_mm256_movemask_epi8(isdig);
        if (other || e + 32 >= block_len) {
            int end = other ? e + __builtin_ctz(other) : e + 32;
            return end < block_len ? end : block_len;
        }
    }
}

// flatten: the whole loop is compiled for the chosen instruction set.
__attribute__((flatten)) static int scan_block_sse2(int n) { return scan_block_with<classify_sse2>(n); }
AVX2_TARGET __attribute__((flatten)) static int scan_block_avx2(int n)
{
    return scan_block_with<classify_avx2, screen_avx2, span_end_avx2>(n);
}
#endif
__attribute__((flatten)) static int scan_block_portable(int n)
{
    return scan_block_with<classify_portable>(n);
}

static int (*scan_block)(int) = scan_block_portable;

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
    if (strcmp(kind, "best") == 0)
        return 0;
#endif
    return -1;
}

// The tables that the brand rules fix, made once for the whole run.
static int make_tables()
{
    for (int p2 = 0; p2 < 100; p2++)
        prefix_lengths[p2] = brand_prefix_lengths(p2);
#if defined(__x86_64__)
    make_screen_tables();
#endif
    return scanner_select("best");
}

[[maybe_unused]] static const int ready = make_tables();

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

int tarvik(const char *path)
{
    run_state_t &rs = run_state;
    int fd = open_scan_file(path);
    if (fd < 0)
        return -1;

    run.digits = 0;
    run.pending = 0;
    block_base = 0;
    status_next = 0;
    result_limit = rs.limit_file_results > 0 ? rs.limit_file_results : INT_MAX;

    for (;;) {
        if (stop_signal)
            end_run();
        int err = 0;
        errno = 0;
        int n = fill_block(fd, &err);
        if (n > 0) {
            block_len = n;
            int stop = scan_block(n);
            if (rs.newstatus)
                status_upto(block_base + (stop >= 0 ? stop : n - 1));
            if (stop >= 0)
                break;
            if (block_base == 0 && n == BLOCK_SIZE)
                posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            block_base += n;
        }
        if (err)
            fprintf(stderr, "tarvik: Error reading file %s; errno=%d\n", path, err);
        if (n < BLOCK_SIZE)
            break;
    }
    close(fd);
    return 0;
}
