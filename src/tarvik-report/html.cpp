/*
 * Builds the whole report as one HTML page in a string, from the global tally: totals, two bar
 * charts side by side, the hosts as chart and table, an icicle of directories, and tables of the
 * top directories and files. Text from the logs goes through show(), which escapes it for HTML;
 * addf() adds markup and numbers and escapes nothing. Charts are inline SVG with positions worked
 * out here from estimated character widths. The icicle first sorts its tree, then draws it from
 * the top down, since leaving out narrow cells depends on that order. Style and script are
 * embedded and carry the caller's nonce.
 */
#include "tarvik-report/html.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tarvik-report/summary.h"
#include "tarvik-report/tally.h"
#include "tarvik-report/text.h"

// Bars drawn by the host chart; every host stays in the table.
enum { HOST_BARS = 30 };

// The sort arrows hang on aria-sort, which the tables set for their first order and the script
// moves on each click. The doubled backslash leaves one for CSS, which reads the digits after it
// as a character code.
static const char style[] =
    "body{font:14px/1.45 system-ui,sans-serif;color:#1d2530;background:#fff;max-width:1120px;"
    "margin:1.5em auto;padding:0 1em}\n"
    "h1{font-size:1.6em;margin:0 0 .2em}h2{font-size:1.15em;margin:1.8em 0 .6em;padding-bottom:.2em;"
    "border-bottom:1px solid #d5dae0}\n"
    ".note{color:#5a6470;margin:.2em 0}\n"
    ".totals{display:flex;flex-wrap:wrap;gap:.8em;margin:1.2em 0;padding:0}\n"
    ".totals div{border:1px solid #d5dae0;border-radius:6px;padding:.5em 1em;min-width:8.5em}\n"
    ".totals dt{color:#5a6470;font-size:.85em}.totals dd{margin:0;font-size:1.7em;font-weight:600}\n"
    ".bad{color:#b3261e}\n"
    ".cols{display:flex;flex-wrap:wrap;gap:0 3em}.cols section{flex:1 1 500px}\n"
    "svg{display:block;max-width:100%;height:auto}svg text{font:12px system-ui,sans-serif;fill:#1d2530}\n"
    "svg .v{fill:#5a6470}svg .bad{fill:#b3261e}\n"
    "table{border-collapse:collapse;width:100%}th,td{padding:.2em .6em;border-bottom:1px solid #e6e9ed;"
    "text-align:left;vertical-align:top}\n"
    "th{background:#f3f5f7;cursor:pointer;user-select:none;white-space:nowrap}"
    "th[aria-sort=ascending]::after{content:\" \\25B2\"}th[aria-sort=descending]::after{content:\" \\25BC\"}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    ".p{font-family:ui-monospace,monospace;font-size:.92em;word-break:break-all}\n";

// Clicking a column's head sorts its table by it: numbers most first, text
// in order; a second click turns the order round.
static const char script[] =
    "document.querySelectorAll('table.sort').forEach(function (table) {\n"
    "  var heads = table.querySelectorAll('th');\n"
    "  heads.forEach(function (th, col) {\n"
    "    th.tabIndex = 0;\n"
    "    function sort() {\n"
    "      var num = th.classList.contains('n');\n"
    "      var now = th.getAttribute('aria-sort');\n"
    "      var up = now ? now === 'descending' : !num;\n"
    "      var body = table.tBodies[0];\n"
    "      var rows = Array.prototype.slice.call(body.rows);\n"
    "      function value(cell) {\n"
    "        var v = Number(cell.textContent.replace(/,/g, ''));\n"
    "        return isNaN(v) ? -1 : v;\n"
    "      }\n"
    "      rows.sort(function (a, b) {\n"
    "        var x = a.cells[col].textContent, y = b.cells[col].textContent;\n"
    "        var c = num ? value(a.cells[col]) - value(b.cells[col]) : (x < y ? -1 : x > y ? 1 : 0);\n"
    "        return up ? c : -c;\n"
    "      });\n"
    "      rows.forEach(function (r) { body.appendChild(r); });\n"
    "      heads.forEach(function (h) { h.removeAttribute('aria-sort'); });\n"
    "      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');\n"
    "    }\n"
    "    th.addEventListener('click', sort);\n"
    "    th.addEventListener('keydown', function (e) {\n"
    "      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sort(); }\n"
    "    });\n"
    "  });\n"
    "});\n";

static void add_number(std::string &out, unsigned long long v) { out += with_commas(v); }

