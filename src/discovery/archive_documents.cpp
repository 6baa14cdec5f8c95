// Documents and mail (--documents). A PDF is a container of pages, each
// page's text a member; a mail file a container of messages, each a
// container of its parts, whose decoded bytes are opened in turn as any
// member's are; an Office part's text stands in for its XML. The
// extractors hand out what they find as events (extract.h); everything
// they produce counts against the file's limit.
#include "discovery/unpack.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "discovery/document_module.h"
#include "discovery/extension.h"
#include "discovery/extract.h"
#include "discovery/mail_parts.h"
#include "discovery/pdf_text.h"
#include "report/output.h"

// The document the head of a stream begins, if any: DOC_PDF, or DOC_MAIL
// and its kind in *mail.
int document_of(const unsigned char *head, size_t len, int *mail)
{
    if (looks_like_pdf(head, len))
        return DOC_PDF;
    *mail = mail_kind(head, len);
    return *mail != MAIL_NONE ? DOC_MAIL : DOC_NONE;
}

// "tarvik: Error reading document [member] PATH; TEXT[TAIL]", the
// extractor's text escaped, about the current path; seq as note takes it.
static void doc_note(level *lv, long long seq, bool member, const char *text, size_t len, const char *tail)
{
    if (told_above(lv))
        return;
    unpack *u = lv->u;
    u->failures++;
    char raw[REASON_CAPACITY], why[REASON_CAPACITY];
    snprintf(raw, sizeof raw, "%.*s", (int)len, text);
    escape_path(raw, why, sizeof why);
    note(u, seq, "tarvik: Error reading document%s %.1200s; %s%s\n", member ? " member" : "", u->shown, why, tail);
}

// The extractors, loaded at the first document in this process; null,
// and why, when they cannot be. The module lies beside the program or in
// DOCUMENT_MODULE_DIR from it, and is loaded only when it belongs to root
// or to this user and nobody else may change it: a program copied to /tmp
// must not load what another user put beside it.
static const document_api *documents_api(const char **why)
{
    static const document_api *api;
    static char reason[REASON_CAPACITY];
    *why = reason;
    if (api || reason[0])
        return api;
    char exe[PATH_CAPACITY];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char *slash = n > 0 ? (char *)memrchr(exe, '/', (size_t)n) : nullptr;
    if (!slash) {
        snprintf(reason, sizeof reason, "the document reader cannot be found: %s", strerror(errno));
        return nullptr;
    }
    *slash = '\0';
    snprintf(reason, sizeof reason, "the document reader %s is not installed", DOCUMENT_MODULE);
    for (const char *dir : {"", "/" DOCUMENT_MODULE_DIR}) {
        char path[2 * PATH_CAPACITY];
        snprintf(path, sizeof path, "%s%s/%s", exe, dir, DOCUMENT_MODULE);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            snprintf(reason, sizeof reason, "the document reader %s may be changed by others: not loaded", DOCUMENT_MODULE);
            close(fd);
            break;
        }
        char by_fd[64];
        snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", fd);
        void *module = dlopen(by_fd, RTLD_NOW | RTLD_LOCAL);
        close(fd);
        api = module ? (const document_api *)dlsym(module, DOCUMENT_API) : nullptr;
        if (!api) {
            char escaped[REASON_CAPACITY / 2];
            escape_path(dlerror(), escaped, sizeof escaped);
            snprintf(reason, sizeof reason, "the document reader cannot be loaded: %s", escaped);
        }
        break;
    }
    return api;
}

// What an extractor said about the document itself, held to its end.
struct doc_held {
    char text[REASON_CAPACITY];
    size_t len;
};

static void hold(doc_held &h, const char *text, size_t len)
{
    if (h.len == 0) {
        h.len = len < sizeof h.text ? len : sizeof h.text - 1;
        memcpy(h.text, text, h.len);
    }
}

// The document's own message, once its members are searched; plain when
// its bytes are to be searched as they are instead.
static void tell_held(level *lv, const doc_held &h, bool plain)
{
    if (h.len)
        doc_note(lv, 0, false, h.text, h.len, plain ? "; searched as a plain file" : "");
}

// A PDF's pages, each as it is extracted.
struct pdf_walk {
    level *lv;
    member_out out;
    size_t mark, shown_mark;
    doc_held held;
};

static void end_page(pdf_walk &w)
{
    out_end(w.out);
    w.lv->in_member = false;
    tell_cut(w.lv->u);
    leave_member(w.lv->u, w.mark, w.shown_mark);
}

