#include "report/sink.h"

#include <string.h>

thread_local sink_t *sink;
thread_local void (*note_hook)(const char *text, size_t len);

size_t record_size(size_t len) { return sizeof(record_t) + (len + 7) / 8 * 8; }

static void put_raw(int kind, int flag, long long pos, const void *bytes, size_t len)
{
    size_t need = record_size(len);
    if (sink->len + need > SINK_SIZE)
        sink->flush(sink);
    record_t r = {(uint8_t)kind, (uint8_t)flag, (uint16_t)len, 0, pos};
    memcpy(sink->buf + sink->len, &r, sizeof r);
    if (len)
        memcpy(sink->buf + sink->len + sizeof r, bytes, len);
    sink->len += need;
}

void sink_put(int kind, int flag, long long pos, const void *bytes, size_t len)
{
    if (sink->head_end >= 0 && pos >= sink->head_end) {
        long long h = sink->head_end;
        sink->head_end = -1;
        put_raw(R_HEAD, 0, h, nullptr, 0);
    }
    put_raw(kind, flag, pos, bytes, len);
}

