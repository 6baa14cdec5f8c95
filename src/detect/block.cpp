// The rare steps of the block algorithm: a check that the screen let
// through, with the scan state as a byte-by-byte scan would have it, and
// the run carried to the next block.
#include "detect/block.h"

#include "detect/luhn.h"
#include "detect/track.h"
#include "report/sink.h"
#include "report/status.h"
#include "run/run_state.h"

// update_status looks at the clock only on a file's first byte and on
// every STATUS_STRIDE-th count, so only those calls can draw: after byte p
// the count is p + 2. They are made for the bytes up to file position to
// that have not had theirs yet.
static bool kept(const scan_state_t &s, long long at)
{
    return at >= s.keep_from && (s.keep_until == 0 || at < s.keep_until);
}

enum { STATUS_CHANCE = STATUS_MEGABYTE / 4 };

void status_upto(scan_state_t &s, long long to)
{
    const long long first = STATUS_STRIDE - 2;  // the first byte after which the count is a multiple
    long long p = s.status_next;
    p = p == 0 ? 0 : p + ((first - p % STATUS_STRIDE) + STATUS_STRIDE) % STATUS_STRIDE;
    for (; p <= to; p = p < first ? first : p + STATUS_STRIDE) {
        if (!sink) {
            if (s.status_name)
                update_status_named(s.status_name, p + 2);
            else
                update_status(s.currfilename, p + 2);
        } else if (kept(s, p) && (p == 0 || (p + 2) % STATUS_CHANCE == 0)) {
            // The writer draws the status line: it needs the file's first
            // byte, every whole megabyte, and now and then a chance to
            // show that the clock has moved.
            sink_put(R_STATUS, 0, p, nullptr, 0);
        }
    }
    if (to >= s.status_next)
        s.status_next = to + 1;
}

// The bits set in each byte value: this file is built for every
// processor, where a count of bits is a call.
struct bit_counts {
    uint8_t of[256];
};

static constexpr bit_counts make_bit_counts()
{
    bit_counts t{};
    for (int v = 1; v < 256; v++)
        t.of[v] = (uint8_t)(t.of[v >> 1] + (v & 1));
    return t;
}

static constexpr bit_counts bits_in = make_bit_counts();

// The index in the block of the byte at joined index c.
static int block_index(const scan_state_t &s, int c)
{
    // The stride is the last one starting at or before c, found without
    // branches: their way is as good as random.
    const int *first = s.stride_start;
    for (int left = (s.block_len + 63) / 64; left > 1;) {
        int half = left / 2;
        first = first[half] <= c ? first + half : first;
        left -= half;
    }
    int lo = (int)(first - s.stride_start);
    // The r-th byte kept in the stride: whole bytes of the mask first.
    uint64_t m = s.stride_kept[lo];
    int r = c - s.stride_start[lo], at = 64 * lo;
    for (int k; (k = bits_in.of[m & 0xff]) <= r; m >>= 8, at += 8)
        r -= k;
    for (; r > 0; r--)
        m &= m - 1;
    return at + __builtin_ctzll(m);
}

// The check of the len digits from joined index j, made at the digit at c:
// the run's own start is tried as it grows, every later start once the
// window is full.
static void check(scan_state_t &s, int j, int len, int c, bool run_start)
{
    const uint8_t *d = s.joined + j;
    int have = run_start ? len : MAX_CHECKED_LENGTH;
    for (int t = 0; t < MAX_CHECKED_LENGTH; t++)
        s.cardbuf[t] = t < have ? d[t] - '0' : 0;
    int i = block_index(s, c);
    long long at = s.block_base + i;
    if (!kept(s, at))
        return;
    s.chunk_start = i / CHUNK_SIZE * CHUNK_SIZE;
    s.chunk_len = s.block_len - s.chunk_start < CHUNK_SIZE ? s.block_len - s.chunk_start : CHUNK_SIZE;
    s.tarvik_index = i - s.chunk_start;
    // The track tests look at the bytes of the chunk around this one in
    // tarvik_buf. A fault in a mapping while they are copied comes after
    // the results of earlier bytes are out (map_reading 2).
    if (run_state.tracksrch && s.block_bytes != s.tarvik_buf) {
        int from = i - TRACK_REACH > s.chunk_start ? i - TRACK_REACH : s.chunk_start;
        int to = i + TRACK_REACH < s.chunk_start + s.chunk_len ? i + TRACK_REACH : s.chunk_start + s.chunk_len - 1;
        sig_atomic_t mapped = s.map_reading;
        s.map_reading = mapped ? 2 : 0;
        memcpy(s.tarvik_buf + from, s.block_bytes + from, (size_t)(to + 1 - from));
        s.map_reading = mapped;
    }
    // A status line drawn for earlier bytes comes before this byte's results.
    if (run_state.newstatus)
        status_upto(s, at - 1);
    s.result_pos = at;
    luhn_check(s, len, at + 1 - len);
}

// By length, in the order of the bytes that make them; those whose four
// leading digits no rule of the length takes are passed over.
int check_word(scan_state_t &s, int w, const uint64_t screened[3])
{
    uint64_t t = s.checked[w];
    uint64_t hits[3] = {screened[0] & t, screened[1] & t & s.reach15[w], screened[2] & t & s.reach16[w]};
    for (uint64_t m = hits[0] | hits[1] | hits[2]; m; m &= m - 1) {
        int j = __builtin_ctzll(m), start = 64 * w + j;
        const uint8_t *d = s.joined + start;
        int lengths = (int)(hits[0] >> j & 1) | (int)(hits[1] >> j & 1) << 1 | (int)(hits[2] >> j & 1) << 2;
        lengths &= lengths_by_leading4.of[(d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0')];
        if (!lengths)
            continue;
        bool run_start = s.run_starts[w] >> j & 1;
        int stop_at = -1;  // the byte whose checks reached the limit
        for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH; len++) {
            int c = run_start ? start + len - 1 : start + MAX_CHECKED_LENGTH - 1;
            if (!(lengths >> (len - MIN_REPORTED_LENGTH) & 1) || c < s.joined_block)  // or made in the block before
                continue;
            if (stop_at >= 0 && c != stop_at)
                break;
            check(s, start, len, c, run_start);
            if (stop_at < 0 && s.file_hit_count >= s.result_limit)
                stop_at = c;
        }
        if (stop_at >= 0)
            return block_index(s, stop_at);
    }
    return -1;
}

void carry_run(scan_state_t &s)
{
    int t = 0;
    while (t <= CARRIED && t < s.joined_len && (unsigned)s.joined[s.joined_len - 1 - t] - '0' < 10)
        t++;
    int m = t < CARRIED ? t : CARRIED;
    memmove(s.joined + 1, s.joined + s.joined_len - m, (size_t)m);
    // The digit before the carried ones, if the run is longer, stands for
    // all of them.
    s.joined[0] = t > CARRIED ? '0' : 'x';
    s.joined_block = s.joined_len = 1 + m;
}
