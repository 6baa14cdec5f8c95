// The straightforward byte-at-a-time scanner: one 4095-byte read per chunk
// and every step done for every byte. The fast scanner must agree with it
// on every input.
#include "reference_scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detect/byte_class.h"
#include "detect/card_rules.h"
#include "detect/luhn.h"
#include "detect/scanner.h"
#include "report/status.h"
#include "base/run_state.h"

namespace {

// --as-written: the numbers of the whole file, found before the scan by
// reading it as text, by the position of their last digit.
struct written_number {
    long long first;
    std::string digits;
};

struct text_byte {
    unsigned char c;
    long long at;  // in the file
};

int class_of(const std::vector<text_byte> &t, long long k)
{
    return k < 0 || k >= (long long)t.size() ? 0 : written_classes.of[t[k].c];
}

bool is(const std::vector<text_byte> &t, long long k, int bits) { return (class_of(t, k) & bits) != 0; }

// The separator at text index k: its kind (its byte, or 256 for the UTF-8
// no-break space, two bytes together in the file) and its length in the
// text; -1 when there is none.
int separator_at(const std::vector<text_byte> &t, long long k, int *len)
{
    if (is(t, k, W_NBSP_LEAD) && is(t, k + 1, W_NBSP_TAIL) && t[k + 1].at == t[k].at + 1) {
        *len = 2;
        return 256;
    }
    *len = 1;
    return is(t, k, W_SEPARATOR) ? t[k].c : -1;
}

// Whether the text byte before k is a letter of a word: any letter but the
// format code of track 1 after its start sentinel.
bool word_before(const std::vector<text_byte> &t, long long k)
{
    if (!is(t, k - 1, W_LETTER))
        return false;
    return !(t[k - 1].c == TRACK1_START[1] && k >= 2 && t[k - 2].c == TRACK1_START[0]);
}

bool layout_of(const std::vector<int> &groups, int len)
{
    for (const digit_layout &l : layouts) {
        if (l.length != len)
            continue;
        size_t k = 0;
        while (k < groups.size() && k < MAX_GROUPS && l.groups[k] == groups[k])
            k++;
        if (k == groups.size() && (k == MAX_GROUPS || l.groups[k] == 0))
            return true;
    }
    return false;
}

bool length_taken(int table, int len)
{
    for (int k = 0; k < issuer_tables[table].count; k++)
        if (rule_has_length(issuer_tables[table].rules[k], len))
            return true;
    return false;
}

std::vector<written_number> numbers_as_written(const std::vector<unsigned char> &b, int table)
{
    // The text: the bytes without the second halves of UTF-16 characters.
    long long n = (long long)b.size();
    std::vector<text_byte> t;
    for (long long i = 0; i < n; i++) {
        bool half = b[i] == 0 && i > 0 && i + 1 < n && b[i - 1] != 0 && b[i + 1] != 0 &&
                    ((i >= 2 && b[i - 2] == 0) || (i + 2 < n && b[i + 2] == 0));
        if (!half)
            t.push_back({b[i], i});
    }
    std::vector<written_number> found(b.size());
    auto add = [&](long long from, long long to) {  // text indices of the first and last digit
        std::string d;
        for (long long k = from; k <= to; k++)
            if (is(t, k, W_DIGIT))
                d += (char)t[k].c;
        found[t[to].at] = {t[from].at, d};
    };
    // Groups, and the tokens they make when one separator stands between two.
    long long size = (long long)t.size();
    for (long long k = 0; k < size;) {
        if (!is(t, k, W_DIGIT)) {
            k++;
            continue;
        }
        long long token = k, end = k;
        std::vector<int> groups;
        std::vector<int> kinds;
        for (;;) {
            long long g = end;
            while (is(t, end, W_DIGIT))
                end++;
            groups.push_back((int)(end - g));
            // A group written whole.
            if (length_taken(table, (int)(end - g)) && !word_before(t, g) && !is(t, end, W_LETTER))
                add(g, end - 1);
            int len, kind = separator_at(t, end, &len);
            if (kind < 0 || !is(t, end + len, W_DIGIT))
                break;
            kinds.push_back(kind);
            end += len;
        }
        int digits = 0;
        for (int g : groups)
            digits += g;
        bool one_kind = true;
        for (int kind : kinds)
            one_kind = one_kind && kind == kinds[0];
        if (groups.size() >= 2 && one_kind && length_taken(table, digits) && layout_of(groups, digits) &&
            !word_before(t, token) && !is(t, end, W_LETTER))
            add(token, end - 1);
        k = end;
    }
    return found;
}

std::vector<unsigned char> whole_file(int fd)
{
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    for (long long at = 0;;) {
        ssize_t r = pread(fd, buf, sizeof buf, (off_t)at);
        if (r <= 0)
            break;
        b.insert(b.end(), buf, buf + r);
        at += r;
    }
    return b;
}

}  // namespace

int reference_tarvik(const char *path)
{
    run_state_t &rs = run_state;
    // The run's own record, as tarvik() scans with it: its facts and hit
    // count are the file's.
    scan_state_t &s = run_scan();
    int fd = open_scan_file(s, path);
    if (fd < 0)
        return -1;
    int digit_count = 0, window = s.window;
    long long byte_offset = 1;
    int *w = s.cardbuf;
    std::vector<written_number> written;
    if (s.as_written)
        written = numbers_as_written(whole_file(fd), s.issuers);

    for (;;) {
        errno = 0;
        ssize_t n = read(fd, s.tarvik_buf, CHUNK_SIZE);
        if (n < 0)
            fprintf(stderr, "tarvik: Error reading file %s; errno=%d\n", path, errno);
        if (n <= 0)
            break;
        s.chunk_start = 0;
        s.chunk_len = (int)n;
        for (s.tarvik_index = 0; s.tarvik_index < n;) {
            unsigned char c = s.tarvik_buf[s.tarvik_index];
            if (s.as_written) {
                const written_number &number = written[byte_offset - 1];
                if (!number.digits.empty()) {
                    for (size_t k = 0; k < number.digits.size(); k++)
                        w[k] = number.digits[k] - '0';
                    luhn_check(s, (int)number.digits.size(), number.first);
                }
            } else if (byte_classes.of[c] == DIGIT) {
                w[digit_count++] = c - '0';
                if (digit_count >= MIN_CHECKED_LENGTH && digit_count <= window) {
                    luhn_check(s, digit_count, byte_offset - digit_count);
                } else if (digit_count == window + 1) {
                    memmove(w, w + 1, window * sizeof *w);
                    w[window] = -1;
                    digit_count = window;
                    for (int len = MIN_CHECKED_LENGTH; len <= window; len++)
                        luhn_check(s, len, byte_offset - len);
                }
            } else if (byte_classes.of[c] == BREAK) {
                initialize_buffer(s);
                digit_count = 0;
            }
            byte_offset++;
            s.tarvik_index++;
            if (rs.newstatus)
                update_status(path, byte_offset);
            if (rs.limit_file_results > 0 && s.file_hit_count >= rs.limit_file_results)
                goto done;
        }
    }
done:
    close(fd);
    return 0;
}
