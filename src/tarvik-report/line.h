// One line of what tarvik writes: a result line of a log, or a line of its
// standard output or standard error.
#ifndef TARVIK_REPORT_LINE_H
#define TARVIK_REPORT_LINE_H

#include <stddef.h>
#include <stdint.h>

// tarvik cuts the path, the type and the digits together at this many
// characters, and a whole line at LINE_MAX_TEXT.
enum { PIECE_MAX_TEXT = 511, LINE_MAX_TEXT = 2047 };

// Card numbers have this many digits, written whole or masked (the first
// six, a '*' for each digit between, the last four).
enum { NUMBER_MIN_DIGITS = 12, NUMBER_MAX_DIGITS = 19 };

enum track_mark { MARK_NONE, MARK_TRACK_1, MARK_TRACK_2 };

enum line_kind {
    LINE_RESULT,
    LINE_BLANK,       // an empty line, as tarvik's standard output has
    LINE_START,       // "Local start time: ...": a run began
    LINE_END,         // "Local end time: ...": a run ended
    LINE_SEARCHED,    // "Files searched ->\t\tN"
    LINE_SUMMARY,     // tarvik's banner and the other lines of its summary
    LINE_STOPPED,     // "tarvik: search stopped by SIGTERM before it finished"
    LINE_MESSAGE,     // any other message tarvik writes on standard error
};

// The parts a report needs; the texts point into the line.
struct log_line_t {
    line_kind kind;
    const char *path;  // escaped as tarvik writes it; never empty
    size_t path_len;
    const char *type;  // empty with -f, or when the cut took it
    size_t type_len;
    uint64_t number;   // the digits; 0 when masked or not there whole (-f, cut)
    uint64_t masked;   // mask_key of the number, whole or masked; 0 when not there
    int cut;           // the first three fields reached the cut
    track_mark mark;
    uint64_t searched; // LINE_SEARCHED: the count
    const char *signal;  // LINE_STOPPED: the signal's name, as SIGTERM
    size_t signal_len;
};

// Reads line[0..len), its newline left off, as any combination of tarvik's
// options writes it, or as a line of its standard output or messages.
// Returns null when it is one of those (kind tells which), else why not.
const char *parse_line(const char *line, size_t len, log_line_t &out);

// Whether path[0..len) holds only what tarvik writes in an escaped path.
int path_text_ok(const char *path, size_t len);

// A number of len digits known by its first six and last four digits:
// never 0.
inline uint64_t mask_key(uint64_t head, uint64_t tail, unsigned len) { return (uint64_t)len << 34 | head << 14 | tail; }
inline unsigned mask_key_len(uint64_t key) { return (unsigned)(key >> 34); }

// The masked number of a key, as 400005******5556, into buf (at least
// NUMBER_MAX_DIGITS + 1 bytes).
void masked_text(uint64_t key, char *buf, size_t cap);

#endif
