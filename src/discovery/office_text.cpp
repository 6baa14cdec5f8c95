// The text of an Office part. Which elements hold text, and which end a
// paragraph, a cell or a row, is the table below, by vocabulary
// (namespace) and element; expat streams the part, so memory stays that of
// the read buffer, the text buffer and expat's own, whatever the part's size.
#include "discovery/office_text.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>

// The entity limits are declared only with DTD support, which Debian's
// expat has, as it must to expand entities at all.
#define XML_DTD 1
#include <expat.h>

#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "expat 2.4 or later is needed: it bounds entity expansion"
#endif

enum {
    READ_SIZE = 64 << 10,
    ENTITY_THRESHOLD = 1 << 20,  // bytes an expansion may reach before its ratio counts
    // Beyond these a part is hostile: expat 2.5 keeps every open element
    // (some 140 bytes each), and parses a token again whenever more of it
    // comes, in time that grows with its square; Office's own go a few
    // dozen deep, and their tokens are short.
    DEPTH_MAX = 4096,
    QUIET_MAX = 1 << 20,  // bytes of input without an element or text
};
constexpr float ENTITY_AMPLIFICATION = 10.0f;

// ---------------------------------------------------------------------------
// What an element does to the text.

enum role : uint8_t {
    NONE,
    TEXT,        // its character data, at any depth, is text
    DELETED,     // text that a tracked change took out: after its paragraph
    BLOCK,       // a paragraph, a cell, a row: a break before and after it
    BLOCK_TEXT,  // both (OpenDocument's paragraphs hold their text directly)
    TAB,         // stands for the byte it names
    NEWLINE,
    SPACE,
    HYPHEN,
    SKIP,        // nothing inside it is text
};

struct element {
    const char *name;
    role what;
};

static const element wordprocessing[] = {
    {"p", BLOCK}, {"tr", BLOCK}, {"tc", BLOCK}, {"t", TEXT}, {"delText", DELETED}, {"tab", TAB},
    {"ptab", TAB}, {"br", NEWLINE}, {"cr", NEWLINE}, {"noBreakHyphen", HYPHEN}, {nullptr, NONE},
};
static const element spreadsheet[] = {
    {"si", BLOCK}, {"row", BLOCK}, {"c", BLOCK}, {"comment", BLOCK}, {"t", TEXT}, {"v", TEXT},
    {"rPh", SKIP}, {nullptr, NONE},
};
static const element drawing[] = {
    {"p", BLOCK}, {"tr", BLOCK}, {"tc", BLOCK}, {"t", TEXT}, {"br", NEWLINE}, {nullptr, NONE},
};
static const element presentation[] = {
    {"cm", BLOCK}, {"text", TEXT}, {nullptr, NONE},
};
// A drawing's fallback repeats what its first choice holds.
static const element compatibility[] = {
    {"Fallback", SKIP}, {nullptr, NONE},
};
static const element od_text[] = {
    {"p", BLOCK_TEXT}, {"h", BLOCK_TEXT}, {"tab", TAB}, {"line-break", NEWLINE}, {"s", SPACE},
    {nullptr, NONE},
};
static const element od_table[] = {
    {"table-row", BLOCK}, {"table-cell", BLOCK}, {"covered-table-cell", BLOCK}, {nullptr, NONE},
};
// A note's author and date sit inside the paragraph it annotates.
static const element dublin_core[] = {
    {"creator", SKIP}, {"date", SKIP}, {nullptr, NONE},
};
static const element none[] = {{nullptr, NONE}};

struct vocabulary {
    const char *uri;
    const element *elements;
    bool root;  // a part whose root element is of it is an Office part
};

static const vocabulary vocabularies[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", wordprocessing, true},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", wordprocessing, true},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", spreadsheet, true},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", spreadsheet, true},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", drawing, false},
    {"http://purl.oclc.org/ooxml/drawingml/main", drawing, false},
    {"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing", none, true},
    {"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing", none, true},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", presentation, true},
    {"http://purl.oclc.org/ooxml/presentationml/main", presentation, true},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", compatibility, false},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", none, true},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", od_text, false},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", od_table, false},
    {"http://purl.org/dc/elements/1.1/", dublin_core, false},
};

// expat names an element "URI LOCAL" (NS_SEP between them), or "LOCAL".
constexpr char NS_SEP = ' ';

static const vocabulary *vocabulary_of(const char *name, const char **local)
{
    const char *sep = strchr(name, NS_SEP);
    if (!sep)
        return nullptr;
    *local = sep + 1;
    size_t n = (size_t)(sep - name);
    for (const vocabulary &v : vocabularies)
        if (strncmp(v.uri, name, n) == 0 && v.uri[n] == '\0')
            return &v;
    return nullptr;
}

