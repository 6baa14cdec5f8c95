// tarvik-report over logs made from arbitrary bytes: each line of the input
// is a record whose first byte picks its form (a raw line, a result line
// with its name escaped as tarvik escapes it, a -f line, a line cut at 511
// characters, a --mask line) and whose rest is its name. The summary, the
// page and the CSV must never hold 13 digits in a row of a number in the
// log, digits read the way a person reads them: joined across anything but
// letters, line ends (each line is a row of its own), the page's markup,
// which nobody reads as text, and the bounds of the CSV's cells.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "report/output.h"
#include "tarvik-report/csv.h"
#include "tarvik-report/html.h"
#include "tarvik-report/line.h"
#include "tarvik-report/summary.h"
#include "tarvik-report/tally.h"
#include "tarvik-report/unicode_classes.h"

template <size_t N> static bool in(const code_range_t (&t)[N], unsigned cp)
{
    for (const code_range_t &r : t)
        if (cp >= r.lo && cp <= r.hi)
            return true;
    return false;
}

static bool hex_digit(char c) { return strchr("0123456789abcdefABCDEF", c) && c; }

// The digit runs of a text as a person reads it: each digit as itself, or
// '?' for a digit of another script; every escape, character reference
// (html), punctuation, space or mark joins; letters, line ends and (html)
// tags end a run.
static std::vector<std::string> runs_of(const std::string &s, bool html)
{
    std::vector<std::string> runs(1);
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_digit(s[i + 2]) && hex_digit(s[i + 3])) {
            i += 4;
        } else if (c == '\\' && i + 1 < s.size() && strchr("nrt\\", s[i + 1])) {
            i += 2;
        } else if (html && c == '&' && s.find(';', i) != std::string::npos && s.find(';', i) - i <= 6) {
            i = s.find(';', i) + 1;
        } else if (html && c == '<' && s.find('>', i) != std::string::npos) {
            // Markup is not read: only the text between tags is.
            if (!runs.back().empty())
                runs.emplace_back();
            i = s.find('>', i) + 1;
        } else if (c >= '0' && c <= '9') {
            runs.back() += (char)c;
            i++;
        } else if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '\n') {
            if (!runs.back().empty())
                runs.emplace_back();
            i++;
        } else if (c >= 0xc2 && c < 0xf5) {
            size_t len = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            unsigned cp = c & (0x7f >> len);
            bool ok = i + len <= s.size();
            for (size_t k = 1; ok && k < len; k++) {
                ok = ((unsigned char)s[i + k] & 0xc0) == 0x80;
                cp = cp << 6 | ((unsigned char)s[i + k] & 0x3f);
            }
            if (!ok) {
                i++;
                continue;
            }
            if (in(unicode_digits, cp))
                runs.back() += '?';
            else if (in(unicode_letters, cp) && !runs.back().empty())
                runs.emplace_back();
            i += len;
        } else {
            i++;
        }
    }
    return runs;
}

enum { SHOWN = 13 };

static void windows(const std::string &text, bool html, std::unordered_set<std::string> &out)
{
    for (const std::string &r : runs_of(text, html))
        for (size_t i = 0; i + SHOWN <= r.size(); i++)
            out.insert(r.substr(i, SHOWN));
}

static void check(const char *what, const std::string &text, bool html, const std::unordered_set<std::string> &secret)
{
    std::unordered_set<std::string> seen;
    windows(text, html, seen);
    for (const std::string &w : seen) {
        if (secret.count(w)) {
            fprintf(stderr, "%s shows %s, 13 digits of a number in the log:\n%s\n", what, w.c_str(), text.c_str());
            abort();
        }
    }
}

// Each cell of a CSV apart, as a spreadsheet shows them.
static void check_csv(const std::string &csv, const std::unordered_set<std::string> &secret)
{
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < csv.size(); i++) {
        char c = csv[i];
        if (quoted && c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
            cell += c;
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == '\n')) {
            check("a cell of the CSV", cell, false, secret);
            cell.clear();
        } else {
            cell += c;
        }
    }
    check("a cell of the CSV", cell, false, secret);
}

static std::string escaped(const std::string &name)
{
    std::vector<char> out(name.size() * 8 + 1);
    escape_path(name.c_str(), out.data(), out.size());
    return out.data();
}

static int append(void *arg, const std::string &s)
{
    *(std::string *)arg += s;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const hosts[] = {"h", "web-4000-0566-5566-5556"};
    std::string input((const char *)data, size);
    std::vector<std::pair<int, std::string>> lines;
    for (size_t at = 0; at < input.size() && lines.size() < 64;) {
        size_t nl = input.find('\n', at);
        std::string r = input.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? input.size() : nl + 1;
        if (r.empty())
            continue;
        unsigned form = (unsigned char)r[0];
        std::string name = r.substr(1);
        name = name.substr(0, name.find('\0'));
        std::string line;
        switch (form % 5) {
        case 0: line = r.substr(1); break;
        case 1: line = escaped(name) + "\tVISA\t4000056655665556"; break;
        case 2: line = escaped(name); break;
        case 3: line = (escaped(name) + "\tAMEX\t378282246310005").substr(0, PIECE_MAX_TEXT); break;
        default: line = escaped(name) + "\tMASTERCARD\t542523******9903\t12"; break;
        }
        lines.push_back({(int)(form >> 7), line});
    }

    tally_start();
    tally.keep_locations = 1;
    std::unordered_set<std::string> secret;
    for (const char *h : hosts) {
        tally_host(h, strlen(h));
        windows(h, false, secret);
    }
    for (const auto &l : lines) {
        windows(l.second, false, secret);
        log_line_t parsed;
        if (!parse_line(l.second.data(), l.second.size(), parsed))
            tally_line((uint32_t)l.first, parsed);
    }
    tally_finish();

    check("the summary", summary_text("report.csv"), false, secret);
    check("the page", html_page("abcdefghijklmnopabcdefghijklmnop", "now", nullptr), true, secret);
    std::string csv;
    csv_text(append, &csv);
    check_csv(csv, secret);
    return 0;
}