static int pdf_event(void *ctx, int event, const char *bytes, size_t len)
{
    pdf_walk &w = *(pdf_walk *)ctx;
    level *lv = w.lv;
    unpack *u = lv->u;
    switch (event) {
    case EXTRACT_BEGIN:
        w.mark = enter_member(u, bytes, len, &w.shown_mark);
        begin_member(lv);
        lv->members++;
        out_begin(w.out, u);
        break;
    case EXTRACT_DATA: {
        long long n = expand(u, (long long)len);
        lv->got += n;
        out_data(w.out, bytes, (size_t)n);
        if (u->ended)
            return EXTRACT_STOP;
        break;
    }
    case EXTRACT_END:
        end_page(w);
        break;
    case EXTRACT_MESSAGE:
        if (lv->in_member)
            doc_note(lv, w.out.seq, true, bytes, len, "");
        else
            hold(w.held, bytes, len);
        break;
    }
    return EXTRACT_GO_ON;
}

// The PDF's bytes, all of them: poppler reads a PDF from its end. The file
// on disk is mapped; a member is read into memory as a zip is.
static bool pdf_search(level *lv, const document_api *api)
{
    feed *f = lv->stream;
    const char *data;
    size_t len;
    void *map = MAP_FAILED;
    struct stat st;
    if (f->kind == F_FILE) {
        if (fstat(f->fd, &st) != 0 || st.st_size <= 0)
            return true;
        len = (size_t)st.st_size;
        map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, f->fd, 0);
        if (map == MAP_FAILED)
            return true;
        data = (const char *)map;
    } else {
        peek(f, IN_MEMORY_MAX + 1);
        if (!f->whole) {
            char why[96];
            int n = snprintf(why, sizeof why, "a PDF not on disk is read up to %lld MiB only", IN_MEMORY_MAX >> 20);
            doc_note(lv, 0, false, why, (size_t)n, can_replay(lv) ? "; searched as a plain file" : "");
            return can_replay(lv);
        }
        data = (const char *)f->head;
        len = f->head_len;
    }
    pdf_walk w = {};
    w.lv = lv;
    int r = api->pdf_text(data, len, pdf_event, &w);
    if (lv->in_member)
        end_page(w);
    if (map != MAP_FAILED)
        munmap(map, len);
    bool plain = r == EXTRACT_FAILED && can_replay(lv) && !told_above(lv);
    tell_held(lv, w.held, plain);
    tell_cut(lv->u);
    return plain;
}

// Mail: the members open, a message and the part being read, or messages
// inside one another. The bytes of the innermost are gathered until it
// ends, or until a member begins inside it (a message's header block,
// searched as the message).
enum { MAIL_OPEN_MAX = ARCHIVE_DEPTH + 2 };

struct mail_open {
    size_t mark, shown_mark;
    bool parent;    // a member began inside it
    bool excluded;  // by -n
    doc_held held;  // what was said about it
};

struct mail_walk {
    level *lv;
    int open;
    mail_open m[MAIL_OPEN_MAX];
    unsigned char *buf;
    size_t len, cap;
    bool short_of_memory;
    doc_held held;
};

static void emit_bytes(unpack *u, const unsigned char *p, size_t n)
{
    member_out o;
    out_begin(o, u);
    out_data(o, p, n);
    out_end(o);
}

// The gathered bytes of member k, which has ended: a container or a
// document opened as a member's bytes are, where the nesting limit leaves
// room for it, else searched as they are.
static void search_gathered(mail_walk &w, int k)
{
    level *lv = w.lv;
    unpack *u = lv->u;
    if (w.len == 0 || w.m[k].excluded)
        return;
    int depth = lv->depth + 1 + k;
    if (depth < ARCHIVE_DEPTH && k > 0) {
        // Its bytes are all there: a stream held whole.
        level *in = inner_level(lv, depth, w.buf, w.cap);
        in->raw.head_len = w.len;
        in->raw.whole = true;
        int was = u->depth;
        u->depth = depth;
        bool plain = search_level(in);
        u->depth = was;
        close_level(in);
        if (!plain)
            return;
    }
    emit_bytes(u, w.buf, w.len);
}

// The innermost member's gathered bytes, and what was said about it.
static void flush_open(mail_walk &w)
{
    mail_open &top = w.m[w.open - 1];
    search_gathered(w, w.open - 1);
    w.len = 0;
    if (w.short_of_memory) {
        static const char why[] = "out of memory: the rest of it is not searched";
        hold(top.held, why, sizeof why - 1);
        w.short_of_memory = false;
    }
    if (top.held.len) {
        doc_note(w.lv, 0, true, top.held.text, top.held.len, "");
        top.held.len = 0;
    }
}

static void gather(mail_walk &w, const char *bytes, size_t n)
{
    if (w.short_of_memory)
        return;
    if (w.len + n > w.cap) {
        size_t cap = w.cap ? w.cap : 64 << 10;
        while (cap < w.len + n)
            cap *= 2;
        unsigned char *b = (unsigned char *)realloc(w.buf, cap);
        if (!b) {
            w.short_of_memory = true;
            return;
        }
        w.buf = b;
        w.cap = cap;
    }
    memcpy(w.buf + w.len, bytes, n);
    w.len += n;
}

