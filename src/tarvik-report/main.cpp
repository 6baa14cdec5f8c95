// tarvik-report [-o REPORT.html] [--csv FILE] [HOST=]LOG...: what tarvik's
// logs from one or many hosts add up to, with every card number masked.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "base/run_state.h"
#include "tarvik-report/csv.h"
#include "tarvik-report/html.h"
#include "tarvik-report/line.h"
#include "tarvik-report/summary.h"
#include "tarvik-report/tally.h"
#include "tarvik-report/text.h"

// Lines of one log reported as unreadable one by one; past them, a count.
enum { UNREAD_SHOWN = 10 };

static const char usage_text[] = "usage: tarvik-report [-o REPORT.html] [--csv FILE] [HOST=]LOG...\n";

static const char help_text[] =
    "Sums up the logs of tarvik, from one host or many, every card number masked.\n"
    "\n"
    "  -o REPORT.html  also write the report as one HTML page\n"
    "  --csv FILE      also write every host and every file with numbers as CSV\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "A log is a file that tarvik wrote with -o, or a copy of its standard output\n"
    "or standard error; HOST=LOG names the host it came from, else the log's file\n"
    "name does. See tarvik-report(1).\n";

static std::string shown(const char *s)
{
    std::string out;
    show(out, s, strlen(s), SHOW_TERMINAL);
    return out;
}

struct log_read_t {
    const char *name;
    uint32_t host;
    unsigned long long line, unread;
};

static void unreadable(log_read_t &log, unsigned long long line, const char *why)
{
    if (++log.unread <= UNREAD_SHOWN)
        fprintf(stderr, "tarvik-report: %s:%llu: %s\n", shown(log.name).c_str(), line, why);
}

static void one_line(log_read_t &log, const char *p, size_t n)
{
    log_line_t l;
    const char *why = parse_line(p, n, l);
    if (!why && tally_line(log.host, l) != 0)
        why = "a control byte in the path";
    if (why)
        unreadable(log, log.line, why);
}

// Reads one log into the tally. Returns 0 when every line was a result
// line, 1 otherwise or when the log could not be read to its end.
static int read_log(uint32_t host, const char *name)
{
    static char buf[(1 << 20) + LINE_MAX_TEXT + 1];
    host_t &h = tally.hosts[host];
    h.logs++;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "tarvik-report: %s: %s\n", shown(name).c_str(), strerror(errno));
        h.missing++;
        return 1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    tally.last_file = -1;
    log_read_t log = {name, host, 0, 0};
    size_t have = 0;
    int skipping = 0, failed = 0;
    for (;;) {
        ssize_t r = read(fd, buf + have, sizeof buf - have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            fprintf(stderr, "tarvik-report: %s: %s\n", shown(name).c_str(), strerror(errno));
            failed = 1;
            break;
        }
        if (r == 0)
            break;
        char *p = buf, *end = buf + have + r;
        for (char *nl; (nl = (char *)memchr(p, '\n', (size_t)(end - p))); p = nl + 1) {
            log.line++;
            if (skipping)
                skipping = 0;
            else
                one_line(log, p, (size_t)(nl - p));
        }
        have = (size_t)(end - p);
        if (have > LINE_MAX_TEXT) {
            // No result line is this long: say so once and pass over the rest.
            if (!skipping)
                unreadable(log, log.line + 1, "longer than a result line");
            skipping = 1;
            have = 0;
        }
        memmove(buf, p, have);
    }
    close(fd);
    if (have > 0 && !failed && !skipping)
        unreadable(log, log.line + 1, "no newline at its end");
    if (log.unread > UNREAD_SHOWN)
        fprintf(stderr, "tarvik-report: %s: %llu lines in all could not be read\n", shown(name).c_str(), log.unread);
    h.unread += log.unread;
    h.missing += failed;
    return failed || log.unread ? 1 : 0;
}

