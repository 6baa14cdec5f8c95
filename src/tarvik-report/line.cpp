#include "tarvik-report/line.h"
#include "tarvik-report/text.h"

#include <stdio.h>
#include <string.h>

// A result line holds at most 12 fields: path, type, digits, offset, three
// time texts, three epoch numbers and the track mark.
enum { FIELDS_MAX = 12 };

struct field_t {
    const char *p;
    size_t n;
};

static int is_digit(char c) { return c >= '0' && c <= '9'; }

static int all_digits(field_t f)
{
    for (size_t i = 0; i < f.n; i++)
        if (!is_digit(f.p[i]))
            return 0;
    return 1;
}

// A signed decimal number, as -b and -e write them.
static int is_integer(field_t f)
{
    if (f.n > 0 && f.p[0] == '-')
        f.p++, f.n--;
    return f.n > 0 && f.n <= 20 && all_digits(f);
}

static int upper(char c) { return c >= 'A' && c <= 'Z'; }
static int lower(char c) { return c >= 'a' && c <= 'z'; }

// ctime's text, "Tue Dec  2 01:53:39 2026", or the empty text tarvik
// writes for a time that has none.
static int is_time_text(field_t f)
{
    if (f.n == 0)
        return 1;
    const char *p = f.p;
    if (f.n < 21 || !upper(p[0]) || !lower(p[1]) || !lower(p[2]) || p[3] != ' ' || !upper(p[4]) ||
        !lower(p[5]) || !lower(p[6]) || p[7] != ' ' || (p[8] != ' ' && !is_digit(p[8])) || !is_digit(p[9]) ||
        p[10] != ' ' || !is_digit(p[11]) || !is_digit(p[12]) || p[13] != ':' || !is_digit(p[14]) ||
        !is_digit(p[15]) || p[16] != ':' || !is_digit(p[17]) || !is_digit(p[18]) || p[19] != ' ')
        return 0;
    return is_integer({p + 20, f.n - 20});
}

static track_mark mark_of(field_t f)
{
    if (f.n == 7 && memcmp(f.p, "TRACK_", 6) == 0) {
        if (f.p[6] == '1')
            return MARK_TRACK_1;
        if (f.p[6] == '2')
            return MARK_TRACK_2;
    }
    return MARK_NONE;
}

// A card type: capitals, digits and underscores, as VISA or
// DINERS_CLUB_CARTE_BLANCHE; never a track mark.
static int is_type_word(field_t f)
{
    if (f.n == 0 || f.n > 63 || !upper(f.p[0]) || mark_of(f) != MARK_NONE)
        return 0;
    for (size_t i = 1; i < f.n; i++)
        if (!upper(f.p[i]) && !is_digit(f.p[i]) && f.p[i] != '_')
            return 0;
    return 1;
}

// The optional fields f[0..n): [offset] [3 time texts] [3 epoch numbers]
// [track mark], each group there or not as the options of its run were.
static const char *parse_tail(const field_t *f, int n, track_mark &mark)
{
    mark = MARK_NONE;
    if (n > 0 && (mark = mark_of(f[n - 1])) != MARK_NONE)
        n--;
    int i = 0;
    if (n % 3 == 1 && !is_integer(f[i++]))
        return "the offset is not a number";
    if (n - i == 6 || (n - i == 3 && !is_integer(f[i]))) {
        for (int k = 0; k < 3; k++)
            if (!is_time_text(f[i++]))
                return "a file time is not a date";
    }
    if (n - i == 3) {
        for (int k = 0; k < 3; k++)
            if (!is_integer(f[i++]))
                return "a file time is not a number";
    }
    return i == n ? nullptr : "fields past those of a result line";
}