// Formats into 256 bytes and silently cuts what is longer, and escapes nothing. Use it for markup,
// numbers and short fixed words; names and paths of any length go through html() or label().
__attribute__((format(printf, 2, 3))) static void addf(std::string &out, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
}

static void html(std::string &out, const char *s, size_t n) { show(out, s, n, SHOW_HTML); }
static void html(std::string &out, const std::string &s) { show(out, s, SHOW_HTML); }

// A text as show() made it, for a label of at most max characters: the
// cut comes after the mask, so that it can neither undo a mask nor split a
// character or an escape into something else; then an ellipsis, then
// escaped for HTML.
static void label_shown(std::string &out, std::string shown, size_t max)
{
    if (shown_width(shown) > max) {
        // One character of max is kept for the ellipsis: with max 5, abcdefg becomes abcd and the
        // ellipsis.
        size_t keep = max > 1 ? max - 1 : 0, chars = 0, i = 0;
        for (; i < shown.size(); i++) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the first byte of
            // each is counted and the cut falls between characters.
            if (((unsigned char)shown[i] & 0xc0) != 0x80 && chars++ == keep)
                break;
        }
        shown.resize(i);
        shown += "\xe2\x80\xa6";
    }
    html(out, shown);
}

static void label(std::string &out, const std::string &s, size_t max)
{
    std::string shown;
    show(shown, s, SHOW_TERMINAL);
    label_shown(out, shown, max);
}

// --- bar charts ------------------------------------------------------------------

struct bar_t {
    // The name as the tally holds it: bars() passes it through show() both to measure and to draw
    // it.
    std::string name;
    unsigned long long value;
    std::string note;  // shown in red after the bar
};

// A row of each: its name, a bar as long as its share of the largest value,
// and the value; width is the chart's in pixels. With whole_names the chart
// grows to show every name whole.
static void bars(std::string &out, const char *title, const std::vector<bar_t> &rows, int width, bool whole_names)
{
    // Room for the longest name, up to two fifths of the width, and for a note.
    size_t longest = 4;
    int notes = 0;
    // Starts at 1 rather than 0, so that the division below holds when there are no rows or all
    // values are 0.
    unsigned long long most = 1;
    for (const bar_t &b : rows) {
        // Measured as it will be drawn, since show() may change the length of a name.
        std::string shown;
        show(shown, b.name, SHOW_TERMINAL);
        longest = std::max(longest, shown_width(shown));
        notes |= !b.note.empty();
        most = std::max(most, b.value);
    }
    // A character is reckoned at 8 pixels, with 16 to spare. In a chart 760 wide the names get at
    // most 304, so one of 40 characters, which needs 336, is cut to (304 - 16) / 8 = 36.
    const int row = 24, need = 16 + 8 * (int)longest;
    const int left = whole_names ? need : std::min(width * 2 / 5, need);
    // At least 200 pixels stay to the right of the names: with a longest name of 50 characters,
    // left is 416 and a chart of 520 grows to 616.
    if (whole_names)
        width = std::max(width, left + 200);
    // 70 pixels are kept for the value after the longest bar, and 110 more when a row has a note.
    const int room = width - left - 70 - (notes ? 110 : 0);
    int height = row * (int)rows.size() + 4;
    addf(out, "<svg class=\"bars\" role=\"img\" aria-label=\"%s\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
         title, width, height, width, height);
    int y = 0;
    for (const bar_t &b : rows) {
        int w = (int)((double)room * (double)b.value / (double)most + 0.5);
        // A small value would round to no bar at all: 1 of 1000 in a room of 386 gives 0. It gets
        // one pixel, so that only a value of 0 has no bar.
        if (b.value && w < 1)
            w = 1;
        addf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">", left - 8, y + 17);
        label(out, b.name, (size_t)(left - 16) / 8);
        addf(out, "</text><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" fill=\"#3b6ea5\"><title>", left, y + 5,
             w);
        // The tooltip holds the name uncut, as the label beside the bar may be shortened.
        html(out, b.name);
        out += ": numbers ";
        add_number(out, b.value);
        addf(out, "</title></rect><text class=\"v\" x=\"%d\" y=\"%d\">", left + w + 6, y + 17);
        add_number(out, b.value);
        if (!b.note.empty()) {
            out += "</text><text class=\"bad\" x=\"";
            // The note starts 12 pixels after the value, whose width is taken as 8 pixels for each
            // digit and comma.
            addf(out, "%d\" y=\"%d\">", left + w + 18 + 8 * (int)with_commas(b.value).size(), y + 17);
            html(out, b.note);
        }
        out += "</text>\n";
        y += row;
    }
    out += "</svg>\n";
}