static role role_of(const char *name)
{
    const char *local;
    const vocabulary *v = vocabulary_of(name, &local);
    if (!v)
        return NONE;
    for (const element *e = v->elements; e->name; e++)
        if (strcmp(e->name, local) == 0)
            return e->what;
    return NONE;
}

// ---------------------------------------------------------------------------
// One part's extraction.

struct office {
    XML_Parser parser;
    bool rooted;        // the root element has begun
    long in_text;       // TEXT elements open
    long in_deleted;    // DELETED elements open
    long in_skip;       // SKIP elements open
    bool at_break;      // the text so far is empty or ends in a break
    bool foreign;       // the root element is no Office vocabulary's
    long depth;         // elements open
    bool event;         // a handler ran since the last read
    const char *fault;  // why the part is taken for hostile, and where
    long long fault_at;
    std::string deleted;  // the deleted text of the paragraph open
    extract_out out;
    // The last two reads: bytes of the part from start on.
    int cur;
    long long start[2];
    size_t len[2];
    char in[2][READ_SIZE];
};

static void put(office &o, const char *text, size_t n)
{
    if (o.in_skip > 0 || n == 0)
        return;
    o.at_break = false;
    extract_put(o.out, text, n);
    if (o.out.stopped)
        XML_StopParser(o.parser, XML_FALSE);
}

static void put_break(office &o)
{
    if (o.at_break || o.in_skip > 0)
        return;
    put(o, &EXTRACT_BREAK, 1);
    o.at_break = true;
}

// A block ends: a break, then the text deleted from it, as a paragraph of
// its own, so that it neither joins nor splits what is shown.
static void end_block(office &o)
{
    put_break(o);
    if (!o.deleted.empty()) {
        put(o, o.deleted.data(), o.deleted.size());
        o.deleted.clear();
        put_break(o);
    }
}

static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **)
{
    office &o = *(office *)data;
    o.event = true;
    if (++o.depth > DEPTH_MAX) {
        o.fault = "elements nested deeper than 4096";
        o.fault_at = XML_GetCurrentByteIndex(o.parser);
        XML_StopParser(o.parser, XML_FALSE);
        return;
    }
    if (!o.rooted) {
        o.rooted = true;
        const char *local;
        const vocabulary *v = vocabulary_of(name, &local);
        if (!v || !v->root) {
            o.foreign = true;
            XML_StopParser(o.parser, XML_FALSE);
            return;
        }
    }
    switch (role_of(name)) {
    case TEXT: o.in_text++; break;
    case DELETED: o.in_deleted++; break;
    case BLOCK: put_break(o); break;
    case BLOCK_TEXT: put_break(o); o.in_text++; break;
    case TAB: put(o, "\t", 1); break;
    case NEWLINE: put(o, "\n", 1); break;
    case SPACE: put(o, " ", 1); break;
    case HYPHEN: put(o, "-", 1); break;
    case SKIP: o.in_skip++; break;
    case NONE: break;
    }
}

static void XMLCALL on_end(void *data, const XML_Char *name)
{
    office &o = *(office *)data;
    o.event = true;
    o.depth--;
    switch (role_of(name)) {
    case TEXT: o.in_text--; break;
    case DELETED: o.in_deleted--; break;
    case BLOCK: end_block(o); break;
    case BLOCK_TEXT: end_block(o); o.in_text--; break;
    case SKIP: o.in_skip--; break;
    default: break;
    }
}

static void XMLCALL on_text(void *data, const XML_Char *text, int len)
{
    office &o = *(office *)data;
    o.event = true;
    if (o.in_deleted > 0 && o.in_skip == 0)
        o.deleted.append(text, (size_t)len);
    else if (o.in_text > 0)
        put(o, text, (size_t)len);
}

// Fills the next read buffer, so that what is made of a part never
// depends on the pieces the caller's read hands out: READ_SIZE bytes, or
// fewer at the end; -1 when the read fails.
static long fill(office &o, extract_read_fn read, void *rctx)
{
    o.cur ^= 1;
    o.start[o.cur] = o.start[o.cur ^ 1] + (long long)o.len[o.cur ^ 1];
    o.len[o.cur] = 0;
    while (o.len[o.cur] < READ_SIZE) {
        long got = read(rctx, (unsigned char *)o.in[o.cur] + o.len[o.cur], READ_SIZE - o.len[o.cur]);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        o.len[o.cur] += (size_t)got;
    }
    return (long)o.len[o.cur];
}