// The nonce that lets the page's own style and script run, and nothing else.
// Spelled in the letters a to p, four bits each: in hex, one page in about
// thirty would hold a run of 13 digits, which the page promises never to.
static int make_nonce(char *out, size_t cap)
{
    unsigned char r[16];
    if (cap < 2 * sizeof r + 1 || getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
        return -1;
    for (size_t i = 0; i < sizeof r; i++) {
        out[2 * i] = (char)('a' + (r[i] >> 4));
        out[2 * i + 1] = (char)('a' + (r[i] & 15));
    }
    out[2 * sizeof r] = '\0';
    return 0;
}

static int write_all(int fd, const std::string &s)
{
    for (size_t done = 0; done < s.size();) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return -1;
        done += (size_t)w;
    }
    return 0;
}

static int put_fd(void *arg, const std::string &s) { return write_all(*(int *)arg, s); }

// What the report writes goes to a new file beside path, made with mode
// 0600 by mkstemp and set to exactly that, which then takes path's name: no
// one else can read it at any moment, a link planted at the name is
// replaced, not followed, and an earlier file stays whole until the new one
// is complete. text passes the content to put piece by piece.
static int write_private(const char *path, int (*text)(int (*)(void *, const std::string &), void *))
{
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "tarvik-report: %s: %s\n", shown(path).c_str(), strerror(errno));
        return -1;
    }
    int ok = fchmod(fd, 0600) == 0 && text(put_fd, &fd) == 0 && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), path) != 0) {
        ok = 0;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        fprintf(stderr, "tarvik-report: %s: %s\n", shown(path).c_str(), strerror(err));
        return -1;
    }
    return 0;
}

static const char *csv_path;
static std::string page;

static int page_text(int (*put)(void *, const std::string &), void *arg) { return put(arg, page); }

static int write_report(const char *path)
{
    char nonce[40], made[64];
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm) || !strftime(made, sizeof made, "%Y-%m-%d %H:%M %Z", &tm))
        snprintf(made, sizeof made, "%s", "now");
    if (make_nonce(nonce, sizeof nonce) != 0) {
        fprintf(stderr, "tarvik-report: no random bytes for the report: %s\n", strerror(errno));
        return -1;
    }
    page = html_page(nonce, made, csv_path);
    return write_private(path, page_text);
}

// A log without a tag is named by its file's name: where it lay on the
// controller says nothing of the host.
static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

int main(int argc, char **argv)
{
    enum { OPT_CSV = 256, OPT_HELP, OPT_VERSION };
    static const struct option long_options[] = {{"csv", required_argument, nullptr, OPT_CSV},
                                                 {"help", no_argument, nullptr, OPT_HELP},
                                                 {"version", no_argument, nullptr, OPT_VERSION},
                                                 {nullptr, 0, nullptr, 0}};
    const char *report = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, "+o:", long_options, nullptr)) != -1) {
        if (c == 'o') {
            report = optarg;
        } else if (c == OPT_CSV) {
            csv_path = optarg;
        } else if (c == OPT_HELP || c == OPT_VERSION) {
            if (c == OPT_HELP)
                printf("%s\n%s", usage_text, help_text);
            else
                printf("tarvik-report %s\n", TARVIK_VERSION);
            if (fflush(stdout) != 0 || ferror(stdout)) {
                fprintf(stderr, "tarvik-report: standard output: %s\n", strerror(errno));
                return 2;
            }
            return 0;
        } else {
            fputs(usage_text, stderr);
            return 2;
        }
    }
    if (optind == argc) {
        fputs(usage_text, stderr);
        return 2;
    }

    // HOST=LOG tags a log; without a tag, or when what stands before the
    // first '=' holds a '/', the log's file name is its host's.
    tally_start();
    tally.keep_locations = csv_path != nullptr;
    int status = 0;
    for (int i = optind; i < argc; i++) {
        const char *arg = argv[i], *eq = strchr(arg, '=');
        const char *log = arg, *host = base_name(arg);
        size_t host_len = strlen(host);
        if (eq && eq > arg && !memchr(arg, '/', (size_t)(eq - arg))) {
            host = arg;
            host_len = (size_t)(eq - arg);
            log = eq + 1;
        }
        status |= read_log(tally_host(host, host_len), log);
    }
    tally_finish();

    std::string text = summary_text(csv_path);
    fwrite(text.data(), 1, text.size(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "tarvik-report: standard output: %s\n", strerror(errno));
        return 2;
    }
    if (report && write_report(report) != 0)
        return 2;
    if (csv_path && write_private(csv_path, csv_text) != 0)
        return 2;
    return status;
}
