#include "corpus.h"

#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "detect/card_rules.h"

// xoshiro256**, seeded through splitmix64.
struct rng_t {
    uint64_t s[4];
};

static void rng_seed(rng_t &r, uint64_t seed)
{
    for (int i = 0; i < 4; i++) {
        uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        r.s[i] = z ^ (z >> 31);
    }
}

static uint64_t rng_next(rng_t &r)
{
    uint64_t *s = r.s;
    uint64_t x = s[1] * 5;
    uint64_t out = ((x << 7) | (x >> 57)) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    return out;
}

// 0 to n - 1.
static int below(rng_t &r, int n)
{
    return (int)(((rng_next(r) >> 32) * (uint64_t)n) >> 32);
}

static int between(rng_t &r, int lo, int hi)
{
    return lo + below(r, hi - lo + 1);
}

static char rdigit(rng_t &r)
{
    return (char)('0' + below(r, 10));
}

// One record (a line or two) under construction.
struct text_t {
    char b[2048];
    int n;
};

__attribute__((format(printf, 2, 3))) static void add(text_t &t, const char *fmt, ...)
{
    int room = (int)sizeof t.b - t.n;
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(t.b + t.n, (size_t)room, fmt, ap);
    va_end(ap);
    t.n += k < room ? k : room - 1;
}

// Buffered output of a whole corpus file.
struct sink_t {
    FILE *f;
    long long total;
    size_t n;
    char b[1 << 20];
};

static void sink_flush(sink_t &s)
{
    fwrite(s.b, 1, s.n, s.f);
    s.n = 0;
}

static void sink_put(sink_t &s, const char *p, size_t n)
{
    if (s.n + n > sizeof s.b)
        sink_flush(s);
    memcpy(s.b + s.n, p, n);
    s.n += n;
    s.total += (long long)n;
}

static sink_t sink;

// A corpus file begins: the PRNG seeded, the sink empty.
static void sink_start(rng_t &r, FILE *f, uint64_t seed)
{
    rng_seed(r, seed);
    sink.f = f;
    sink.n = 0;
    sink.total = 0;
}

static long long sink_end(long long planted)
{
    sink_flush(sink);
    return ferror(sink.f) ? -1 : planted;
}

// --- card numbers ----------------------------------------------------------

static int luhn_valid(const char *d, int n)
{
    int sum = 0;
    for (int i = n - 1, dbl = 0; i >= 0; i--, dbl ^= 1) {
        int v = d[i] - '0';
        if (dbl && (v *= 2) > 9)
            v -= 9;
        sum += v;
    }
    return sum % 10 == 0;
}

static int lead(const char *d, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + d[i] - '0';
    return v;
}

// Whether one of tarvik's tables of issuer rules takes n digits with these
// leading digits.
static int brand_prefix(const char *d, int n)
{
    if (n < MIN_REPORTED_LENGTH || n > MAX_REPORTED_LENGTH)
        return 0;
    int p = lead(d, LEADING_DIGITS);
    return (lengths_by_leading4[ISSUERS_CLASSIC].of[p] | lengths_by_leading4[ISSUERS_CURRENT].of[p]) >>
               (n - MIN_REPORTED_LENGTH) &
           1;
}

unsigned rules_hash()
{
    unsigned h = 2166136261u;  // FNV-1a
    for (const leading_lengths &t : lengths_by_leading4)
        for (unsigned char c : t.of)
            h = (h ^ c) * 16777619u;
    return h;
}

// Would be reported, ignoring the repetition filters (so errs on the safe side).
static int reportable(const char *d, int n)
{
    return d[0] != '0' && brand_prefix(d, n) && luhn_valid(d, n);
}

static int longest_repeat(const char *d, int n)
{
    int best = 1, cur = 1;
    for (int i = 1; i < n; i++) {
        cur = d[i] == d[i - 1] ? cur + 1 : 1;
        if (cur > best)
            best = cur;
    }
    return best;
}

static int alternating(const char *d, int n)
{
    for (int i = 2; i < n; i++)
        if (d[i] != d[i - 2])
            return 0;
    return 1;
}