// --- the icicle of directories ------------------------------------------------------

enum { ICICLE_WIDTH = 1080, ICICLE_ROW = 26, ICICLE_DEPTH = 8 };

// The tree in the form the drawing needs, and the drawing so far. icicle_tree() must fill first,
// kids and tops before a directory is drawn.
struct icicle_t {
    std::vector<uint32_t> first, kids;  // children of directory i: kids[first[i]..first[i+1])
    std::vector<std::vector<uint32_t>> tops;  // each host's directories with none above
    std::string out;
    // Has no initial value of its own: icicle() sets it to 0 before the first cell, and
    // icicle_cell() raises it.
    int rows;  // rows drawn
};

// Children and tops, most numbers first.
static void icicle_tree(icicle_t &ic)
{
    const std::deque<dir_t> &dirs = tally.dirs;
    // One entry more than there are directories, so that the last one has an end too. Children are
    // first counted one place further on, at parent + 1, and the sums below turn the counts into
    // starts.
    ic.first.assign(dirs.size() + 1, 0);
    ic.tops.assign(tally.hosts.size(), std::vector<uint32_t>());
    for (size_t i = 0; i < dirs.size(); i++) {
        if (dirs[i].parent >= 0)
            ic.first[(size_t)dirs[i].parent + 1]++;
        else
            ic.tops[dirs[i].host].push_back((uint32_t)i);
    }
    // With directories 1 and 2 in 0, and 3 in 1, the counts 0 2 1 0 0 become 0 2 3 3 3: the
    // children of 0 are kids[0..2) and those of 1 are kids[2..3).
    for (size_t i = 1; i <= dirs.size(); i++)
        ic.first[i] += ic.first[i - 1];
    ic.kids.assign(ic.first[dirs.size()], 0);
    // The next free place for each parent's children. It is a copy, because first must keep the
    // starts.
    std::vector<uint32_t> at(ic.first.begin(), ic.first.end() - 1);
    for (size_t i = 0; i < dirs.size(); i++)
        if (dirs[i].parent >= 0)
            ic.kids[at[(size_t)dirs[i].parent]++] = (uint32_t)i;
    // Equal counts fall back on the index, so the same tally gives the same order each time.
    // icicle_children() relies on the largest coming first.
    auto most = [&](uint32_t a, uint32_t b) { return dirs[a].below > dirs[b].below || (dirs[a].below == dirs[b].below && a < b); };
    for (size_t i = 0; i < dirs.size(); i++)
        std::sort(ic.kids.begin() + ic.first[i], ic.kids.begin() + ic.first[i + 1], most);
    for (std::vector<uint32_t> &t : ic.tops)
        std::sort(t.begin(), t.end(), most);
}

// A cell: name is what show() made of its name, tip the escaped text that
// pointing at it shows.
static void icicle_cell(icicle_t &ic, double x, double w, int depth, int hue, const std::string &name,
                        const std::string &tip)
{
    // Each row is 5% lighter than the one above, from 58% at depth 0 up to 88%, reached at depth
    // 6.
    int light = std::min(88, 58 + depth * 5);
    ic.rows = std::max(ic.rows, depth + 1);
    addf(ic.out, "<g><rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"hsl(%d,45%%,%d%%)\" stroke=\"#fff\">",
         x, depth * ICICLE_ROW, w, ICICLE_ROW, hue, light);
    ic.out += "<title>";
    ic.out += tip;
    ic.out += "</title></rect>";
    // A narrower cell has no name, only its tooltip. At 28 pixels there is room for (28 - 8) / 7 =
    // 2 characters, the second an ellipsis if the name is longer.
    if (w >= 28) {
        addf(ic.out, "<text x=\"%.1f\" y=\"%d\">", x + 4, depth * ICICLE_ROW + 17);
        label_shown(ic.out, name, (size_t)((w - 8) / 7));
        ic.out += "</text>";
    }
    ic.out += "</g>\n";
}

// Declared ahead because it and icicle_dir() call each other, one row deeper each time.
static void icicle_children(icicle_t &ic, const uint32_t *kids, size_t n, double x, double w,
                            unsigned long long value, int depth, int hue, size_t prefix);

