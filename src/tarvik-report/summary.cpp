/*
 * Turns the tally into the plain text that main prints on standard output, and counts the hosts
 * whose logs are missing or whose runs did not finish. summary_text appends each section in turn
 * to one string, from the totals down to the top files, and small helpers keep the columns
 * aligned. It reads the global tally and changes nothing there, so main calls it only after the
 * last log is read and tally_finish has run.
 */
#include "tarvik-report/summary.h"

#include <stdio.h>

#include "tarvik-report/text.h"

int hosts_failed()
{
    int n = 0;
    // A host counts once however many of its logs failed: missing at 3 still adds 1. read_log
    // raises missing for a log it cannot open and also for one that breaks off in a read error.
    for (const host_t &h : tally.hosts)
        n += h.missing > 0;
    return n;
}

int hosts_incomplete()
{
    int n = 0;
    // A start without its end marks a run that was cut off: 3 starts against 2 ends count the
    // host, once.
    for (const host_t &h : tally.hosts)
        n += h.stops > 0 || h.starts > h.ends;
    return n;
}

// With none of the three, an error count of 0 proves nothing, so the host table prints a dash
// instead.
bool host_coverage_known(const host_t &h) { return h.summaries || h.errors || h.stops; }

// v right-aligned in width columns, with commas.
static void add_count(std::string &out, unsigned long long v, int width)
{
    std::string s = with_commas(v);
    // The commas count toward the width: 1,234 in 11 columns gets 6 spaces. A wider number is not
    // cut but pushes its row to the right.
    for (int i = (int)s.size(); i < width; i++)
        out += ' ';
    out += s;
}

static void add_dash(std::string &out, int width)
{
    // width must be at least 1, as 0 would wrap round to a huge length.
    out.append((size_t)width - 1, ' ');
    out += '-';
}

// Text shown padded to width columns.
static void add_padded(std::string &out, const std::string &shown, size_t width)
{
    out += shown;
    for (size_t w = shown_width(shown); w < width; w++)
        out += ' ';
}

static void add_total(std::string &out, const char *name, unsigned long long v, const char *note = "")
{
    out += name;
    // The longest name, "Hosts failed (no log)", has 21 characters, so at least two spaces precede
    // the number.
    for (size_t i = std::string(name).size(); i < 23; i++)
        out += ' ';
    out += with_commas(v);
    out += note;
    out += '\n';
}

// "(20 of 1,234 shown; ...)" after a list that does not hold them all.
static void add_not_shown(std::string &out, size_t shown, size_t all, const char *csv)
{
    if (shown >= all)
        return;
    out += "  (" + with_commas(shown) + " of " + with_commas(all) + " shown; ";
    if (csv) {
        out += "every file is in ";
        show(out, csv, SHOW_TERMINAL);
    } else {
        out += "--csv FILE lists every file";
    }
    out += ")\n";
}

// The table headings below are typed out to fit this width, so a change here needs them changed
// too.
enum { W = 11 };

std::string summary_text(const char *csv)
{
    const tally_t &t = tally;
    std::string out;
    add_total(out, "Numbers found", t.numbers);
    add_total(out, "Distinct numbers", t.distinct_count,
              t.distinct_masked ? " (masked numbers in the logs: told apart by their first six and last four digits)"
                                : "");
    add_total(out, "Files", t.files.size());
    add_total(out, "Hosts", t.hosts.size());
    add_total(out, "Hosts failed (no log)", (unsigned long long)hosts_failed());
    add_total(out, "Hosts incomplete", (unsigned long long)hosts_incomplete());

    out += "\nBy card type\n";
    for (uint32_t i : types_by_numbers()) {
        add_count(out, t.types[i].numbers, W);
        out += "  ";
        show(out, t.types[i].name, SHOW_TERMINAL);
        out += '\n';
    }

    // Host names padded to the widest, so that a status stands apart.
    std::vector<uint32_t> hosts = hosts_by_numbers();
    // Indexed by the host's place in the tally, not by its rank in the table.
    std::vector<std::string> names(t.hosts.size());
    size_t width = 4;
    for (uint32_t i : hosts) {
        show(names[i], t.hosts[i].name, SHOW_TERMINAL);
        width = std::max(width, shown_width(names[i]));
    }
    out += "\nBy host\n    numbers       files    searched      errors  host\n";
    for (uint32_t i : hosts) {
        const host_t &h = t.hosts[i];
        char status[256];
        add_count(out, h.numbers, W);
        out += ' ';
        add_count(out, h.files, W);
        out += ' ';
        // A dash keeps an unknown count apart from a run that searched 0 files.
        if (h.summaries)
            add_count(out, h.searched, W);
        else
            add_dash(out, W);
        out += ' ';
        if (host_coverage_known(h))
            add_count(out, h.errors, W);
        else
            add_dash(out, W);
        out += "  ";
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
    // Indexed by track_mark, so the order must follow that enum; the loop sets the order of the
    // rows.
    static const char *const marks[] = {"none", "TRACK_1", "TRACK_2"};
    for (int m : {MARK_TRACK_1, MARK_TRACK_2, MARK_NONE}) {
        add_count(out, t.marks[m], W);
        out += "  ";
        out += marks[m];
        out += '\n';
    }

    out += "\nDirectories with the most numbers\n      in it   and below  host:directory\n";
    std::vector<uint32_t> dirs = top_dirs(SUMMARY_TOP);
    for (uint32_t i : dirs) {
        const dir_t &d = t.dirs[i];
        add_count(out, d.own, W);
        out += ' ';
        add_count(out, d.below, W);
        out += "  ";
        show_dir(out, i, SHOW_TERMINAL, ":");
        out += '\n';
    }
    add_not_shown(out, dirs.size(), dirs_with_numbers(), csv);

    out += "\nFiles with the most numbers\n    numbers  host:file\n";
    std::vector<uint32_t> files = top_files(SUMMARY_TOP);
    for (uint32_t i : files) {
        add_count(out, t.files[i].numbers, W);
        out += "  ";
        show_file(out, i, SHOW_TERMINAL, ":");
        out += '\n';
    }
    add_not_shown(out, files.size(), t.files.size(), csv);
    return out;
}