// A Luhn-valid number with a real brand prefix that passes the repetition
// filters and whose own shorter heads are not reportable, so it yields
// exactly one result line. Returns its length.
static int make_card(rng_t &r, char *d)
{
    for (;;) {
        int pick = below(r, 100), len = 16, n = 0;
        if (pick < 35) {
            d[n++] = '4';
        } else if (pick < 60) {
            d[n++] = '5';
            d[n++] = (char)('1' + below(r, 5));
        } else if (pick < 75) {
            len = 15;
            d[n++] = '3';
            d[n++] = below(r, 2) ? '4' : '7';
        } else if (pick < 83) {
            memcpy(d, "6011", 4);
            n = 4;
        } else if (pick < 90) {
            memcpy(d, below(r, 2) ? "3528" : "3529", 4);
            n = 4;
        } else {
            len = 14;
            int k = below(r, 3);
            d[n++] = '3';
            d[n++] = "068"[k];
            if (k != 1)
                d[n++] = (char)('0' + below(r, k == 0 ? 6 : 9));
        }
        while (n < len)
            d[n++] = rdigit(r);
        for (d[len - 1] = '0'; !luhn_valid(d, len); d[len - 1]++)
            ;
        if (longest_repeat(d, len) >= 6 || alternating(d, len))
            continue;
        int head = MIN_REPORTED_LENGTH;
        while (head < len && !reportable(d, head))
            head++;
        if (head < len)
            continue;
        d[len] = '\0';
        return len;
    }
}

// The card's digits in groups joined by hyphens: 4-4-4-4, 4-6-5 or 4-6-4.
static void hyphenate(const char *d, int len, char *out)
{
    static const int g16[] = {4, 4, 4, 4, 0}, g_short[] = {4, 6, 5, 0};
    const int *g = len == 16 ? g16 : g_short;
    int n = 0, at = 0;
    for (int i = 0; g[i] && at < len; i++) {
        if (i > 0)
            out[n++] = '-';
        for (int k = 0; k < g[i] && at < len; k++)
            out[n++] = d[at++];
    }
    out[n] = '\0';
}

// --- mixed text --------------------------------------------------------------

static const char *const words[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "had",
    "they", "you", "were", "their", "one", "all", "we", "can", "has", "there", "been", "if",
    "more", "when", "will", "would", "who", "so", "no", "report", "customer", "account", "order",
    "invoice", "shipment", "quarter", "meeting", "team", "review", "payment", "delivery",
    "support", "update", "system", "balance", "warehouse", "schedule", "contract", "region",
};
static const int word_count = (int)(sizeof words / sizeof *words);
static const char *const first_names[] = {"Jane", "John", "Maria", "Ahmed", "Li", "Olga", "Pierre", "Ana"};
static const char *const last_names[] = {"DOE", "SMITH", "GARCIA", "KHAN", "WANG", "IVANOVA", "MARTIN", "SILVA"};

// Numbers in prose stay short: at most 4 digits.
static void prose(rng_t &r, text_t &t)
{
    int sentences = between(r, 1, 2);
    for (int s = 0; s < sentences; s++) {
        int n = between(r, 6, 18);
        for (int i = 0; i < n; i++) {
            if (i > 0)
                add(t, " ");
            if (below(r, 20) == 0) {
                if (below(r, 2))
                    add(t, "%d", between(r, 1990, 2030));
                else
                    add(t, "%d.%d%%", between(r, 0, 99), below(r, 10));
                continue;
            }
            const char *w = words[below(r, word_count)];
            if (i == 0)
                add(t, "%c%s", w[0] - 'a' + 'A', w + 1);
            else
                add(t, "%s", w);
        }
        add(t, s + 1 < sentences ? ". " : ".\n");
    }
}

static void timestamp(rng_t &r, text_t &t)
{
    add(t, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", between(r, 1, 12), between(r, 1, 28), below(r, 24),
        below(r, 60), below(r, 60), below(r, 1000));
}