// A directory and what is below it, drawn at [x, x + w) of its row. A chain
// of directories that hold nothing themselves and one directory each is
// drawn as one cell; prefix characters of the name are the cell above's.
static void icicle_dir(icicle_t &ic, uint32_t id, double x, double w, int depth, int hue, size_t prefix)
{
    const std::deque<dir_t> &dirs = tally.dirs;
    // Goes down the chain to the first directory that holds numbers or does not have exactly one
    // child. The cell then stands for that one, but its name still starts at prefix and so shows
    // the whole chain.
    while (dirs[id].own == 0 && ic.first[id + 1] - ic.first[id] == 1)
        id = ic.kids[ic.first[id]];
    const dir_t &d = dirs[id];
    std::string path = dir_path(id), tip, name;
    show_dir(tip, id, SHOW_HTML, ":");
    tip += ": numbers " + with_commas(d.below) + ", in it " + with_commas(d.own);
    // Keeps the start within the path, should the prefix be longer than it.
    size_t skip = std::min(prefix, path.size());
    show_part(name, path.data(), path.size(), skip, path.size(), SHOW_TERMINAL,
              d.continued ? END_CONTINUED : END_WHOLE);
    icicle_cell(ic, x, w, depth, hue, name, tip);
    // The length of this path and the slash after it, which the names below leave out: under /var
    // it is 5, and /var/log shows as log. The root already ends in its slash, so there it is 1; 2
    // would swallow a letter.
    size_t below = path.size() == 1 && path[0] == '/' ? 1 : path.size() + 1;
    icicle_children(ic, ic.kids.data() + ic.first[id], ic.first[id + 1] - ic.first[id], x, w, d.below, depth + 1,
                    hue, below);
}

static void icicle_children(icicle_t &ic, const uint32_t *kids, size_t n, double x, double w,
                            unsigned long long value, int depth, int hue, size_t prefix)
{
    // Rows 0 and 1 are the total and the hosts, so directories fill at most rows 2 to 7. The test
    // of value also keeps the division below from dividing by 0.
    if (depth >= ICICLE_DEPTH || value == 0)
        return;
    for (size_t i = 0; i < n; i++) {
        // Shares are of the parent's total, not of the children's sum: in a cell 100 wide with 10
        // numbers, children with 6 take 60, and the rest stays blank below the parent.
        double cw = w * (double)tally.dirs[kids[i]].below / (double)value;
        if (cw < 2)
            break;  // the rest are smaller still
        icicle_dir(ic, kids[i], x, cw, depth, hue, prefix);
        x += cw;
    }
}

static void icicle(std::string &out)
{
    icicle_t ic;
    ic.rows = 0;
    icicle_tree(ic);
    icicle_cell(ic, 0, ICICLE_WIDTH, 0, 210, "all hosts", "all hosts: numbers " + with_commas(tally.numbers));
    double x = 0;
    std::vector<uint32_t> hosts = hosts_by_numbers();
    // Without numbers there are no shares to divide by, and only the top cell is drawn.
    for (size_t k = 0; k < hosts.size() && tally.numbers; k++) {
        const host_t &h = tally.hosts[hosts[k]];
        double w = ICICLE_WIDTH * (double)h.numbers / (double)tally.numbers;
        if (w < 2)
            break;
        // Steps of 137 degrees keep neighbouring hosts apart in colour: 210, 347, then 484 - 360 =
        // 124. Directories take the hue of their host.
        int hue = (int)(210 + 137 * k) % 360;
        std::string name, tip;
        show(name, h.name, SHOW_TERMINAL);
        show(tip, h.name, SHOW_HTML);
        tip += ": numbers " + with_commas(h.numbers);
        icicle_cell(ic, x, w, 1, hue, name, tip);
        const std::vector<uint32_t> &tops = ic.tops[hosts[k]];
        // Prefix 0: nothing above these directories has shown part of their path, so they show it
        // from its start.
        icicle_children(ic, tops.data(), tops.size(), x, w, h.numbers, 2, hue, 0);
        x += w;
    }
    // The height is known only once the cells are drawn, which is why they gather in ic.out and
    // follow the svg tag.
    int height = ICICLE_ROW * ic.rows;
    addf(out, "<svg id=\"icicle\" role=\"img\" aria-label=\"Numbers by host and directory\" width=\"%d\" height=\"%d\" "
              "viewBox=\"0 0 %d %d\">\n",
         ICICLE_WIDTH, height, ICICLE_WIDTH, height);
    out += ic.out;
    out += "</svg>\n";
}

