/*
 * Writes the tally as one table of nine columns: first a row for each host, in order of name, then
 * a row for each location with its count. Both kinds of row share one header, so each leaves the
 * columns of the other empty. Rows gather in one string, which goes to put when a location row
 * brings it to CHUNK bytes or more; what is left goes out at the end.
 */
#include "tarvik-report/csv.h"

#include <algorithm>

#include "tarvik-report/summary.h"
#include "tarvik-report/tally.h"
#include "tarvik-report/text.h"

// A cell of text: quoted when it holds a comma, a quote or spaces at its
// ends, and with a ' before it when a spreadsheet would take it for a
// formula. s is already shown: no control byte, no newline.
static void cell(std::string &out, const std::string &s)
{
    bool formula = !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@');
    // The added ' goes inside the quotes, so =A1 comes out as "'=A1".
    bool quote = formula || s.find_first_of(",\"") != std::string::npos ||
                 (!s.empty() && (s[0] == ' ' || s.back() == ' '));
    if (!quote) {
        out += s;
        return;
    }
    out += '"';
    if (formula)
        out += '\'';
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

static std::string shown(const std::string &s)
{
    std::string out;
    show(out, s, SHOW_TERMINAL);
    return out;
}

enum { CHUNK = 1 << 16 };

int csv_text(int (*put)(void *, const std::string &), void *arg)
{
    const tally_t &t = tally;
    std::string out = "record,host,path,type,number,count,files_searched,error_lines,status\n";
    std::vector<uint32_t> hosts(t.hosts.size());
    for (size_t i = 0; i < hosts.size(); i++)
        hosts[i] = (uint32_t)i;
    std::sort(hosts.begin(), hosts.end(), [&](uint32_t a, uint32_t b) { return t.hosts[a].name < t.hosts[b].name; });
    for (uint32_t i : hosts) {
        const host_t &h = t.hosts[i];
        char status[256];
        out += "host,";
        cell(out, shown(h.name));
        // Path, type and number stay empty, which puts the count in the sixth column.
        out += ",,,," + count_text(h.numbers, false) + ",";
        // Without a summary the number of files searched is not known: the column stays empty
        // rather than 0.
        if (h.summaries)
            out += count_text(h.searched, false);
        out += ',';
        if (host_coverage_known(h))
            out += count_text(h.errors, false);
        out += ',';
        host_status(h, status, sizeof status);
        cell(out, *status ? status : "scanned");
        out += '\n';
    }
    for (const auto &loc : sorted_locations()) {
        const location_t &l = loc.first;
        std::string path;
        show_file(path, l.file, SHOW_TERMINAL);
        out += "location,";
        cell(out, shown(t.hosts[t.dirs[t.files[l.file].dir].host].name));
        out += ',';
        cell(out, path);
        out += ',';
        cell(out, shown(t.types[l.type].name));
        out += ',';
        if (l.masked) {
            char number[NUMBER_MAX_DIGITS + 1];
            masked_text(l.masked, number, sizeof number);
            out += number;
        }
        out += ',' + count_text(loc.second, false) + ",,,\n";
        if (out.size() >= CHUNK) {
            int r = put(arg, out);
            if (r)
                return r;
            out.clear();
        }
    }
    // out is empty here when the last row has just filled a piece, so put must accept an empty
    // string.
    return put(arg, out);
}
