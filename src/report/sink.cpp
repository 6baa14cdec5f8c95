/*
 * Packs records into a thread's buffer and hands it on when the next record does not fit. sink_put
 * first emits a due R_HEAD, then tries to extend the last result record, and otherwise appends
 * through put_raw. The two ways share results_at, which a flush or a record of another kind
 * resets.
 */
#include "report/sink.h"

#include <string.h>

// Lengths 1 to 8 take the head plus 8 bytes; length 0 takes the head alone.
size_t record_size(size_t len) { return sizeof(record_t) + (len + 7) / 8 * 8; }

void sink_flush(sink_t *s)
{
    s->flush(s);
    s->results_at = -1;
}

static void put_raw(sink_t *sink, int kind, int flag, long long pos, const void *bytes, size_t len)
{
    size_t need = record_size(len);
    if (sink->len + need > SINK_SIZE)
        sink_flush(sink);
    record_t r = {(uint8_t)kind, (uint8_t)flag, (uint16_t)len, kind == R_RESULT, (uint16_t)(kind == R_RESULT && flag), 0, pos};
    sink->results_at = kind == R_RESULT && sink->join_results ? (long long)sink->len : -1;
    memcpy(sink->buf + sink->len, &r, sizeof r);
    if (len)
        memcpy(sink->buf + sink->len + sizeof r, bytes, len);
    sink->len += need;
}

// A result line onto the record of those before it, when it has room.
static bool join_result(sink_t *sink, int flag, long long pos, const void *bytes, size_t len)
{
    if (sink->results_at < 0)
        return false;
    char *at = sink->buf + sink->results_at;
    record_t r;
    memcpy(&r, at, sizeof r);
    // The padding is worked out anew: 5 bytes joined by 6 make 11, padded to 16.
    size_t total = r.len + len, end = (size_t)sink->results_at + record_size(total);
    if (total > UINT16_MAX || r.lines == UINT16_MAX || end > SINK_SIZE)
        return false;
    memcpy(at + sizeof r + r.len, bytes, len);
    r.len = (uint16_t)total;
    r.lines++;
    r.tracks = (uint16_t)(r.tracks + (flag != 0));
    r.pos = pos;
    memcpy(at, &r, sizeof r);
    sink->len = end;
    return true;
}

void sink_put(sink_t *sink, int kind, int flag, long long pos, const void *bytes, size_t len)
{
    if (sink->head_end >= 0 && pos >= sink->head_end) {
        long long h = sink->head_end;
        // Cleared first, so the head goes out once; put_raw then resets results_at, which keeps
        // later results from joining those before the head.
        sink->head_end = -1;
        put_raw(sink, R_HEAD, 0, h, nullptr, 0);
    }
    if (kind == R_RESULT && join_result(sink, flag, pos, bytes, len))
        return;
    put_raw(sink, kind, flag, pos, bytes, len);
}

