#include "tarvik-report/text.h"

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "tarvik-report/unicode_classes.h"

// A text is read as units, each a character or an escape, and each a
// digit, a letter or something that joins digits.
enum unit_kind : uint8_t { U_JOIN, U_DIGIT, U_LETTER };
enum unit_form : uint8_t { F_AS_IS, F_HEX, F_MASKED };

struct unit_t {
    uint32_t at;
    uint8_t len;
    unit_kind kind;
    unit_form form;
};

static const char hex[] = "0123456789abcdef";

static int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <size_t N> static int in_table(const code_range_t (&t)[N], unsigned cp)
{
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp > t[mid].hi)
            lo = mid + 1;
        else if (cp < t[mid].lo)
            hi = mid;
        else
            return 1;
    }
    return 0;
}

// Length of the UTF-8 sequence at p that may be shown as it is (its code
// point in *cp), or 0.
static size_t utf8_safe(const unsigned char *p, const unsigned char *lim, unsigned *cp)
{
    size_t len;
    unsigned c;
    if (p[0] < 0xc2)
        return 0;  // a continuation byte, or an overlong lead
    if (p[0] < 0xe0)
        len = 2, c = p[0] & 0x1f;
    else if (p[0] < 0xf0)
        len = 3, c = p[0] & 0x0f;
    else if (p[0] < 0xf5)
        len = 4, c = p[0] & 0x07;
    else
        return 0;
    if ((size_t)(lim - p) < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3f);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10ffff)))
        return 0;  // overlong, or past Unicode
    if (c >= 0xd800 && c <= 0xdfff)
        return 0;  // a surrogate
    if (c >= 0x80 && c <= 0x9f)
        return 0;  // C1 controls drive terminals as ESC does
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
        return 0;  // bidirectional controls would reorder what is shown
    *cp = c;
    return len;
}

// The unit at s[i], n bytes in all.
static unit_t unit_at(const char *s, size_t n, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    unit_t u = {(uint32_t)i, 1, U_JOIN, F_AS_IS};
    if (c >= '0' && c <= '9') {
        u.kind = U_DIGIT;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        u.kind = U_LETTER;
    } else if (c == '\\' && i + 1 < n) {
        // tarvik's escapes, and the start of one where a cut took the rest.
        char e = s[i + 1];
        if (e == 'n' || e == 'r' || e == 't' || e == '\\')
            u.len = 2;
        else if (e == 'x' && i + 3 < n && is_hex(s[i + 2]) && is_hex(s[i + 3]))
            u.len = 4;
        else if (e == 'x' && (i + 2 == n || (i + 3 == n && is_hex(s[i + 2]))))
            u.len = (uint8_t)(n - i);
    } else if (c < 0x20 || c == 0x7f) {
        u.form = F_HEX;
    } else if (c >= 0x80) {
        unsigned cp = 0;
        size_t len = utf8_safe((const unsigned char *)s + i, (const unsigned char *)s + n, &cp);
        if (!len) {
            u.form = F_HEX;
        } else {
            u.len = (uint8_t)len;
            if (in_table(unicode_digits, cp))
                u.kind = U_DIGIT;
            else if (in_table(unicode_letters, cp))
                u.kind = U_LETTER;
        }
    }
    return u;
}

// The units of s, with every digit that is not to be shown marked F_MASKED.
static const std::vector<unit_t> &masked_units(const char *s, size_t n, text_end end_of_text)
{
    static std::vector<unit_t> units;
    units.clear();
    for (size_t i = 0; i < n; i += units.back().len)
        units.push_back(unit_at(s, n, i));

    for (size_t i = 0; i < units.size();) {
        if (units[i].kind != U_DIGIT) {
            i++;
            continue;
        }
        // The run: digits with anything but letters between them.
        size_t first = i, last = i, digits = 0;
        for (size_t j = i; j < units.size() && units[j].kind != U_LETTER; j++) {
            if (units[j].kind == U_DIGIT) {
                digits++;
                last = j;
            }
        }
        size_t end = last + 1;
        while (end < units.size() && units[end].kind == U_JOIN)
            end++;
        text_end at = end == units.size() ? end_of_text : END_WHOLE;
        if ((at != END_WHOLE && digits >= CUT_RUN) || digits >= MASK_RUN) {
            size_t k = 0;
            for (size_t j = first; j <= last; j++) {
                if (units[j].kind != U_DIGIT)
                    continue;
                if (at == END_CUT || (k >= MASK_HEAD && (at == END_CONTINUED || k + MASK_TAIL < digits)))
                    units[j].form = F_MASKED;
                k++;
            }
        }
        i = last + 1;
    }
    return units;
}

static void put(std::string &out, const char *s, const unit_t &u, show_mode mode)
{
    if (u.form == F_MASKED) {
        out += '*';
        return;
    }
    if (u.form == F_HEX) {
        unsigned char c = (unsigned char)s[u.at];
        out += '\\';
        out += 'x';
        out += hex[c >> 4];
        out += hex[c & 15];
        return;
    }
    char c = s[u.at];
    if (mode == SHOW_HTML && u.len == 1) {
        switch (c) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += "&quot;"; return;
        case '\'': out += "&#39;"; return;
        }
    }
    out.append(s + u.at, u.len);
}

void show_part(std::string &out, const char *s, size_t n, size_t from, size_t to, show_mode mode, text_end end)
{
    for (const unit_t &u : masked_units(s, n, end))
        if (u.at >= from && u.at < to)
            put(out, s, u, mode);
}

void show(std::string &out, const char *s, size_t n, show_mode mode, text_end end)
{
    show_part(out, s, n, 0, n, mode, end);
}

void show(std::string &out, const std::string &s, show_mode mode, text_end end)
{
    show(out, s.data(), s.size(), mode, end);
}

bool starts_run(const char *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        unit_t u = unit_at(s, n, i);
        if (u.kind != U_JOIN)
            return u.kind == U_DIGIT;
        i += u.len;
    }
    return false;
}

size_t shown_width(const std::string &shown)
{
    size_t w = 0;
    for (unsigned char c : shown)
        w += (c & 0xc0) != 0x80;
    return w;
}

std::string count_text(unsigned long long v, bool commas)
{
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%llu", v);
    std::string out;
    for (int i = 0; i < n; i++) {
        if (commas && i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    if (n < MASK_RUN)
        return out;
    // Counts come from the logs too ("Files searched"): one long enough
    // to be a card number is masked as one.
    std::string masked;
    show(masked, out, SHOW_TERMINAL);
    return masked;
}

std::string with_commas(unsigned long long v) { return count_text(v, true); }
