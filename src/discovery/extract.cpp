// What the document extractors share: the events they send in pieces.
#include "discovery/extract.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Cuts bytes into bounded pieces for the caller's emit function, formats messages, and gathers
// small writes in an extract_out. extract_put fills that buffer and extract_flush empties it,
// neither emitting once stopped is set. extract_message bypasses the buffer, so gathered bytes
// must be flushed first to keep events in order.
enum { MESSAGE_CAPACITY = 512 };

int extract_data(extract_fn emit, void *ctx, const char *bytes, size_t len)
{
    // With len 0 no event is sent and the answer is EXTRACT_GO_ON.
    for (size_t at = 0; at < len; at += EXTRACT_PIECE) {
        size_t n = len - at < (size_t)EXTRACT_PIECE ? len - at : (size_t)EXTRACT_PIECE;
        if (emit(ctx, EXTRACT_DATA, bytes + at, n) == EXTRACT_STOP)
            return EXTRACT_STOP;
    }
    return EXTRACT_GO_ON;
}

int extract_message(extract_fn emit, void *ctx, const char *fmt, ...)
{
    char text[MESSAGE_CAPACITY];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    // vsnprintf returns the untruncated length: 600 becomes 511, the bytes really held before the
    // NUL.
    if (n >= (int)sizeof text)
        n = sizeof text - 1;
    // One line: the libraries' texts may hold line ends.
    for (int i = 0; i < n; i++)
        if ((unsigned char)text[i] < 0x20)
            text[i] = ' ';
    while (n > 0 && text[n - 1] == ' ')
        n--;
    return emit(ctx, EXTRACT_MESSAGE, text, (size_t)n);
}

void extract_put(extract_out &out, const char *bytes, size_t len)
{
    while (len > 0 && !out.stopped) {
        size_t room = sizeof out.bytes - out.len, n = len < room ? len : room;
        memcpy(out.bytes + out.len, bytes, n);
        out.len += n;
        bytes += n;
        len -= n;
        // Flushing a full buffer at once keeps room above 0, so each pass makes progress.
        if (out.len == sizeof out.bytes)
            extract_flush(out);
    }
}

bool extract_flush(extract_out &out)
{
    if (out.len > 0 && !out.stopped && out.emit(out.ctx, EXTRACT_DATA, out.bytes, out.len) == EXTRACT_STOP)
        out.stopped = true;
    out.len = 0;
    return !out.stopped;
}
