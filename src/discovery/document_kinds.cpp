// What tells a document or mail by its bytes or its name, apart from the
// extractors: the search asks it of every file, in a process that never
// loads poppler, expat or GMime.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "discovery/pdf_text.h"

enum { PDF_HEAD = 1024 };

// Asked of every file with --documents: memchr passes over text many
// times faster than memmem, and a '%' is rare in it.
bool looks_like_pdf(const unsigned char *head, size_t len)
{
    if (len > PDF_HEAD)
        len = PDF_HEAD;
    if (len < 5)
        return false;
    const unsigned char *last = head + len - 4;  // where "%PDF-" may begin, and no further
    for (const unsigned char *p = head; p < last && (p = (const unsigned char *)memchr(p, '%', (size_t)(last - p))); p++)
        if (memcmp(p + 1, "PDF-", 4) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// What is mail.

static bool is_field(const unsigned char *name, size_t n, const char *field)
{
    return strlen(field) == n && strncasecmp((const char *)name, field, n) == 0;
}

// The length of the field name that line (n bytes) begins with, when a
// colon follows it: printable ASCII without a space or a colon; else 0.
static size_t field_name(const unsigned char *line, size_t n)
{
    size_t i = 0;
    while (i < n && line[i] > ' ' && line[i] < 0x7f && line[i] != ':')
        i++;
    return i < n && line[i] == ':' ? i : 0;
}

bool may_begin_mail(const unsigned char *head, size_t len)
{
    return (len >= 5 && memcmp(head, "From ", 5) == 0) || field_name(head, len) > 0;
}

int mail_kind(const unsigned char *head, size_t len)
{
    int kind = MAIL_MESSAGE;
    size_t at = 0;
    if (len >= 5 && memcmp(head, "From ", 5) == 0) {
        const unsigned char *nl = (const unsigned char *)memchr(head, '\n', len);
        if (!nl)
            return MAIL_NONE;
        at = (size_t)(nl - head) + 1;
        kind = MAIL_MBOX;
    }
    bool from = false, other = false;
    for (bool first = true;; first = false) {
        const unsigned char *nl = (const unsigned char *)memchr(head + at, '\n', len - at);
        if (!nl)
            return MAIL_NONE;
        size_t end = (size_t)(nl - head), line_end = end;
        if (line_end > at && head[line_end - 1] == '\r')
            line_end--;
        if (line_end == at)
            return from && other ? kind : MAIL_NONE;
        if (memchr(head + at, '\0', line_end - at))
            return MAIL_NONE;
        if (head[at] == ' ' || head[at] == '\t') {
            if (first)
                return MAIL_NONE;
        } else {
            const unsigned char *name = head + at;
            size_t n = field_name(name, line_end - at);
            if (n == 0)
                return MAIL_NONE;
            if (is_field(name, n, "From"))
                from = true;
            else if (is_field(name, n, "Date") || is_field(name, n, "Subject") || is_field(name, n, "To") ||
                     is_field(name, n, "Message-ID"))
                other = true;
        }
        at = end + 1;
    }
}

// ---------------------------------------------------------------------------
// The parts that hold text: '#' stands for a number, or none.

static const char *const text_parts[] = {
    "word/document.xml", "word/header#.xml", "word/footer#.xml", "word/footnotes.xml",
    "word/endnotes.xml", "word/comments.xml", "word/glossary/document.xml",
    "xl/sharedStrings.xml", "xl/worksheets/sheet#.xml", "xl/comments#.xml", "xl/drawings/drawing#.xml",
    "ppt/slides/slide#.xml", "ppt/notesSlides/notesSlide#.xml", "ppt/comments/comment#.xml",
    "content.xml", "styles.xml",
};

static bool matches(const char *name, const char *pattern)
{
    for (; *pattern; pattern++) {
        if (*pattern == '#') {
            while (isdigit((unsigned char)*name))
                name++;
        } else if (*name++ != *pattern) {
            return false;
        }
    }
    return *name == '\0';
}

bool office_text_part(const char *name)
{
    for (const char *pattern : text_parts)
        if (matches(name, pattern))
            return true;
    return false;
}

