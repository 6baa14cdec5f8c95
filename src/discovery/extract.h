// What the document extractors (pdf_text, office_text, mail_parts) hand
// their caller: the members they find, the text or decoded bytes of each,
// and what failed, in the order of the input. They print nothing and write
// nothing anywhere; the caller decides what to search and what to tell.
#ifndef TARVIK_EXTRACT_H
#define TARVIK_EXTRACT_H

#include <stddef.h>

#include "detect/byte_class.h"

enum extract_event {
    // A member begins inside the innermost open one (or the input itself):
    // bytes and len are its name, never empty. Members nest; each that
    // begins ends, unless the extraction stops. A member's own bytes all
    // come before the first member inside it.
    EXTRACT_BEGIN,
    // Bytes of the innermost open member, or of the input itself when none
    // is open; at most EXTRACT_PIECE of them in one event.
    EXTRACT_DATA,
    EXTRACT_END,
    // What failed, one line without a line end: about the innermost open
    // member, or about the input when none is open.
    EXTRACT_MESSAGE,
};

// What the caller answers each event with.
enum { EXTRACT_GO_ON = 0, EXTRACT_STOP = 1 };

typedef int (*extract_fn)(void *ctx, int event, const char *bytes, size_t len);

// Fills buf with up to cap bytes of the input and returns how many, 0 at
// its end, or -1 to end the extraction at once (a read error the caller
// tells itself, or a stop).
typedef long (*extract_read_fn)(void *ctx, unsigned char *buf, size_t cap);

// How an extraction ended.
enum extract_result {
    EXTRACT_DONE,     // all of the input was read
    EXTRACT_PARTIAL,  // a fault was met: what could be read came, then one message
    EXTRACT_FAILED,   // nothing could be read in the format; one message came
    EXTRACT_STOPPED,  // the caller stopped it (or its read did): no event after that
};

enum { EXTRACT_PIECE = 64 << 10 };

// Where the extractors end a line of their own making, or a paragraph, a
// cell or a row: a vertical tab. It is a line end to Unicode and ends a run
// of digits for the scanner, where a line feed would join the digits
// before it with those after.
constexpr char EXTRACT_BREAK = '\v';
static_assert(byte_classes.of[(unsigned char)EXTRACT_BREAK] == BREAK, "a break must end a run of digits");

// For the extractors: len bytes as EXTRACT_DATA events of at most
// EXTRACT_PIECE bytes, and a message made as printf makes it (cut to one
// line of at most 511 bytes). Each returns what the caller answered last.
int extract_data(extract_fn emit, void *ctx, const char *bytes, size_t len);
int extract_message(extract_fn emit, void *ctx, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Bytes gathered into whole pieces before they go out as EXTRACT_DATA: the
// libraries hand text out a few bytes at a time. Once the caller has said
// stop, nothing more goes out.
struct extract_out {
    extract_fn emit;
    void *ctx;
    bool stopped;
    size_t len;
    char bytes[EXTRACT_PIECE];
};

void extract_put(extract_out &out, const char *bytes, size_t len);
// What was put goes out; false once the caller has said stop.
bool extract_flush(extract_out &out);

#endif
