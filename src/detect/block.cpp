// The rare steps of the block algorithm: a check that the screen let
// through, with the scan state as a byte-by-byte scan would have it; as
// written, whether the bytes around a run of the copy make it a number;
// the run carried, or the tail kept, for the next block.
#include "detect/block.h"

#include "detect/luhn.h"
#include "detect/track.h"
#include "report/report.h"
#include "report/status.h"
#include "base/run_state.h"

// update_status looks at the clock only on a file's first byte and on
// every STATUS_STRIDE-th count, so only those calls can draw: after byte p
// the count is p + 2. They are made for the bytes up to file position to
// that have not had theirs yet.
static bool kept(const scan_state_t &s, long long at)
{
    return at >= s.keep_from && (s.keep_until == 0 || at < s.keep_until);
}

void status_upto(scan_state_t &s, long long to)
{
    const long long first = STATUS_STRIDE - 2;  // the first byte after which the count is a multiple
    long long p = s.status_next;
    p = p == 0 ? 0 : p + ((first - p % STATUS_STRIDE) + STATUS_STRIDE) % STATUS_STRIDE;
    report_t &r = report_of(s);
    for (; p <= to; p = p < first ? first : p + STATUS_STRIDE)
        if (kept(s, p))
            r.tick(r, s, p);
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

// The index in the block of the byte at joined index c; as written, the
// tail's bytes have the indices -TAIL_SIZE to -1.
static int block_index(const scan_state_t &s, int c)
{
    // The stride is the last one starting at or before c, found without
    // branches: their way is as good as random.
    const int *first = s.stride_start;
    for (int left = s.stride_count; left > 1;) {
        int half = left / 2;
        first = first[half] <= c ? first + half : first;
        left -= half;
    }
    int lo = (int)(first - s.stride_start);
    // The r-th byte kept in the stride: whole bytes of the mask first.
    uint64_t m = s.stride_kept[lo];
    int r = c - s.stride_start[lo], at = 64 * s.stride_of[lo];
    for (int k; (k = bits_in.of[m & 0xff]) <= r; m >>= 8, at += 8)
        r -= k;
    for (; r > 0; r--)
        m &= m - 1;
    return s.stride_base + at + __builtin_ctzll(m);
}

// The check of the len digits at d, made at the byte of block index i:
// cardbuf holds have of them, as the window of a byte-by-byte scan would.
// True when the report of a number stops the scan.
static bool check(scan_state_t &s, const uint8_t *d, int len, int have, int i, long long offset)
{
    for (int t = 0; t < CARDBUF_SLOTS; t++)
        s.cardbuf[t] = t < have ? d[t] - '0' : 0;
    long long at = s.block_base + i;
    if (!kept(s, at))
        return false;
    // The track tests look at the bytes of the chunk around this one in
    // tarvik_buf. A fault in a mapping while they are copied comes after
    // the results of earlier bytes are out (map_reading 2). A byte of the
    // block before lies in its last chunk, of which the tail holds enough:
    // the tests look no further than the number and three bytes on.
    if (i < 0) {
        memcpy(s.tarvik_buf + BLOCK_SIZE, s.tail, TAIL_SIZE);
        s.chunk_start = BLOCK_SIZE;
        s.chunk_len = TAIL_SIZE;
        s.tarvik_index = TAIL_SIZE + i;
    } else {
        s.chunk_start = i / CHUNK_SIZE * CHUNK_SIZE;
        s.chunk_len = s.block_len - s.chunk_start < CHUNK_SIZE ? s.block_len - s.chunk_start : CHUNK_SIZE;
        s.tarvik_index = i - s.chunk_start;
        if (run_state.tracksrch && s.block_bytes != s.tarvik_buf) {
            int from = i - TRACK_REACH > s.chunk_start ? i - TRACK_REACH : s.chunk_start;
            int to = i + TRACK_REACH < s.chunk_start + s.chunk_len ? i + TRACK_REACH : s.chunk_start + s.chunk_len - 1;
            sig_atomic_t mapped = s.map_reading;
            s.map_reading = mapped ? 2 : 0;
            memcpy(s.tarvik_buf + from, s.block_bytes + from, (size_t)(to + 1 - from));
            s.map_reading = mapped;
        }
    }
    static_assert(DEFERRED + TRACK_REACH <= TAIL_SIZE, "the tail holds what the track tests see");
    // A status line drawn for earlier bytes comes before this byte's results.
    if (run_state.newstatus)
        status_upto(s, at - 1);
    s.result_pos = at;
    return luhn_check(s, len, offset) < 0;
}

// --- As written -----------------------------------------------------------
//
// The text that --as-written reads, looked at from block indices: a
// number of the block, or one of the tail whose judgement the block before
// left to this one, with what stands around it.

// The byte at block index i, or -1 where the file has none: the block's
// bytes, the tail's before them. A number judged here is judged by bytes
// within DEFERRED of the block's end.
static int byte_at(const scan_state_t &s, int i)
{
    if (i >= 0)
        return i < s.block_len ? s.block_bytes[i] : -1;
    return i >= -s.tail_len ? s.tail[TAIL_SIZE + i] : -1;
}

static int class_at(const scan_state_t &s, int i)
{
    int b = byte_at(s, i);
    return b < 0 ? 0 : written_classes.of[b];
}

// The second half of a UTF-16 character: a NUL between two other bytes
// with a NUL next but one.
static bool filler(const scan_state_t &s, int i)
{
    return byte_at(s, i) == 0 && byte_at(s, i - 1) > 0 && byte_at(s, i + 1) > 0 &&
           (byte_at(s, i - 2) == 0 || byte_at(s, i + 2) == 0);
}

static int next_in_text(const scan_state_t &s, int i) { return filler(s, i + 1) ? i + 2 : i + 1; }
static int prev_in_text(const scan_state_t &s, int i) { return filler(s, i - 1) ? i - 2 : i - 1; }

enum { NBSP_PAIR = 256 };  // the kind of the two-byte no-break space

// The separator whose first byte is at i: its kind (its byte, or
// NBSP_PAIR, whose two bytes stand together) with *last at its last
// byte; -1 when there is none.
static int separator_from(const scan_state_t &s, int i, int *last)
{
    int c = class_at(s, i);
    if (c & W_NBSP_LEAD) {
        if (!(class_at(s, i + 1) & W_NBSP_TAIL))
            return -1;
        *last = i + 1;
        return NBSP_PAIR;
    }
    *last = i;
    return c & W_SEPARATOR ? byte_at(s, i) : -1;
}

// The same for the separator whose last byte is at i, with *first.
static int separator_to(const scan_state_t &s, int i, int *first)
{
    int c = class_at(s, i);
    *first = i;
    if ((c & W_NBSP_TAIL) && (class_at(s, i - 1) & W_NBSP_LEAD)) {
        *first = i - 1;
        return NBSP_PAIR;
    }
    return c & W_SEPARATOR ? byte_at(s, i) : -1;
}

static bool is_layout(const int *groups, int n, int len)
{
    for (const digit_layout &l : layouts) {
        if (l.length != len)
            continue;
        int k = 0;
        while (k < n && k < MAX_GROUPS && l.groups[k] == groups[k])
            k++;
        if (k == n && (k == MAX_GROUPS || l.groups[k] == 0))
            return true;
    }
    return false;
}

// Whether the len digits of the text from block index p, which the copy
// made one run ending at block index q, are a number as written: one group
// with no letter before or after it (the track 1 start sentinel and format
// code before it are none), or the groups of a layout, one separator
// throughout, with no letter and no group joined before or after them.
static bool written_number(const scan_state_t &s, int p, int len, int q)
{
    int groups[MAX_GROUPS], n = 0, size = 0, kind = -1, i = p;
    for (int digits = 1;; digits++) {
        if (!(class_at(s, i) & W_DIGIT))
            return false;
        size++;
        if (digits == len)
            break;
        int next = next_in_text(s, i), last;
        if (!(class_at(s, next) & W_DIGIT)) {
            int k = separator_from(s, next, &last);
            if (k < 0 || (kind >= 0 && k != kind) || n + 1 == MAX_GROUPS)
                return false;
            kind = k;
            groups[n++] = size;
            size = 0;
            next = next_in_text(s, last);
        }
        i = next;
    }
    groups[n++] = size;
    if (i != q)
        return false;
    int before = prev_in_text(s, p), after = next_in_text(s, i), edge;
    if (((class_at(s, before) | class_at(s, after)) & W_DIGIT) || (class_at(s, after) & W_LETTER))
        return false;
    if ((class_at(s, before) & W_LETTER) &&
        !(byte_at(s, before) == TRACK1_START[1] && byte_at(s, prev_in_text(s, before)) == TRACK1_START[0]))
        return false;
    if (n == 1)
        return true;
    if (separator_from(s, after, &edge) >= 0 && (class_at(s, next_in_text(s, edge)) & W_DIGIT))
        return false;
    if (separator_to(s, before, &edge) >= 0 && (class_at(s, prev_in_text(s, edge)) & W_DIGIT))
        return false;
    return is_layout(groups, n, len);
}

// The block's numbers are judged up to DEFERRED bytes before its end
// unless it is the last; those of the tail, from where the block before
// stopped.
static bool judged_here(const scan_state_t &s, int q)
{
    return q >= -DEFERRED && q < s.block_len - (s.block_len == BLOCK_SIZE ? DEFERRED : 0);
}

// The run of len digits at joined index start, as written.
static int check_written(scan_state_t &s, int start, int len)
{
    int q = block_index(s, start + len - 1);
    if (!judged_here(s, q))
        return NO_STOP;
    int p = block_index(s, start);
    // The bytes around the number may lie in a mapping that shrinks: a
    // fault ends the file (map_reading 2).
    sig_atomic_t mapped = s.map_reading;
    s.map_reading = mapped ? 2 : 0;
    bool number = written_number(s, p, len, q);
    s.map_reading = mapped;
    if (!number)
        return NO_STOP;
    return check(s, s.joined + start, len, len, q, s.block_base + p) ? q : NO_STOP;
}

// By length, in the order of the bytes that make them. The screen gives
// the starts alone: each start's lengths are those whose four leading
// digits a rule takes, that its digits reach (as written, its run's
// length) and whose checksum holds.
int check_word(scan_state_t &s, int w, uint64_t screened)
{
    int lengths_n = s.window - MIN_REPORTED_LENGTH + 1;
    const leading_lengths &leading = lengths_by_leading4[s.issuers];
    for (uint64_t m = screened & s.checked[w]; m; m &= m - 1) {
        int j = __builtin_ctzll(m), start = 64 * w + j;
        const uint8_t *d = s.joined + start;
        int lengths = leading.of[(d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0')];
        if (!lengths)
            continue;
        if (s.as_written) {
            int len = run_length(s, start);
            if (!(lengths >> (len - MIN_REPORTED_LENGTH) & 1) || !checksum_holds(d, len))
                continue;
            int stop = check_written(s, start, len);
            if (stop != NO_STOP)
                return stop;
            continue;
        }
        for (int k = 0; k < lengths_n; k++)
            if ((lengths >> k & 1) && !((s.reach[k][w] >> j & 1) && checksum_holds(d, MIN_REPORTED_LENGTH + k)))
                lengths &= ~(1 << k);
        if (!lengths)
            continue;
        bool run_start = s.run_starts[w] >> j & 1;
        int stop_at = -1;  // the byte whose checks reached the limit
        for (int len = MIN_REPORTED_LENGTH; len < MIN_REPORTED_LENGTH + lengths_n; len++) {
            int c = run_start ? start + len - 1 : start + s.window - 1;
            if (!(lengths >> (len - MIN_REPORTED_LENGTH) & 1) || c < s.joined_block)  // or made in the block before
                continue;
            if (stop_at >= 0 && c != stop_at)
                break;
            int i = block_index(s, c);
            if (check(s, d, len, run_start ? len : s.window, i, s.block_base + i + 1 - len) && stop_at < 0)
                stop_at = c;
        }
        if (stop_at >= 0)
            return block_index(s, stop_at);
    }
    return NO_STOP;
}

void carry_run(scan_state_t &s)
{
    int carried = s.window - 1;
    int t = 0;
    while (t <= carried && t < s.joined_len && (unsigned)s.joined[s.joined_len - 1 - t] - '0' < 10)
        t++;
    int m = t < carried ? t : carried;
    if (m > 0)
        memmove(s.joined + 1, s.joined + s.joined_len - m, (size_t)m);
    // The digit before the carried ones, if the run is longer, stands for
    // all of them.
    s.joined[0] = t > carried ? '0' : 'x';
    s.joined_block = s.joined_len = 1 + m;
}

bool tail_waits(const scan_state_t &s)
{
    for (int k = TAIL_SIZE - DEFERRED; k < TAIL_SIZE; k++)
        if (written_classes.of[s.tail[k]] & W_DIGIT)
            return true;
    return false;
}

void keep_tail(scan_state_t &s, int n)
{
    // Only a whole block has a next one: the last judges everything.
    s.pending = 0;
    if (n != BLOCK_SIZE)
        return;
    sig_atomic_t mapped = s.map_reading;
    s.map_reading = mapped ? 2 : 0;
    memcpy(s.tail, s.block_bytes + n - TAIL_SIZE, TAIL_SIZE);
    s.map_reading = mapped;
    s.tail_len = TAIL_SIZE;
    s.pending = tail_waits(s);
}