// Log lines start with a letter or a date and end in at most 4 digits, so
// no line joins its neighbour (a line break does not end a digit run) into
// 13 digits; the epoch milliseconds are 13-digit candidates of no brand.
static void log_line(rng_t &r, text_t &t)
{
    switch (below(r, 3)) {
    case 0:
        timestamp(r, t);
        add(t, " web-%02d nginx[%d]: %d.%d.%d.%d - - \"GET /api/v1/items/%d?page=%d HTTP/1.1\" %d %d \"-\" rt=0.%03d\n",
            below(r, 100), between(r, 100, 65535), below(r, 256), below(r, 256), below(r, 256), below(r, 256),
            below(r, 1000000), between(r, 1, 50), below(r, 5) ? 200 : 404, below(r, 100000), below(r, 1000));
        break;
    case 1:
        add(t, "Mar %2d %02d:%02d:%02d host-%02d sshd[%d]: Accepted publickey for user%d from %d.%d.%d.%d port %d ssh2\n",
            between(r, 1, 31), below(r, 24), below(r, 60), below(r, 60), below(r, 100), between(r, 100, 65535),
            below(r, 1000), below(r, 256), below(r, 256), below(r, 256), below(r, 256), between(r, 1024, 65535));
        break;
    default:
        add(t, "ts=%lld level=%s svc=billing req_id=%08x user=%d latency_ms=%d status=%d\n",
            1700000000000ll + below(r, 1 << 30) * 64ll, below(r, 10) ? "info" : "warn",
            (unsigned)(rng_next(r) >> 32), below(r, 100000), below(r, 2000), below(r, 10) ? 200 : 500);
        break;
    }
}

// First column at most 7 digits, last at most 4: rows never join into 13.
static void csv_row(rng_t &r, text_t &t)
{
    add(t, "%d,2024-%02d-%02d,SKU-A%03d,%d,%d.%02d,%s%d.%04d,%d.%04d,%d\n", below(r, 10000000),
        between(r, 1, 12), between(r, 1, 28), below(r, 1000), between(r, 1, 999), below(r, 10000), below(r, 100),
        below(r, 2) ? "-" : "", below(r, 90), below(r, 10000), below(r, 180), below(r, 10000), below(r, 10000));
}

// A line or two carrying one card number, in one of the forms tarvik reads.
static void card_record(rng_t &r, text_t &t)
{
    char d[20], grouped[24];
    int len = make_card(r, d);
    const char *first = first_names[below(r, 8)], *last = last_names[below(r, 8)];
    int mm = between(r, 1, 12), yy = between(r, 25, 31);
    int form = below(r, 100);
    if (form < 15) {
        timestamp(r, t);
        add(t, " pay-%02d checkout: order=%d card=%s amount=%d.%02d EUR\n", below(r, 100), below(r, 1000000), d,
            below(r, 1000), below(r, 100));
    } else if (form < 30) {
        add(t, "%d,%s %s,%s,%02d/%02d,EUR\n", below(r, 10000000), first, last, d, mm, yy);
    } else if (form < 50) {
        hyphenate(d, len, grouped);
        add(t, "Customer %s %s gave card %s exp %02d/%02d by phone.\n", first, last, grouped, mm, yy);
    } else if (form < 70) {
        int cut = between(r, 4, len - 4);
        add(t, "Phone order from %s %s, card %.*s\r\n%s confirmed by agent.\r\n", first, last, cut, d, d + cut);
    } else if (form < 90) {
        text_t line;
        line.n = 0;
        add(line, "Card holder %s %s: %s exp %02d/%02d\r\n", first, last, d, mm, yy);
        for (int i = 0; i < line.n && t.n + 2 < (int)sizeof t.b; i++) {
            t.b[t.n++] = line.b[i];
            t.b[t.n++] = '\0';
        }
    } else if (form < 95) {
        add(t, "%%B%s^%s/%s^%02d%02d101%04d?\n", d, last, first, yy, mm, below(r, 10000));
    } else {
        add(t, ";%s=%02d%02d101%05d?\n", d, yy, mm, below(r, 100000));
    }
}

// One record of mixed text; 1 when it carries a card number.
static int mixed_record(rng_t &r, text_t &t)
{
    int pick = below(r, 1000);
    if (pick < 10) {
        card_record(r, t);
        return 1;
    }
    if (pick < 360)
        prose(r, t);
    else if (pick < 760)
        log_line(r, t);
    else
        csv_row(r, t);
    return 0;
}

long long gen_mixed(FILE *f, long long bytes, uint64_t seed)
{
    rng_t r;
    sink_start(r, f, seed);
    long long planted = 0;
    text_t t;
    while (sink.total < bytes) {
        t.n = 0;
        planted += mixed_record(r, t);
        sink_put(sink, t.b, (size_t)t.n);
    }
    return sink_end(planted);
}

// --- digit-dense -------------------------------------------------------------

// The digit run tarvik is gathering at this point of the output: line
// breaks join the last field of a line to the first of the next.
struct run_t {
    char d[256];
    int n;
};

