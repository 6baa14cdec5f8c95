// Mail: GMime parses each message whole from a stream over the caller's
// read function, then its header block and its parts are handed out in
// order, each part decoded in pieces.
#include "discovery/mail_parts.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>

#include <gmime/gmime.h>

enum {
    NAME_CAPACITY = 256,
    NUMBER_CAPACITY = 64,
    ENCODED_PIECE = 16 << 10,  // a piece of a part's content read at once
};

// ---------------------------------------------------------------------------
// A GMime stream that reads through the caller's function: forward only.

struct ReadStream {
    GMimeStream parent;
    extract_read_fn read;
    void *ctx;
    bool eos, failed;
};

struct ReadStreamClass {
    GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(ReadStream, read_stream, GMIME_TYPE_STREAM)

// Every read is filled, but at the end: GMime 3.2's parser misreads a
// header, past its buffer, when a stream hands out fewer bytes than it
// asked for (a pipe or a decompressor would).
static ssize_t read_stream_read(GMimeStream *stream, char *buf, size_t len)
{
    ReadStream *s = (ReadStream *)stream;
    size_t got = 0;
    while (got < len && !s->eos && !s->failed) {
        long n = s->read(s->ctx, (unsigned char *)buf + got, len - got);
        if (n < 0)
            s->failed = true;
        else if (n == 0)
            s->eos = true;
        else
            got += (size_t)n;
    }
    if (s->failed)
        return -1;
    stream->position += (gint64)got;
    return (ssize_t)got;
}

static ssize_t read_stream_write(GMimeStream *, const char *, size_t) { return -1; }
static int read_stream_flush(GMimeStream *) { return 0; }
static int read_stream_close(GMimeStream *) { return 0; }
static gboolean read_stream_eos(GMimeStream *stream) { return ((ReadStream *)stream)->eos; }
static int read_stream_reset(GMimeStream *) { return -1; }
static gint64 read_stream_seek(GMimeStream *, gint64, GMimeSeekWhence) { return -1; }
static gint64 read_stream_tell(GMimeStream *stream) { return stream->position; }
static gint64 read_stream_length(GMimeStream *) { return -1; }
static GMimeStream *read_stream_substream(GMimeStream *, gint64, gint64) { return nullptr; }

static void read_stream_class_init(ReadStreamClass *c)
{
    GMimeStreamClass *s = GMIME_STREAM_CLASS(c);
    s->read = read_stream_read;
    s->write = read_stream_write;
    s->flush = read_stream_flush;
    s->close = read_stream_close;
    s->eos = read_stream_eos;
    s->reset = read_stream_reset;
    s->seek = read_stream_seek;
    s->tell = read_stream_tell;
    s->length = read_stream_length;
    s->substream = read_stream_substream;
}

static void read_stream_init(ReadStream *s)
{
    s->read = nullptr;
    s->ctx = nullptr;
    s->eos = s->failed = false;
}

// ---------------------------------------------------------------------------
// One extraction.

struct mail {
    int levels;
    bool faulty;             // a message was told
    const char *warning;     // the first fault GMime met in the message being parsed
    extract_out out;
};

// GMime's reports of a message it could only partly read; the others are
// of forms it reads all the same.
static void on_warning(gint64, GMimeParserWarning code, const gchar *, gpointer data)
{
    mail &m = *(mail *)data;
    const char *what = nullptr;
    switch (code) {
    case GMIME_WARN_TRUNCATED_MESSAGE: what = "the message is truncated"; break;
    case GMIME_WARN_MALFORMED_MESSAGE: what = "the message is malformed"; break;
    case GMIME_WARN_MALFORMED_MULTIPART: what = "a multipart holds no part"; break;
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY: what = "a multipart has no boundary"; break;
    case GMIME_CRIT_NESTING_OVERFLOW: what = "parts are nested too deep"; break;
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT: what = "a part has neither headers nor content"; break;
    case GMIME_CRIT_INVALID_HEADER_NAME: what = "a header's name is invalid"; break;
    default: break;
    }
    if (what && !m.warning)
        m.warning = what;
}

// Each of these is false once the caller has said stop; what was put
// goes out before any other event.
static bool say(mail &m, const char *what)
{
    m.faulty = true;
    return extract_flush(m.out) && extract_message(m.out.emit, m.out.ctx, "%s", what) != EXTRACT_STOP;
}

static bool begin(mail &m, const char *name)
{
    return extract_flush(m.out) && m.out.emit(m.out.ctx, EXTRACT_BEGIN, name, strlen(name)) != EXTRACT_STOP;
}

static bool end(mail &m) { return extract_flush(m.out) && m.out.emit(m.out.ctx, EXTRACT_END, "", 0) != EXTRACT_STOP; }

static bool put(mail &m, const char *bytes, size_t len)
{
    extract_put(m.out, bytes, len);
    return !m.out.stopped;
}

// A part's or a message's name: its file name, else its number.
static void name_of(GMimeObject *object, const char *number, char *name, size_t cap)
{
    const char *file = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!file || !*file)
        file = g_mime_object_get_content_type_parameter(object, "name");
    snprintf(name, cap, "%s", file && *file ? file : number);
}