// --- tables ------------------------------------------------------------------------

static void cell_number(std::string &out, unsigned long long v)
{
    out += "<td class=\"n\">";
    add_number(out, v);
    out += "</td>";
}

static void cell_text(std::string &out, const char *cls, const char *s, size_t n)
{
    addf(out, "<td class=\"%s\">", cls);
    html(out, s, n);
    out += "</td>";
}

// Under a table that does not hold them all: how many are not shown, and
// where they all are.
static void shown_of(std::string &out, size_t shown, size_t all, const char *what, const char *csv)
{
    // No note when the table holds them all.
    if (shown >= all)
        return;
    out += "<p class=\"note\">The " + with_commas(shown) + " of " + with_commas(all) + " " + what +
           " with the most numbers; " + with_commas(all - shown) + " more are not shown. ";
    // csv is the name of a CSV file to point the reader to; when it is null, the note names the
    // command that makes one.
    if (csv) {
        out += "Every file is listed in ";
        html(out, csv, strlen(csv));
        out += ".</p>\n";
    } else {
        out += "<code>tarvik-report --csv FILE</code> lists every file.</p>\n";
    }
}

static void cell_status(std::string &out, const host_t &h)
{
    char status[256];
    host_status(h, status, sizeof status);
    // An empty status means there is nothing to report, so the cell says scanned and is not red.
    out += *status ? "<td class=\"bad\">" : "<td>";
    out += *status ? status : "scanned";
    out += "</td>";
}