// Appends a digit to the run, preferring want, but never one that completes
// a reportable candidate: the run's last 14 to 19 digits. The last digit
// of a candidate decides its Luhn test, so some digit always fits.
static char run_digit(rng_t &r, run_t &run, char want)
{
    if (run.n == (int)sizeof run.d) {
        memmove(run.d, run.d + run.n - (MAX_REPORTED_LENGTH - 1), MAX_REPORTED_LENGTH - 1);
        run.n = MAX_REPORTED_LENGTH - 1;
    }
    for (char c = want;; c = rdigit(r)) {
        run.d[run.n] = c;
        int n = run.n + 1, bad = 0;
        for (int len = MIN_REPORTED_LENGTH; len <= MAX_REPORTED_LENGTH && !bad; len++)
            bad = n >= len && reportable(run.d + n - len, len);
        if (!bad) {
            run.n = n;
            return c;
        }
    }
}

// Fields of 10 to 40 digits; 3 in 10 hold exactly 13 to 16 digits and are
// Luhn-valid unless that would make them reportable. About 4 in 1000 inner
// fields are a planted card number, the only numbers tarvik reports here.
long long gen_digits(FILE *f, long long bytes, uint64_t seed)
{
    static const char *const seps[] = {" ", ",", ", "};
    rng_t r;
    sink_start(r, f, seed);
    long long planted = 0;
    run_t run;
    run.n = 0;
    text_t t;
    while (sink.total < bytes) {
        t.n = 0;
        const char *sep = seps[below(r, 3)];
        int fields = between(r, 3, 10);
        for (int i = 0; i < fields; i++) {
            if (i > 0) {
                add(t, "%s", sep);
                run.n = 0;
            }
            if (i > 0 && i + 1 < fields && below(r, 1000) < 4) {
                char d[20];
                make_card(r, d);
                add(t, "%s", d);
                planted++;
                continue;
            }
            int len = below(r, 10) < 3 ? between(r, 13, 16) : between(r, 10, 40);
            int start = run.n;
            for (int k = 0; k < len - 1; k++)
                t.b[t.n++] = run_digit(r, run, rdigit(r));
            char check = '0';
            if (run.n - start == len - 1 && len <= 16) {
                run.d[run.n] = '0';
                while (!luhn_valid(run.d + start, len))
                    run.d[run.n]++;
                check = run.d[run.n];
            } else {
                check = rdigit(r);
            }
            t.b[t.n++] = run_digit(r, run, check);
        }
        t.b[t.n++] = '\n';
        sink_put(sink, t.b, (size_t)t.n);
    }
    return sink_end(planted);
}

// --- ordinary logs -------------------------------------------------------------

static void hex(rng_t &r, text_t &t, int n)
{
    for (int i = 0; i < n; i++)
        add(t, "%c", "0123456789abcdef"[below(r, 16)]);
}

