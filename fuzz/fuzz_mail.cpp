// Mail over arbitrary bytes: whatever GMime makes of them, mail_parts must
// neither crash nor leak, and its events must keep their rules. The first
// byte chooses the levels, the read sizes and the kind; the second, an
// event to answer stop to (0 for none).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "discovery/mail_parts.h"

namespace {

struct input {
    const uint8_t *data;
    size_t size, at, piece;
};

long read_input(void *ctx, unsigned char *buf, size_t cap)
{
    input &in = *(input *)ctx;
    size_t n = in.size - in.at;
    if (n > cap)
        n = cap;
    if (n > in.piece)
        n = in.piece;
    memcpy(buf, in.data + in.at, n);
    in.at += n;
    return (long)n;
}

struct events {
    long count, stop_at, messages;
    bool stopped;
    std::vector<std::string> open;
};

int check(void *ctx, int event, const char *bytes, size_t len)
{
    events &e = *(events *)ctx;
    if (e.stopped)
        abort();
    switch (event) {
    case EXTRACT_BEGIN:
        if (len == 0 || memchr(bytes, '\0', len))
            abort();
        e.open.emplace_back(bytes, len);
        break;
    case EXTRACT_DATA:
        // Mail has no bytes outside a message.
        if (len == 0 || len > EXTRACT_PIECE || e.open.empty())
            abort();
        break;
    case EXTRACT_END:
        if (e.open.empty() || len != 0)
            abort();
        e.open.pop_back();
        break;
    case EXTRACT_MESSAGE:
        if (len == 0)
            abort();
        for (size_t i = 0; i < len; i++)
            if ((unsigned char)bytes[i] < 0x20)
                abort();
        e.messages++;
        break;
    default:
        abort();
    }
    if (++e.count == e.stop_at) {
        e.stopped = true;
        return EXTRACT_STOP;
    }
    return EXTRACT_GO_ON;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const size_t pieces[] = {1, 7, 4093, 1 << 20};
    int levels = 1 + (data[0] & 3);
    input in{data + 2, size - 2, 0, pieces[data[0] >> 2 & 3]};
    int kind = mail_kind(in.data, in.size);
    if (data[0] & 0x10)
        kind = data[0] & 0x20 ? MAIL_MBOX : MAIL_MESSAGE;
    if (kind == MAIL_NONE)
        kind = MAIL_MESSAGE;
    events e{0, data[1], 0, false, {}};
    int r = mail_parts(kind, levels, read_input, &in, check, &e);
    if (r < EXTRACT_DONE || r > EXTRACT_STOPPED || (r == EXTRACT_STOPPED && !e.stopped))
        abort();
    // Unless told to stop before its end: every member that began ended,
    // and a fault was told exactly when the result says so.
    if (!e.stopped && (!e.open.empty() || (r == EXTRACT_DONE) != (e.messages == 0)))
        abort();
    return 0;
}