std::string html_page(const char *nonce, const char *made, const char *csv)
{
    const tally_t &t = tally;
    std::string out;
    out.reserve(1 << 16);
    int failed = hosts_failed(), incomplete = hosts_incomplete();

    // The policy lets the browser load nothing and apply only the style and script elements that
    // carry this nonce, so all three places must use the same one. It goes in here twice and
    // addf() cuts at 255 bytes, which leaves room for 39 characters at most.
    addf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
              "style-src 'nonce-%s'; script-src 'nonce-%s'\">\n",
         nonce, nonce);
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>tarvik report</title>\n";
    addf(out, "<style nonce=\"%s\">\n", nonce);
    // Appended directly, as it is far longer than addf() can take.
    out += style;
    out += "</style>\n</head>\n<body>\n<h1>Card numbers found by tarvik</h1>\n";
    out += "<p class=\"note\">Made ";
    html(out, made, strlen(made));
    out += " by tarvik-report from the logs of ";
    add_number(out, t.hosts.size());
    out += t.hosts.size() == 1 ? " host" : " hosts";
    out += ". No number is shown whole: at most its first six and last four digits.</p>\n";
    if (t.distinct_masked)
        out += "<p class=\"note\">The logs hold masked numbers: distinct numbers are told apart by their first six "
               "and last four digits.</p>\n";

    out += "<dl class=\"totals\">\n";
    // The id lets each figure be found in the page; bad turns it red, for the two host counts when
    // they are above 0.
    struct {
        const char *id, *name;
        unsigned long long v;
        int bad;
    } totals[] = {{"numbers", "Numbers found", t.numbers, 0},
                  {"distinct", t.distinct_masked ? "Distinct masked numbers" : "Distinct numbers", t.distinct_count, 0},
                  {"files", "Files", t.files.size(), 0},
                  {"hosts", "Hosts", t.hosts.size(), 0},
                  {"failed", "Hosts failed (no log)", (unsigned long long)failed, failed > 0},
                  {"incomplete", "Hosts incomplete", (unsigned long long)incomplete, incomplete > 0}};
    for (const auto &x : totals)
        addf(out, "<div><dt>%s</dt><dd id=\"%s\"%s>%s</dd></div>\n", x.name, x.id, x.bad ? " class=\"bad\"" : "",
             with_commas(x.v).c_str());
    out += "</dl>\n";

    out += "<div class=\"cols\">\n<section>\n<h2>By card type</h2>\n";
    std::vector<bar_t> rows;
    for (uint32_t i : types_by_numbers())
        rows.push_back({t.types[i].name, t.types[i].numbers, ""});
    // Whole names here, so a long card type widens the chart instead of being cut.
    bars(out, "Numbers by card type", rows, 520, true);
    out += "</section>\n<section>\n<h2>By track mark</h2>\n";
    rows = {{"TRACK_1", t.marks[MARK_TRACK_1], ""},
            {"TRACK_2", t.marks[MARK_TRACK_2], ""},
            {"none", t.marks[MARK_NONE], ""}};
    bars(out, "Numbers by track mark", rows, 520, false);
    out += "</section>\n</div>\n";

    out += "<h2>By host</h2>\n";
    std::vector<uint32_t> hosts = hosts_by_numbers();
    rows.clear();
    for (uint32_t i : hosts) {
        const host_t &h = t.hosts[i];
        // The first that fits wins: all logs missing, then some, then a log that was stopped or
        // has more starts than ends.
        const char *note = h.missing == h.logs ? "no log"
                           : h.missing         ? "a log missing"
                           : h.stops || h.starts > h.ends ? "incomplete"
                                                         : "";
        // Hosts come with the most numbers first, so the chart keeps the top ones.
        if (rows.size() < HOST_BARS)
            rows.push_back({h.name, h.numbers, note});
    }
    bars(out, "Numbers by host", rows, 760, false);
    out += "<table class=\"sort\" id=\"host-table\">\n<thead><tr><th>Host</th><th class=\"n\" aria-sort=\"descending\">"
           "Numbers</th><th class=\"n\">Files</th><th class=\"n\">Files searched</th><th class=\"n\">Error lines</th>"
           "<th>Status</th></tr></thead>\n<tbody>\n";
    for (uint32_t i : hosts) {
        const host_t &h = t.hosts[i];
        out += "<tr>";
        cell_text(out, "p", h.name.data(), h.name.size());
        cell_number(out, h.numbers);
        cell_number(out, h.files);
        // A dash stands for not known, as against 0. The script's value() turns it into -1, so it
        // sorts below a true 0.
        if (h.summaries)
            cell_number(out, h.searched);
        else
            out += "<td class=\"n\">-</td>";
        if (host_coverage_known(h))
            cell_number(out, h.errors);
        else
            out += "<td class=\"n\">-</td>";
        cell_status(out, h);
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n";

    out += "<h2>Where the numbers are</h2>\n<p class=\"note\">Each host's share of the numbers, and below it each "
           "directory's, with what is below it; point at a cell for its path and counts.</p>\n";
    icicle(out);

    out += "<h2>Directories</h2>\n";
    std::vector<uint32_t> dirs = top_dirs(HTML_TOP);
    shown_of(out, dirs.size(), dirs_with_numbers(), "directories", csv);
    out += "<table class=\"sort\" id=\"dir-table\">\n<thead><tr><th>Host</th><th>Directory</th>"
           "<th class=\"n\" aria-sort=\"descending\">In it</th><th class=\"n\">And below</th></tr></thead>\n<tbody>\n";
    for (uint32_t i : dirs) {
        const dir_t &d = t.dirs[i];
        out += "<tr>";
        cell_text(out, "p", t.hosts[d.host].name.data(), t.hosts[d.host].name.size());
        // The cell is opened by hand because show_dir() appends to the page itself, already
        // escaped.
        out += "<td class=\"p\">";
        show_dir(out, i, SHOW_HTML);
        out += "</td>";
        cell_number(out, d.own);
        cell_number(out, d.below);
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n";

    out += "<h2>Files</h2>\n";
    std::vector<uint32_t> files = top_files(HTML_TOP);
    shown_of(out, files.size(), t.files.size(), "files", csv);
    out += "<table class=\"sort\" id=\"file-table\">\n<thead><tr><th>Host</th><th>File</th>"
           "<th class=\"n\" aria-sort=\"descending\">Numbers</th><th>Types</th></tr></thead>\n<tbody>\n";
    for (uint32_t i : files) {
        const file_t &f = t.files[i];
        const host_t &h = t.hosts[t.dirs[f.dir].host];
        out += "<tr>";
        cell_text(out, "p", h.name.data(), h.name.size());
        out += "<td class=\"p\">";
        show_file(out, i, SHOW_HTML);
        out += "</td>";
        cell_number(out, f.numbers);
        out += "<td>";
        // Empty before the first type only, so commas stand between the types and not at the ends.
        const char *sep = "";
        for (const auto &tc : file_type_counts(i)) {
            out += sep;
            html(out, t.types[tc.first].name);
            out += ": ";
            add_number(out, tc.second);
            sep = ", ";
        }
        out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";

    // At the end of the body, when the tables have been parsed: the script looks them up as soon
    // as it runs.
    addf(out, "<script nonce=\"%s\">\n", nonce);
    out += script;
    out += "</script>\n</body>\n</html>\n";
    return out;
}
