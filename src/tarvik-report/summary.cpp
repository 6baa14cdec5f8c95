#include "tarvik-report/summary.h"

#include <stdio.h>

#include "tarvik-report/text.h"

const char *host_status(const host_t &h, char *buf, size_t cap)
{
    int n = 0;
    if (h.missing == h.logs)
        n = snprintf(buf, cap, "%s", "no log: failed or unreachable");
    else if (h.missing)
        n = snprintf(buf, cap, "%d of %d logs missing: failed or unreachable", h.missing, h.logs);
    else
        n = snprintf(buf, cap, "%s", "");
    if (h.unread && n >= 0 && (size_t)n < cap)
        snprintf(buf + n, cap - (size_t)n, "%s%llu lines not read", n ? ", " : "", (unsigned long long)h.unread);
    return buf;
}

static void add(std::string &out, const char *fmt, unsigned long long a, unsigned long long b, int width)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, width, a, width, b);
    out += buf;
}

// Text shown padded to width columns.
static void add_padded(std::string &out, const std::string &shown, size_t width)
{
    out += shown;
    for (size_t w = shown_width(shown); w < width; w++)
        out += ' ';
}

std::string summary_text()
{
    const tally_t &t = tally;
    std::string out;
    char line[160];
    int failed = 0;
    for (const host_t &h : t.hosts)
        failed += h.missing > 0;

    snprintf(line, sizeof line,
             "Numbers found          %llu\nDistinct numbers       %llu\nFiles                  %llu\n"
             "Hosts                  %llu\nHosts failed (no log)  %d\n",
             (unsigned long long)t.numbers, (unsigned long long)t.distinct_count,
             (unsigned long long)t.files.size(), (unsigned long long)t.hosts.size(), failed);
    out += line;

    out += "\nBy card type\n";
    for (uint32_t i : types_by_numbers()) {
        snprintf(line, sizeof line, "%9llu  ", (unsigned long long)t.types[i].numbers);
        out += line;
        show(out, t.types[i].name, SHOW_TERMINAL);
        out += '\n';
    }

    // Host names padded to the widest, so that a status stands apart.
    std::vector<uint32_t> hosts = hosts_by_numbers();
    std::vector<std::string> names(t.hosts.size());
    size_t width = 4;
    for (uint32_t i : hosts) {
        show(names[i], t.hosts[i].name, SHOW_TERMINAL);
        width = std::max(width, shown_width(names[i]));
    }
    out += "\nBy host\n  numbers      files  host\n";
    for (uint32_t i : hosts) {
        const host_t &h = t.hosts[i];
        char status[96];
        add(out, "%*llu  %*llu  ", h.numbers, h.files, 9);
        host_status(h, status, sizeof status);
        if (*status) {
            add_padded(out, names[i], width);
            out += "  (";
            out += status;
            out += ')';
        } else {
            out += names[i];
        }
        out += '\n';
    }

    out += "\nBy track mark\n";
    static const char *const marks[] = {"none", "TRACK_1", "TRACK_2"};
    for (int m : {MARK_TRACK_1, MARK_TRACK_2, MARK_NONE}) {
        snprintf(line, sizeof line, "%9llu  %s\n", (unsigned long long)t.marks[m], marks[m]);
        out += line;
    }

    out += "\nDirectories with the most numbers\n    in it  and below  host:directory\n";
    for (uint32_t i : top_dirs(SUMMARY_TOP)) {
        const dir_t &d = t.dirs[i];
        add(out, "%*llu  %*llu  ", d.own, d.below, 9);
        show(out, t.hosts[d.host].name, SHOW_TERMINAL);
        out += ':';
        show(out, t.text.data() + d.text, d.len, SHOW_TERMINAL);
        out += '\n';
    }

    out += "\nFiles with the most numbers\n  numbers  host:file\n";
    for (uint32_t i : top_files(SUMMARY_TOP)) {
        const file_t &f = t.files[i];
        snprintf(line, sizeof line, "%9llu  ", (unsigned long long)f.numbers);
        out += line;
        show(out, t.hosts[f.host].name, SHOW_TERMINAL);
        out += ':';
        show(out, t.text.data() + f.text, f.len, SHOW_TERMINAL);
        out += '\n';
    }
    return out;
}
