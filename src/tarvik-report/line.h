// One result line of a tarvik log.
#ifndef TARVIK_REPORT_LINE_H
#define TARVIK_REPORT_LINE_H

#include <stddef.h>
#include <stdint.h>

// tarvik cuts the path, the type and the digits together at this many
// characters, and a whole line at LINE_MAX_TEXT.
enum { PIECE_MAX_TEXT = 511, LINE_MAX_TEXT = 2047 };

enum track_mark { MARK_NONE, MARK_TRACK_1, MARK_TRACK_2 };

// The parts a report needs; the texts point into the line.
struct log_line_t {
    const char *path;  // escaped as tarvik writes it; never empty
    size_t path_len;
    const char *type;  // empty with -f, or when the cut took it
    size_t type_len;
    uint64_t number;   // 0 when no whole number is there (-f, or cut)
    int cut;           // the first three fields reached the cut
    track_mark mark;
};

// Reads line[0..len), its newline left off, as any combination of tarvik's
// options writes it. Returns null for a result line, else why it is none.
const char *parse_line(const char *line, size_t len, log_line_t &out);

// Whether path[0..len) holds only what tarvik writes in an escaped path.
int path_text_ok(const char *path, size_t len);

#endif
