// A PDF's pages as text, laid out by poppler's text extractor in reading
// order, the layout pdftotext prints by default.
#include "discovery/pdf_text.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

enum { FAULT_CAPACITY = 256 };

// What poppler found wrong while one extraction ran: how often, and the
// first of it, with the page it was met on (0 while the file opens).
struct pdf_faults {
    int count;
    int page;
    char first[FAULT_CAPACITY];
};

// poppler reports through one function for the whole process, on the
// thread that met the fault: each extraction points its thread here.
static thread_local pdf_faults *faults_here;

// poppler's text is "error: TEXT" or "error (BYTE): TEXT".
static void note_fault(const std::string &text, void *)
{
    pdf_faults *f = faults_here;
    if (!f || f->count++ > 0)
        return;
    const char *t = text.c_str();
    char at[32] = "";
    if (strncmp(t, "error (", 7) == 0) {
        char *end;
        long long pos = strtoll(t + 7, &end, 10);
        if (end[0] == ')' && end[1] == ':') {
            snprintf(at, sizeof at, "byte %lld: ", pos);
            t = end + 2;
        }
    } else if (strncmp(t, "error:", 6) == 0) {
        t += 6;
    }
    snprintf(f->first, sizeof f->first, "%s%s", at, t + strspn(t, " "));
}

// One page as a member; EXTRACT_STOP when the caller said so.
static int emit_page(poppler::document &doc, int index, extract_fn emit, void *ctx)
{
    char name[32];
    int n = snprintf(name, sizeof name, "page %d", index + 1);
    if (emit(ctx, EXTRACT_BEGIN, name, (size_t)n) == EXTRACT_STOP)
        return EXTRACT_STOP;
    std::unique_ptr<poppler::page> page(doc.create_page(index));
    if (page) {
        poppler::byte_array text =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        for (char &c : text)
            if (c == '\n')
                c = EXTRACT_BREAK;
        if (extract_data(emit, ctx, text.data(), text.size()) == EXTRACT_STOP)
            return EXTRACT_STOP;
    } else if (faults_here->count++ == 0) {
        snprintf(faults_here->first, sizeof faults_here->first, "the page cannot be read");
    }
    return emit(ctx, EXTRACT_END, "", 0);
}

static int extract(const char *data, size_t len, extract_fn emit, void *ctx)
{
    pdf_faults &faults = *faults_here;
    if (len > INT_MAX) {
        extract_message(emit, ctx, "PDF cannot be read: larger than 2 GiB");
        return EXTRACT_FAILED;
    }
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, (int)len));
    if (!doc) {
        extract_message(emit, ctx, "PDF cannot be read%s%s", faults.count ? ": " : "", faults.first);
        return EXTRACT_FAILED;
    }
    // Nothing else may be asked of a locked document: poppler 22.12
    // crashes counting its pages.
    if (doc->is_locked()) {
        extract_message(emit, ctx, "PDF is encrypted");
        return EXTRACT_FAILED;
    }
    // A page tree poppler refuses (a count beyond the objects, a loop) has
    // no page: nothing was read.
    int pages = doc->pages();
    if (pages <= 0 && faults.count > 0) {
        extract_message(emit, ctx, "PDF cannot be read: %s", faults.first);
        return EXTRACT_FAILED;
    }
    for (int i = 0; i < pages; i++) {
        bool clean = faults.count == 0;
        if (emit_page(*doc, i, emit, ctx) == EXTRACT_STOP)
            return EXTRACT_STOPPED;
        if (clean && faults.count > 0)
            faults.page = i + 1;
    }
    if (faults.count == 0)
        return EXTRACT_DONE;
    char where[32] = "", more[32] = "";
    if (faults.page > 0)
        snprintf(where, sizeof where, "page %d, ", faults.page);
    if (faults.count > 1)
        snprintf(more, sizeof more, " (%d faults)", faults.count);
    if (extract_message(emit, ctx, "damaged PDF: %s%s%s", where, faults.first, more) == EXTRACT_STOP)
        return EXTRACT_STOPPED;
    return EXTRACT_PARTIAL;
}

int pdf_text(const char *data, size_t len, extract_fn emit, void *ctx)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(note_fault, nullptr); });
    pdf_faults faults{};
    faults_here = &faults;
    int r = extract(data, len, emit, ctx);
    faults_here = nullptr;
    return r;
}