static bool headers(mail &m, GMimeObject *object)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; i++) {
        GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
        const char *name = g_mime_header_get_name(h), *value = g_mime_header_get_value(h);
        if (!value)
            value = "";
        if (!put(m, name, strlen(name)) || !put(m, ": ", 2) || !put(m, value, strlen(value)) ||
            !put(m, &EXTRACT_BREAK, 1))
            return false;
    }
    return true;
}

static bool is_base64(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// A leaf part's content, decoded by GMime's filter for its encoding (which
// finds a uuencoded file's begin line itself).
static bool content(mail &m, GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return true;
    GMimeStream *raw = g_mime_data_wrapper_get_stream(wrapper);
    GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    GMimeFilter *filter = nullptr;
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE)
        filter = g_mime_filter_basic_new(encoding, FALSE);
    char in[ENCODED_PIECE], *out;
    size_t out_len, out_space;
    long long at = 0, bad = -1;
    bool go_on = true;
    g_mime_stream_reset(raw);
    for (ssize_t n; go_on && (n = g_mime_stream_read(raw, in, sizeof in)) > 0; at += n) {
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 && bad < 0)
            for (ssize_t i = 0; i < n; i++)
                if (!is_base64((unsigned char)in[i])) {
                    bad = at + i;
                    break;
                }
        if (!filter) {
            go_on = put(m, in, (size_t)n);
            continue;
        }
        g_mime_filter_filter(filter, in, (size_t)n, 0, &out, &out_len, &out_space);
        go_on = put(m, out, out_len);
    }
    if (filter) {
        if (go_on) {
            g_mime_filter_complete(filter, in, 0, 0, &out, &out_len, &out_space);
            go_on = put(m, out, out_len);
        }
        g_object_unref(filter);
    }
    if (go_on && bad >= 0) {
        char what[96];
        snprintf(what, sizeof what, "broken base64 at byte %lld of the part", bad);
        return say(m, what);
    }
    return go_on;
}

static bool message(mail &m, GMimeMessage *msg, const char *name, int level, const char *fault);

// A message as it is written, for one nested past the levels allowed.
static bool written(mail &m, GMimeObject *object)
{
    GMimeStream *mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(object, nullptr, mem);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    bool go_on = put(m, (const char *)bytes->data, bytes->len);
    g_object_unref(mem);
    return go_on;
}

// The text before a multipart's first part or after its last, as a
// member named "NUMBER preamble" or "NUMBER epilogue" (without the number
// for a message's body) when it holds a digit: mailers put a notice there,
// and a multipart whose boundary is missing or wrong is all preamble.
static bool aside(mail &m, const char *text, const char *number, const char *what)
{
    const char *t = text;
    while (t && *t && byte_classes.of[(unsigned char)*t] != DIGIT)
        t++;
    if (!t || !*t)
        return true;
    char name[NUMBER_CAPACITY + 16];
    snprintf(name, sizeof name, "%s%s%s", number, *number ? " " : "", what);
    return begin(m, name) && put(m, text, strlen(text)) && end(m);
}