int path_text_ok(const char *path, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)path[i];
        if (c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

static int starts(field_t f, const char *prefix, field_t *rest)
{
    size_t n = strlen(prefix);
    if (f.n < n || memcmp(f.p, prefix, n) != 0)
        return 0;
    *rest = {f.p + n, f.n - n};
    return 1;
}

// Digits, or digits and the '*' of a masked number.
static int is_number_text(field_t f)
{
    if (f.n > NUMBER_MAX_DIGITS)
        return 0;
    for (size_t i = 0; i < f.n; i++)
        if (!is_digit(f.p[i]) && f.p[i] != '*')
            return 0;
    return 1;
}

static uint64_t value_of(const char *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v * 10 + (uint64_t)(p[i] - '0');
    return v;
}

// A whole number: 12 to 19 digits, the first not 0; or one masked.
static const char *read_number(field_t f, log_line_t &out)
{
    if (f.n < NUMBER_MIN_DIGITS || f.p[0] == '0')
        return "not a card number";
    unsigned len = (unsigned)f.n;
    if (all_digits(f)) {
        out.number = value_of(f.p, f.n);
        uint64_t tail = out.number % 10000, head = out.number;
        for (unsigned i = MASK_HEAD; i < len; i++)
            head /= 10;
        out.masked = mask_key(head, tail, len);
        return nullptr;
    }
    for (size_t i = 0; i < f.n; i++) {
        int star = i >= MASK_HEAD && i + MASK_TAIL < f.n;
        if (star != (f.p[i] == '*'))
            return "not a card number";
    }
    out.masked = mask_key(value_of(f.p, MASK_HEAD), value_of(f.p + f.n - MASK_TAIL, MASK_TAIL), len);
    return nullptr;
}

// The lines tarvik writes on standard output around its results, and on
// standard error. Of these only the summary's counts hold a tab: a line
// with a tab that begins otherwise is a result line, found at once.
static int other_line(field_t l, log_line_t &out)
{
    field_t rest;
    if (l.n == 0) {
        out.kind = LINE_BLANK;
        return 1;
    }
    if (memchr(l.p, '\t', l.n)) {
        static const char *const summary[] = {"Search time (seconds) ->\t", "Credit card matches->\t\t",
                                              "Track data pattern matches->\t"};
        if (!strchr("FSCT", l.p[0]))
            return 0;
        if (starts(l, "Files searched ->\t\t", &rest) && is_integer(rest) && rest.p[0] != '-') {
            out.kind = LINE_SEARCHED;
            out.searched = value_of(rest.p, rest.n);
            return 1;
        }
        for (const char *s : summary) {
            if (starts(l, s, &rest) && is_integer(rest)) {
                out.kind = LINE_SUMMARY;
                return 1;
            }
        }
        return 0;
    }
    if (starts(l, "Local start time: ", &rest) && is_time_text(rest)) {
        out.kind = LINE_START;
        return 1;
    }
    if (starts(l, "Local end time: ", &rest) && is_time_text(rest)) {
        out.kind = LINE_END;
        return 1;
    }
    if (starts(l, "tarvik ", &rest) && rest.n > 0 && rest.n < 16 && is_digit(rest.p[0]) &&
        strspn(rest.p, "0123456789.") >= rest.n) {
        out.kind = LINE_SUMMARY;  // the banner's version
        return 1;
    }
    static const char *const stops[] = {"SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM"};
    static const char stop_end[] = " before it finished";
    if (starts(l, "tarvik: search stopped by ", &rest)) {
        for (const char *sig : stops) {
            size_t n = strlen(sig);
            if (rest.n == n + strlen(stop_end) && memcmp(rest.p, sig, n) == 0 &&
                memcmp(rest.p + n, stop_end, strlen(stop_end)) == 0) {
                out.kind = LINE_STOPPED;
                out.signal = rest.p;
                out.signal_len = n;
                return 1;
            }
        }
    }
    // tarvik's messages name the function that speaks ("tarvik: ",
    // "proc_dir_list: ") or are one of a few old texts, and hold no tab:
    // names in them are escaped.
    size_t word = 0;
    while (word < l.n && ((l.p[word] >= 'a' && l.p[word] <= 'z') || l.p[word] == '_'))
        word++;
    static const char *const old[] = {"We seem to be hitting our log file", "Unable to open logfile ", "File ",
                                      "Cannot stat file "};
    int message = word > 0 && word + 1 < l.n && l.p[word] == ':' && l.p[word + 1] == ' ';
    for (const char *s : old)
        message |= starts(l, s, &rest);
    if (message)
        out.kind = LINE_MESSAGE;
    return message;
}

const char *parse_line(const char *line, size_t len, log_line_t &out)
{
    memset(&out, 0, sizeof out);
    out.kind = LINE_RESULT;
    if (len > LINE_MAX_TEXT)
        return "longer than a result line";
    if (other_line({line, len}, out))
        return nullptr;
    field_t f[FIELDS_MAX];
    int n = 0;
    for (const char *p = line, *lim = line + len;;) {
        const char *tab = (const char *)memchr(p, '\t', (size_t)(lim - p));
        if (n == FIELDS_MAX)
            return "more fields than a result line has";
        f[n].p = p;
        f[n++].n = (size_t)((tab ? tab : lim) - p);
        if (!tab)
            break;
        p = tab + 1;
    }
    out.path = f[0].p;
    out.path_len = f[0].n;
    if (f[0].n == 0)
        return "no path";

    // The first piece: path, type and digits, or the path alone (-f), cut
    // at 511 characters wherever that falls.
    int tail = 1;
    size_t piece = f[0].n;
    if (n >= 2 && is_type_word(f[1])) {
        out.type = f[1].p;
        out.type_len = f[1].n;
        piece += 1 + f[1].n;
        if (piece == PIECE_MAX_TEXT) {
            tail = 2;  // cut in the type or right after it
        } else if (n >= 3 && is_number_text(f[2])) {
            piece += 1 + f[2].n;
            tail = 3;
        } else {
            return "no number after the type";
        }
    } else if (n >= 2 && f[1].n == 0 && piece + 1 == PIECE_MAX_TEXT) {
        piece++;
        tail = 2;  // cut right after the path's tab
    }
    if (piece > PIECE_MAX_TEXT)
        return "longer than a result line";
    out.cut = piece == PIECE_MAX_TEXT;
    if (out.cut && tail != 3) {
        out.type = nullptr;  // maybe only the start of a type's name
        out.type_len = 0;
    }
    if (tail == 3 && !out.cut) {
        const char *why = read_number(f[2], out);
        if (why)
            return why;
    }
    return parse_tail(f + tail, n - tail, out.mark);
}

void masked_text(uint64_t key, char *buf, size_t cap)
{
    unsigned len = mask_key_len(key);
    char stars[NUMBER_MAX_DIGITS + 1];
    unsigned k = len > MASK_HEAD + MASK_TAIL ? len - MASK_HEAD - MASK_TAIL : 0;
    memset(stars, '*', k);
    stars[k] = '\0';
    snprintf(buf, cap, "%06llu%s%04llu", (unsigned long long)(key >> 14 & 0xfffff), stars,
             (unsigned long long)(key & 0x3fff));
}