// One line of a service's log: dates and times, order and invoice
// numbers, amounts, phone and fax numbers, addresses and ports, sizes,
// durations, epoch seconds and milliseconds, hex digests and ids. No card
// number is among them, nor, written as people write numbers, anything
// that could be one; but a line that ends in digits, as a fax number does,
// joins the date that begins the next when line ends join runs.
static void applog_line(rng_t &r, text_t &t)
{
    static const char *const levels[] = {"INFO ", "WARN ", "DEBUG", "ERROR"};
    static const char *const services[] = {"orders", "gateway", "crm", "auth", "billing", "build", "shipping"};
    int mon = between(r, 1, 12), day = between(r, 1, 28);
    add(t, "2026-%02d-%02d %02d:%02d:%02d.%03d %s [%s] ", mon, day, below(r, 24), below(r, 60), below(r, 60),
        below(r, 1000), levels[below(r, 4)], services[below(r, 7)]);
    switch (below(r, 9)) {
    case 0:
        add(t, "order %d placed by customer %d total %d,%03d.%02d EUR items %d\n", between(r, 100000, 9999999),
            below(r, 1000000), below(r, 100), below(r, 1000), below(r, 100), between(r, 1, 20));
        break;
    case 1:
        add(t, "upstream %d.%d.%d.%d:%d took %d ms status %d retry %d\n", below(r, 256), below(r, 256), below(r, 256),
            below(r, 256), between(r, 1024, 65535), below(r, 30000), below(r, 2) ? 200 : 504, below(r, 4));
        break;
    case 2:
        switch (below(r, 4)) {
        case 0: add(t, "contact phone +1 %03d-%03d-%04d", between(r, 201, 989), between(r, 200, 999), below(r, 10000)); break;
        case 1: add(t, "contact phone (%03d) %03d-%04d", between(r, 201, 989), between(r, 200, 999), below(r, 10000)); break;
        case 2: add(t, "contact phone +49 30 %04d %04d", below(r, 10000), below(r, 10000)); break;
        default: add(t, "contact phone 0044 20 %04d %04d", below(r, 10000), below(r, 10000)); break;
        }
        add(t, " fax %03d-%03d-%04d\n", between(r, 201, 989), between(r, 200, 999), below(r, 10000));
        break;
    case 3:
        add(t, "session ");
        hex(r, t, 16);
        add(t, " user %d ip 192.168.%d.%d port %d\n", below(r, 10000000), below(r, 256), below(r, 256),
            between(r, 1024, 65535));
        break;
    case 4:
        add(t, "commit ");
        hex(r, t, 40);
        add(t, " sha256 ");
        hex(r, t, 64);
        add(t, " size %lld bytes\n", (long long)below(r, 1 << 30) * between(r, 1, 100));
        break;
    case 5:
        add(t, "invoice INV-2026-%06d amount %d.%02d due 2026-%02d-%02d epoch %d\n", below(r, 1000000),
            below(r, 100000), below(r, 100), between(r, 1, 12), between(r, 1, 28), 1700000000 + below(r, 1 << 26));
        break;
    case 6:
        add(t, "request ");
        hex(r, t, 8);
        add(t, "-");
        hex(r, t, 4);
        add(t, "-4");
        hex(r, t, 3);
        add(t, "-a");
        hex(r, t, 3);
        add(t, "-");
        hex(r, t, 12);
        add(t, " ts=%lld latency_ms=%d\n", 1700000000000ll + below(r, 1 << 30) * 64ll, below(r, 5000));
        break;
    case 7:
        add(t, "parcel %d weight %d.%03d kg to %05d shipped %d %d %d\n", between(r, 1000000, 99999999), below(r, 100),
            below(r, 1000), below(r, 100000), between(r, 1, 28), between(r, 1, 12), 2026);
        break;
    default:
        add(t, "balance %d %03d,%02d EUR after %d.%02d on account %d\n", below(r, 1000), below(r, 1000), below(r, 100),
            below(r, 10000), below(r, 100), below(r, 100000000));
        break;
    }
}

long long gen_applog(FILE *f, long long bytes, uint64_t seed)
{
    rng_t r;
    sink_start(r, f, seed);
    text_t t;
    while (sink.total < bytes) {
        t.n = 0;
        applog_line(r, t);
        sink_put(sink, t.b, (size_t)t.n);
    }
    return sink_end(0);
}

// --- noise and tree ----------------------------------------------------------

long long gen_noise(FILE *f, long long bytes, uint64_t seed)
{
    rng_t r;
    sink_start(r, f, seed);
    while (sink.total < bytes) {
        uint64_t block[512];
        for (uint64_t &v : block)
            v = rng_next(r);
        sink_put(sink, (const char *)block, sizeof block);
    }
    return sink_end(0);
}

// Files of 200 B to 4 KiB of mixed text, named .txt, .log or .csv.
long long gen_tree(const char *dir, int dirs, int files, uint64_t seed)
{
    static const char *const exts[] = {"txt", "txt", "log", "csv"};
    static char body[8192];
    rng_t r;
    rng_seed(r, seed);
    long long planted = 0;
    char path[4096];
    if (mkdir(dir, 0755) != 0)
        return -1;
    for (int i = 0; i < dirs; i++) {
        snprintf(path, sizeof path, "%s/d%03d", dir, i);
        if (mkdir(path, 0755) != 0)
            return -1;
        for (int j = 0; j < files; j++) {
            int target = between(r, 200, 4096), used = 0;
            text_t t;
            for (;;) {
                t.n = 0;
                int card = mixed_record(r, t);
                if (used > 0 && used + t.n > target)
                    break;
                memcpy(body + used, t.b, (size_t)t.n);
                used += t.n;
                planted += card;
            }
            snprintf(path, sizeof path, "%s/d%03d/f%02d.%s", dir, i, j, exts[below(r, 4)]);
            int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return -1;
            ssize_t w = write(fd, body, (size_t)used);
            close(fd);
            if (w != used)
                return -1;
        }
    }
    return planted;
}