// The parts under object, numbered from number ("" for a message's body).
static bool parts(mail &m, GMimeObject *object, const char *number, int level)
{
    char name[NAME_CAPACITY];
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multi = GMIME_MULTIPART(object);
        if (!aside(m, g_mime_multipart_get_prologue(multi), number, "preamble"))
            return false;
        int count = g_mime_multipart_get_count(multi);
        for (int i = 0; i < count; i++) {
            char sub[NUMBER_CAPACITY];
            snprintf(sub, sizeof sub, "%s%s%d", number, *number ? "." : "", i + 1);
            if (!parts(m, g_mime_multipart_get_part(multi, i), sub, level))
                return false;
        }
        return aside(m, g_mime_multipart_get_epilogue(multi), number, "epilogue");
    }
    name_of(object, *number ? number : "1", name, sizeof name);
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner)
            return true;
        if (level < m.levels)
            return message(m, inner, name, level + 1, nullptr);
        return begin(m, name) && written(m, GMIME_OBJECT(inner)) && end(m);
    }
    if (!GMIME_IS_PART(object))
        return true;
    return begin(m, name) && content(m, GMIME_PART(object)) && end(m);
}

// A message as a member, a fault GMime met in it told after what was read.
static bool message(mail &m, GMimeMessage *msg, const char *name, int level, const char *fault)
{
    if (!begin(m, name) || !headers(m, GMIME_OBJECT(msg)))
        return false;
    GMimeObject *body = g_mime_message_get_mime_part(msg);
    if (body && !parts(m, body, "", level))
        return false;
    return (!fault || say(m, fault)) && end(m);
}

int mail_parts(int kind, int levels, extract_read_fn read, void *rctx, extract_fn emit, void *ctx)
{
    static std::once_flag init;
    std::call_once(init, [] { g_mime_init(); });
    std::unique_ptr<mail> box(new mail);
    mail &m = *box;
    m.levels = levels < 1 ? 1 : levels;
    m.faulty = false;
    m.out.emit = emit;
    m.out.ctx = ctx;
    m.out.stopped = false;
    m.out.len = 0;
    ReadStream *stream = (ReadStream *)g_object_new(read_stream_get_type(), nullptr);
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    stream->read = read;
    stream->ctx = rctx;
    GMimeParser *parser = g_mime_parser_new_with_stream(GMIME_STREAM(stream));
    g_mime_parser_set_format(parser, kind == MAIL_MBOX ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    g_mime_parser_set_persist_stream(parser, FALSE);
    GMimeParserOptions *options = g_mime_parser_options_new();
    g_mime_parser_options_set_warning_callback(options, on_warning, &m);

    int result = EXTRACT_DONE;
    for (long n = 1;; n++) {
        m.warning = nullptr;
        GMimeMessage *msg = g_mime_parser_construct_message(parser, options);
        if (stream->failed) {
            result = EXTRACT_STOPPED;
        } else if (msg) {
            char name[NUMBER_CAPACITY];
            snprintf(name, sizeof name, "%ld", n);
            if (!message(m, msg, name, 1, m.warning))
                result = EXTRACT_STOPPED;
        } else if (n == 1) {
            extract_message(emit, ctx, "no mail message can be read");
            result = EXTRACT_FAILED;
        }
        if (msg)
            g_object_unref(msg);
        if (!msg || result != EXTRACT_DONE || kind != MAIL_MBOX || g_mime_parser_eos(parser))
            break;
    }
    if (result == EXTRACT_DONE && m.faulty)
        result = EXTRACT_PARTIAL;
    g_mime_parser_options_free(options);
    g_object_unref(parser);
    g_object_unref(stream);
    return result;
}
