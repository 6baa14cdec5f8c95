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

// The prefix sums for the run's first 12 digits, made when a 13th arrives:
// most runs stay shorter and never need them.
static void start_sums()
{
    uint32_t e = 0, o = 0;
    for (int k = 0; k < 12; k++) {
        run.even[k] = e;
        run.odd[k] = o;
        int d = run.last[k];
        e += (k & 1) ? d : doubled[d];
        o += (k & 1) ? doubled[d] : d;
    }
    run.even[12] = e;
    run.odd[12] = o;
}

HOT void add_digit(int d, int i)
{
    long long k = run.digits++;
    run.last[k & 15] = (uint8_t)d;
    if (k < 12)
        return;
    if (k == 12)
        start_sums();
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

// Every byte of b[lo, hi) in turn. Returns the index of the byte after which
// the -l limit ends the scan, or -1.
HOT int scan_bytes(const uint8_t *b, int lo, int hi)
{
    record_pending(b);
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
// after which the -l limit ends the scan, or -1.
HOT int scan_stride(const uint8_t *b, int i, uint64_t dig, uint64_t keep)
{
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
        int stop = scan_bytes(b, i + pos + from, i + pos + end);
        if (stop >= 0)
            return stop;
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
template <void (*classify)(const uint8_t *, uint64_t *, uint64_t *)>
HOT int scan_block_with(int n)
{
    const uint8_t *b = run_state.tarvik_buf;
    // A count already at the limit (a file_hit_count nobody reset) ends the
    // scan after the first byte, as the limit test follows every byte.
    if (run_state.file_hit_count >= result_limit)
        return 0;
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        if (stop_signal)
            end_run();
        uint64_t dig, keep;
        classify(b + i, &dig, &keep);
        int stop = scan_stride(b, i, dig, keep);
        if (stop >= 0)
            return stop;
    }
    // The tail, which also records what is pending before the block is reused.
    return scan_bytes(b, i, n);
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

AVX2_TARGET HOT void classify_avx2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    const __m256i zero = _mm256_setzero_si256(), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                  dash = _mm256_set1_epi8('-'), bias = _mm256_set1_epi8((char)('0' + 128)),
                  ten = _mm256_set1_epi8((char)(10 - 128));
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 2; q++) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(b + 32 * q));
        __m256i isdig = _mm256_cmpgt_epi8(ten, _mm256_sub_epi8(v, bias));
        __m256i issep = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(v, lf)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, dash)));
        d |= (uint64_t)(uint32_t)_mm256_movemask_epi8(isdig) << (32 * q);
        k |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_or_si256(isdig, issep)) << (32 * q);
    }
    *dig = d;
    *keep = k;
}

// flatten: the whole loop is compiled for the chosen instruction set.
__attribute__((flatten)) static int scan_block_sse2(int n) { return scan_block_with<classify_sse2>(n); }
AVX2_TARGET __attribute__((flatten)) static int scan_block_avx2(int n) { return scan_block_with<classify_avx2>(n); }
#endif
__attribute__((flatten)) static int scan_block_portable(int n) { return scan_block_with<classify_portable>(n); }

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

[[maybe_unused]] static const int picked = scanner_select("best");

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
    run.pending = 0;
    block_base = 0;
    status_next = 0;
    result_limit = rs.limit_file_results > 0 ? rs.limit_file_results : INT_MAX;
    for (int p2 = 0; p2 < 100; p2++)
        prefix_lengths[p2] = brand_prefix_lengths(p2);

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