// --- payment logs ------------------------------------------------------------

// A payment service's log: one card number on every line, written whole.
// The line's other numbers stay short and its ends are a date and a word,
// so no two lines join into 13 digits.
static void payment_line(rng_t &r, text_t &t)
{
    char d[20];
    make_card(r, d);
    timestamp(r, t);
    add(t, " pay-%02d checkout: order=%d card=%s amount=%d.%02d EUR\n", below(r, 100), below(r, 1000000), d,
        below(r, 1000), below(r, 100));
}

long long gen_paylog(FILE *f, long long bytes, uint64_t seed)
{
    rng_t r;
    sink_start(r, f, seed);
    long long lines = 0;
    text_t t;
    for (; sink.total < bytes; lines++) {
        t.n = 0;
        payment_line(r, t);
        sink_put(sink, t.b, (size_t)t.n);
    }
    return sink_end(lines);
}

long long gen_paytree(const char *dir, int files, int kib, uint64_t seed)
{
    enum { PER_DIR = 100 };
    char path[4096];
    if (mkdir(dir, 0755) != 0)
        return -1;
    long long planted = 0;
    for (int i = 0; i < files; i++) {
        snprintf(path, sizeof path, "%s/d%03d", dir, i / PER_DIR);
        if (i % PER_DIR == 0 && mkdir(path, 0755) != 0)
            return -1;
        snprintf(path, sizeof path, "%s/d%03d/pay%04d.log", dir, i / PER_DIR, i);
        FILE *f = fopen(path, "wb");
        if (!f)
            return -1;
        long long n = gen_paylog(f, (long long)kib << 10, seed + (uint64_t)i);
        if (fclose(f) != 0 || n < 0)
            return -1;
        planted += n;
    }
    return planted;
}

// --- a tarvik log ------------------------------------------------------------

static const char *card_type(const char *d, int len)
{
    int p2 = lead(d, 2), p4 = lead(d, 4);
    if (len == 14)
        return "DINERS_CLUB_CARTE_BLANCHE";
    if (len == 15)
        return p2 == 34 || p2 == 37 ? "AMEX" : "JCB";
    if (d[0] == '4')
        return "VISA";
    if (p2 >= 51 && p2 <= 55)
        return "MASTERCARD";
    return p4 == 6011 ? "DISCOVER" : "JCB";
}

long long gen_log(FILE *f, long long bytes, uint64_t seed)
{
    enum { TOPS = 8, MIDS = 25, LEAVES = 25, FILES = 100000, NUMBERS = 1000000 };
    static const char *const tops[TOPS] = {"data", "backup", "home", "www", "exports", "db", "logs", "share"};
    static char numbers[NUMBERS][17];
    rng_t r;
    sink_start(r, f, seed);
    for (auto &n : numbers)
        make_card(r, n);
    long long lines = 0;
    text_t t;
    while (sink.total < bytes) {
        // One run: its options, then stretches of lines of one file each.
        int opts = below(r, 100);
        int offset = opts >= 55, epoch = opts >= 85, track = opts >= 85;
        for (int stretch = 0; stretch < 500 && sink.total < bytes; stretch++) {
            int file = below(r, FILES), dir = file % (TOPS * MIDS * LEAVES);
            int k = 1 + below(r, 20) + (below(r, 10) == 0 ? below(r, 200) : 0);
            for (int i = 0; i < k; i++, lines++) {
                const char *d = numbers[below(r, NUMBERS)];
                int len = (int)strlen(d);
                t.n = 0;
                add(t, "/srv/%s/app%02d/b%02d/f%06d.csv", tops[dir / (MIDS * LEAVES)], dir / LEAVES % MIDS,
                    dir % LEAVES, file);
                add(t, "\t%s\t%s", card_type(d, len), d);
                if (offset)
                    add(t, "\t%d", below(r, 1 << 30));
                if (epoch)
                    add(t, "\t%d\t%d\t%d", 1700000000 + file, 1760000000 + below(r, 1 << 20), 1700000000 + file);
                if (track && below(r, 20) == 0)
                    add(t, below(r, 2) ? "\tTRACK_1" : "\tTRACK_2");
                add(t, "\n");
                sink_put(sink, t.b, (size_t)t.n);
            }
        }
    }
    return sink_end(lines);
}