// The part as it is from byte at on: what the two read buffers still hold
// of it (the one before the last too), then the rest.
static int pass_rest(office &o, extract_read_fn read, void *rctx, long long at)
{
    for (int b : {o.cur ^ 1, o.cur}) {
        long long from = at > o.start[b] ? at - o.start[b] : 0;
        if (from < (long long)o.len[b] &&
            extract_data(o.out.emit, o.out.ctx, o.in[b] + from, o.len[b] - (size_t)from) == EXTRACT_STOP)
            return EXTRACT_STOP;
    }
    while (o.len[o.cur] == READ_SIZE) {
        long got = fill(o, read, rctx);
        if (got < 0 || extract_data(o.out.emit, o.out.ctx, o.in[o.cur], (size_t)got) == EXTRACT_STOP)
            return EXTRACT_STOP;
    }
    return EXTRACT_GO_ON;
}

static int extract(office &o, extract_read_fn read, void *rctx)
{
    long long quiet = 0;  // bytes parsed since the last element or text
    for (;;) {
        long got = fill(o, read, rctx);
        if (got < 0)
            return EXTRACT_STOPPED;
        bool end = got < READ_SIZE;
        if (got == 0 && o.start[o.cur] == 0)
            return EXTRACT_DONE;
        o.event = false;
        enum XML_Status st = XML_Parse(o.parser, o.in[o.cur], (int)got, end);
        if (o.out.stopped)
            return EXTRACT_STOPPED;
        // A root of no Office vocabulary: the part as it is.
        if (st == XML_STATUS_ERROR && o.foreign)
            return pass_rest(o, read, rctx, 0) == EXTRACT_STOP ? EXTRACT_STOPPED : EXTRACT_DONE;
        quiet = o.event ? 0 : quiet + got;
        if (!o.fault && quiet > QUIET_MAX) {
            o.fault = "a token longer than 1 MiB";
            o.fault_at = o.start[o.cur];
        }
        // Not well-formed, or hostile: the text so far, the message, then
        // the bytes from the fault on (all of them when it came before the
        // root).
        if (st == XML_STATUS_ERROR || o.fault) {
            if (!extract_flush(o.out) ||
                extract_message(o.out.emit, o.out.ctx, "XML error at line %lu, column %lu: %s",
                                (unsigned long)XML_GetCurrentLineNumber(o.parser),
                                (unsigned long)XML_GetCurrentColumnNumber(o.parser) + 1,
                                o.fault ? o.fault : XML_ErrorString(XML_GetErrorCode(o.parser))) == EXTRACT_STOP)
                return EXTRACT_STOPPED;
            long long at = !o.rooted ? 0 : o.fault ? o.fault_at : XML_GetCurrentByteIndex(o.parser);
            if (pass_rest(o, read, rctx, at) == EXTRACT_STOP)
                return EXTRACT_STOPPED;
            return o.rooted ? EXTRACT_PARTIAL : EXTRACT_FAILED;
        }
        if (end)
            break;
    }
    end_block(o);
    return extract_flush(o.out) ? EXTRACT_DONE : EXTRACT_STOPPED;
}

int office_text(extract_read_fn read, void *rctx, extract_fn emit, void *ctx)
{
    std::unique_ptr<office> o(new office);
    o->parser = XML_ParserCreateNS(nullptr, NS_SEP);
    if (!o->parser) {
        extract_message(emit, ctx, "out of memory for the XML parser");
        return EXTRACT_FAILED;
    }
    o->in_text = o->in_deleted = o->in_skip = 0;
    o->rooted = o->foreign = o->event = false;
    o->depth = 0;
    o->fault = nullptr;
    o->fault_at = 0;
    o->at_break = true;
    o->cur = 1;
    o->start[0] = o->start[1] = 0;
    o->len[0] = o->len[1] = 0;
    o->out.emit = emit;
    o->out.ctx = ctx;
    o->out.stopped = false;
    o->out.len = 0;
    XML_SetUserData(o->parser, o.get());
    XML_SetElementHandler(o->parser, on_start, on_end);
    XML_SetCharacterDataHandler(o->parser, on_text);
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(o->parser, ENTITY_AMPLIFICATION) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(o->parser, ENTITY_THRESHOLD)) {
        XML_ParserFree(o->parser);
        extract_message(emit, ctx, "the XML parser cannot bound entity expansion");
        return EXTRACT_FAILED;
    }
    int r = extract(*o, read, rctx);
    XML_ParserFree(o->parser);
    return r;
}
