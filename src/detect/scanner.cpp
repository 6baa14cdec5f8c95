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
#ifdef __SSE2__
#include <emmintrin.h>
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
    t.of[0] = t.of['\n'] = t.of['\r'] = t.of['-'] = SEPARATOR;
    return t;
}

static constexpr class_table classes = make_classes();

static const uint8_t doubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};

// The current digit run. Prefix sums of its digits, one with the digits at
// even places doubled and one with those at odd places, make the Luhn sum
// of any candidate the difference of two entries.
struct run_t {
    long long digits;   // digits in the run so far
    uint8_t last[16];   // its last 16 digits, at index & 15
    uint32_t even[32];  // even[k & 31]: sum over the digits before index k
    uint32_t odd[32];
};

static run_t run;
static int first_ok[17];          // brand_first_digits() by length
static int slide_first_ok;        // any of them
static long long block_base;      // file position of tarvik_buf[0]
static int block_len;
static int result_limit;          // -l, or INT_MAX
static int non_break_tail;        // bytes since the last breaking byte, up to 64
static long long status_next;     // first byte whose status call is still due

static void status_upto(long long to);

// A candidate of len digits from run index s on, with the byte at block
// index i as the digit that completed it. Only candidates that a brand rule
// could report reach luhn_check; for all others it has nothing to do.
static void offer(long long s, int len, int i)
{
    if (!(first_ok[len] >> run.last[s & 15] & 1))
        return;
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

static inline void add_digit(int d, int i)
{
    long long k = run.digits++;
    run.last[k & 15] = (uint8_t)d;
    uint32_t e = run.even[k & 31], o = run.odd[k & 31];
    run.even[(k + 1) & 31] = e + (uint32_t)((k & 1) ? d : doubled[d]);
    run.odd[(k + 1) & 31] = o + (uint32_t)((k & 1) ? doubled[d] : d);
    if (k < 12)
        return;
    if (k < 16) {
        offer(0, (int)k + 1, i);
        return;
    }
    // The window slid: every length is tried from the digit 15 places back.
    long long s = k - 15;
    if (!(slide_first_ok >> run.last[s & 15] & 1))
        return;
    for (int len = 13; len <= 16; len++)
        offer(s, len, i);
}

// Every byte of b[lo, hi) in turn. Returns the index of the byte after which
// the -l limit ends the scan, or -1.
static int scan_bytes(const uint8_t *b, int lo, int hi)
{
    for (int i = lo; i < hi; i++) {
        unsigned d = (unsigned)b[i] - '0';
        if (d < 10) {
            add_digit((int)d, i);
            if (run_state.file_hit_count >= result_limit)
                return i;
        } else if (classes.of[b[i]] == BREAK) {
            run.digits = 0;
        }
    }
    return -1;
}

// Bit j of *dig is set when b[j] is a digit, of *keep when it is a digit or
// a separator, for the 64 bytes at b.
static inline void classify64(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
#ifdef __SSE2__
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
#else
    uint64_t d = 0, k = 0;
    for (int j = 0; j < 64; j++) {
        uint8_t c = classes.of[b[j]];
        d |= (uint64_t)(c == DIGIT) << j;
        k |= (uint64_t)(c != BREAK) << j;
    }
    *dig = d;
    *keep = k;
#endif
}

// Whether 13 or more bytes in a row, counting those before the stride, are
// free of breaking bytes: no shorter stretch can hold 13 digits.
static inline bool long_stretch(uint64_t keep)
{
    int lead = keep == ~0ULL ? 64 : __builtin_ctzll(~keep);
    if (non_break_tail + lead >= 13)
        return true;
    uint64_t x = keep & (keep >> 1);
    x &= x >> 2;
    x &= x >> 4;
    x &= x >> 5;
    return x != 0;
}

// A stride in which no check can happen: only the digits after its last
// breaking byte (fewer than 13) carry on into the run.
static void pass_stride(const uint8_t *b, int i, uint64_t dig, uint64_t keep)
{
    uint64_t brk = ~keep;
    if (brk) {
        int last = 63 - __builtin_clzll(brk);
        run.digits = 0;
        dig = last == 63 ? 0 : dig >> (last + 1) << (last + 1);
    }
    for (; dig; dig &= dig - 1) {
        int j = __builtin_ctzll(dig);
        add_digit(b[i + j] - '0', i + j);
    }
}

static void track_tail(uint64_t keep)
{
    if (keep == ~0ULL)
        non_break_tail = non_break_tail + 64 > 64 ? 64 : non_break_tail + 64;
    else
        non_break_tail = __builtin_clzll(~keep);
}

// The block in tarvik_buf[0, n). Returns the index of the byte after which
// the -l limit ends the scan, or -1.
static int scan_block(int n)
{
    const uint8_t *b = run_state.tarvik_buf;
    // A count already at the limit (a file_hit_count nobody reset) ends the
    // scan after the first byte, as the limit test follows every byte.
    if (run_state.file_hit_count >= result_limit)
        return 0;
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t dig, keep;
        classify64(b + i, &dig, &keep);
        if (run.digits + __builtin_popcountll(dig) >= 13 && long_stretch(keep)) {
            int stop = scan_bytes(b, i, i + 64);
            if (stop >= 0)
                return stop;
        } else {
            pass_stride(b, i, dig, keep);
        }
        track_tail(keep);
    }
    int stop = scan_bytes(b, i, n);
    if (stop >= 0)
        return stop;
    for (int j = n - 1; j >= i; j--) {
        if (classes.of[b[j]] == BREAK) {
            non_break_tail = n - 1 - j;
            return -1;
        }
    }
    non_break_tail = non_break_tail + (n - i) > 64 ? 64 : non_break_tail + (n - i);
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

int tarvik(const char *path)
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

    run.digits = 0;
    non_break_tail = 0;
    block_base = 0;
    status_next = 0;
    result_limit = rs.limit_file_results > 0 ? rs.limit_file_results : INT_MAX;
    slide_first_ok = 0;
    for (int len = 13; len <= 16; len++)
        slide_first_ok |= first_ok[len] = brand_first_digits(len);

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
