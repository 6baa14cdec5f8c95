#include "tarvik-report/text.h"

static const char hex[] = "0123456789abcdef";

static void put_hex(std::string &out, unsigned char c)
{
    out += '\\';
    out += 'x';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Digits from p on, hyphens between them passed over; *end is set past the
// last digit.
static size_t digit_run(const char *p, const char *lim, const char **end)
{
    size_t digits = 0;
    const char *q = p;
    while (q < lim) {
        if (*q >= '0' && *q <= '9') {
            digits++;
            *end = ++q;
        } else if (*q == '-' && q + 1 < lim && q[1] >= '0' && q[1] <= '9') {
            q++;
        } else {
            break;
        }
    }
    return digits;
}

static void put_masked_run(std::string &out, const char *p, const char *end, size_t digits)
{
    size_t seen = 0;
    for (; p < end; p++) {
        if (*p == '-') {
            out += '-';
            continue;
        }
        seen++;
        out += seen <= 6 || seen > digits - 4 ? *p : '*';
    }
}

// Length of the UTF-8 sequence at p that may be shown as it is, or 0.
static size_t utf8_safe(const unsigned char *p, const unsigned char *lim)
{
    size_t len;
    unsigned cp;
    if (p[0] < 0xc2)
        return 0;  // a continuation byte, or an overlong lead
    if (p[0] < 0xe0)
        len = 2, cp = p[0] & 0x1f;
    else if (p[0] < 0xf0)
        len = 3, cp = p[0] & 0x0f;
    else if (p[0] < 0xf5)
        len = 4, cp = p[0] & 0x07;
    else
        return 0;
    if ((size_t)(lim - p) < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (p[i] & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
        return 0;  // overlong, or past Unicode
    if (cp >= 0xd800 && cp <= 0xdfff)
        return 0;  // a surrogate
    if (cp >= 0x80 && cp <= 0x9f)
        return 0;  // C1 controls drive terminals as ESC does
    if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
        return 0;  // bidirectional overrides would reorder what is shown
    return len;
}

void show(std::string &out, const char *s, size_t n, show_mode mode)
{
    const char *lim = s + n;
    for (const char *p = s; p < lim;) {
        unsigned char c = (unsigned char)*p;
        if (c >= '0' && c <= '9') {
            const char *end = p;
            size_t digits = digit_run(p, lim, &end);
            if (digits >= 13)
                put_masked_run(out, p, end, digits);
            else
                out.append(p, (size_t)(end - p));
            p = end;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8_safe((const unsigned char *)p, (const unsigned char *)lim);
            if (len) {
                out.append(p, len);
                p += len;
            } else {
                put_hex(out, c);
                p++;
            }
            continue;
        }
        p++;
        if (c < 0x20 || c == 0x7f) {
            put_hex(out, c);
        } else if (mode == SHOW_HTML && c == '&') {
            out += "&amp;";
        } else if (mode == SHOW_HTML && c == '<') {
            out += "&lt;";
        } else if (mode == SHOW_HTML && c == '>') {
            out += "&gt;";
        } else if (mode == SHOW_HTML && c == '"') {
            out += "&quot;";
        } else if (mode == SHOW_HTML && c == '\'') {
            out += "&#39;";
        } else {
            out += (char)c;
        }
    }
}

void show(std::string &out, const std::string &s, show_mode mode) { show(out, s.data(), s.size(), mode); }

size_t shown_width(const std::string &shown)
{
    size_t w = 0;
    for (unsigned char c : shown)
        w += (c & 0xc0) != 0x80;
    return w;
}