static void end_open(mail_walk &w)
{
    level *lv = w.lv;
    mail_open &top = w.m[w.open - 1];
    if (!top.parent)
        flush_open(w);
    else if (top.held.len)
        doc_note(lv, 0, true, top.held.text, top.held.len, "");
    tell_cut(lv->u);
    leave_member(lv->u, top.mark, top.shown_mark);
    w.open--;
    lv->in_member = w.open > 0;
}

static int mail_event(void *ctx, int event, const char *bytes, size_t len)
{
    mail_walk &w = *(mail_walk *)ctx;
    level *lv = w.lv;
    unpack *u = lv->u;
    switch (event) {
    case EXTRACT_BEGIN: {
        if (w.open == MAIL_OPEN_MAX)
            return EXTRACT_STOP;  // deeper than the levels mail_parts was given
        if (w.open > 0 && !w.m[w.open - 1].parent) {
            flush_open(w);
            w.m[w.open - 1].parent = true;
        }
        mail_open &m = w.m[w.open++];
        m.mark = enter_member(u, bytes, len, &m.shown_mark);
        m.parent = false;
        m.held.len = 0;
        char name[PATH_CAPACITY + 1];
        snprintf(name, sizeof name, "%.*s", (int)len, bytes);
        m.excluded = is_allowed_file_type(name);
        begin_member(lv);
        lv->members++;
        break;
    }
    case EXTRACT_DATA: {
        long long n = expand(u, (long long)len);
        lv->got += n;
        gather(w, bytes, (size_t)n);
        if (u->ended)
            return EXTRACT_STOP;
        break;
    }
    case EXTRACT_END:
        end_open(w);
        break;
    case EXTRACT_MESSAGE:
        hold(w.open ? w.m[w.open - 1].held : w.held, bytes, len);
        break;
    }
    return EXTRACT_GO_ON;
}

static long feed_read(void *ctx, unsigned char *buf, size_t cap)
{
    const unsigned char *p;
    long n = pull((feed *)ctx, &p, cap);
    if (n > 0)
        memcpy(buf, p, (size_t)n);
    return n;
}

static bool mail_search(level *lv, int kind, const document_api *api)
{
    unpack *u = lv->u;
    // Each message is a container, and so is what is opened of its parts.
    int levels = ARCHIVE_DEPTH - 1 - lv->depth;
    if (levels < 1 || !rewind_feed(lv->stream))
        return can_replay(lv);
    for (int d = lv->depth + 1; d < ARCHIVE_DEPTH; d++)
        u->levels[d].held_len = 0;
    mail_walk *w = new (std::nothrow) mail_walk();
    if (!w)
        return can_replay(lv);
    w->lv = lv;
    int r = api->mail_parts(kind, levels, feed_read, lv->stream, mail_event, w);
    // Cut short: what was gathered is searched.
    while (w->open > 0)
        end_open(*w);
    bool plain = r == EXTRACT_FAILED && !told_above(lv) && rewind_feed(lv->stream);
    tell_held(lv, w->held, plain);
    tell_cut(u);
    free(w->buf);
    delete w;
    return plain;
}

// lv holds no container: a document is searched as one. Returns whether
// its bytes are to be searched as they are.
bool search_document(level *lv)
{
    feed *f = lv->stream;
    int mail = MAIL_NONE;
    int kind = document_of(f->head, f->head_len, &mail);
    if (kind == DOC_NONE)
        return can_replay(lv);
    const char *why;
    const document_api *api = documents_api(&why);
    if (!api) {
        doc_note(lv, 0, false, why, strlen(why), can_replay(lv) ? "; searched as a plain file" : "");
        return can_replay(lv);
    }
    return kind == DOC_PDF ? pdf_search(lv, api) : mail_search(lv, mail, api);
}

// An Office part's text, in place of its XML, as lv's current member.
struct office_walk {
    level *lv;
    member_out out;
};

static long office_read(void *ctx, unsigned char *buf, size_t cap)
{
    const unsigned char *p;
    size_t n = member_piece((level *)ctx, &p, cap);
    if (n > 0)
        memcpy(buf, p, n);
    return (long)n;
}

static int office_event(void *ctx, int event, const char *bytes, size_t len)
{
    office_walk &w = *(office_walk *)ctx;
    if (event == EXTRACT_DATA && !out_data(w.out, bytes, len))
        return EXTRACT_STOP;
    if (event == EXTRACT_MESSAGE)
        doc_note(w.lv, w.out.seq, true, bytes, len, "");
    return EXTRACT_GO_ON;
}

void office_member(level *lv)
{
    const char *why;
    const document_api *api = documents_api(&why);
    if (!api) {
        doc_note(lv, 0, true, why, strlen(why), "; searched as a plain file");
        search_member(lv);
        return;
    }
    office_walk w;
    w.lv = lv;
    out_begin(w.out, lv->u);
    lv->seq = w.out.seq;
    api->office_text(office_read, lv, office_event, &w);
    out_end(w.out);
    tell_member(lv);
}
