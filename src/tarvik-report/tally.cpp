/*
 * Turns parsed log lines into counts held in the one global tally, and then answers questions
 * about them. The order of calls matters: tally_start empties the record, tally_host gives the
 * host id that tally_line needs, and tally_finish must follow the last line, since the directory
 * sums, ranks, continued flags and distinct count are set there. The orderings and the masked
 * places shown afterwards lean on those values. Hosts, types, directories and files are known by
 * their position in growing containers; hash indexes over the names find them again, and the path,
 * directory and type last met are kept as shortcuts past those lookups.
 */
#include "tarvik-report/tally.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

tally_t tally;

// The slot count must be a power of two, because probing takes size - 1 as a bit mask; doubling in
// number_set_add keeps it so.
static void number_set_clear(number_set_t &s)
{
    s.slot.assign(1024, 0);
    s.count = 0;
}

// Leaves keep_locations as it is. The hosts of the two shortcuts are not reset either: last_file
// and last_dir at -1 keep them from being looked at.
void tally_start()
{
    tally.hosts.clear();
    tally.types.assign(2, type_count_t());
    tally.types[TYPE_NONE_F].name = "(no type: -f)";
    tally.types[TYPE_NONE_CUT].name = "(cut off)";
    tally.type_ids.clear();
    memset(tally.marks, 0, sizeof tally.marks);
    tally.numbers = 0;
    number_set_clear(tally.distinct);
    number_set_clear(tally.masked);
    tally.distinct_count = 0;
    tally.distinct_masked = 0;
    tally.dirs.clear();
    tally.files.clear();
    // Both indexes need a power of two here, for the mask in find and grow.
    tally.dir_index.slot.assign(1024, 0);
    tally.dir_index.used = 0;
    tally.file_index.slot.assign(1024, 0);
    tally.file_index.used = 0;
    tally.names.clear();
    tally.type_cells.clear();
    tally.locations.clear();
    tally.last_path.clear();
    tally.last_file = -1;
    tally.last_dir_text.clear();
    tally.last_dir = -1;
    // Must name an existing row, since type_of reads the name of types[last_type] before it tests
    // the id.
    tally.last_type = TYPE_NONE_F;
}

// The id is the host's position in tally.hosts and stays valid until the next tally_start, as
// hosts are only appended. The search is linear and compares length and bytes, so name needs no
// terminator.
uint32_t tally_host(const char *name, size_t len)
{
    for (size_t i = 0; i < tally.hosts.size(); i++)
        if (tally.hosts[i].name.size() == len && memcmp(tally.hosts[i].name.data(), name, len) == 0)
            return (uint32_t)i;
    host_t h = host_t();
    h.name.assign(name, len);
    tally.hosts.push_back(h);
    return (uint32_t)(tally.hosts.size() - 1);
}

// Folds the high bits into the low ones, because the tables pick a slot by the low bits alone.
static uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// --- distinct numbers ----------------------------------------------------

static void number_set_add(number_set_t &s, uint64_t v)
{
    // v must not be 0: that marks a free slot, so a zero would be taken for present and never
    // stored. Callers test for it first.
    std::vector<uint64_t> &t = s.slot;
    size_t mask = t.size() - 1;
    // Linear probing, wrapping at the end of the table. It ends because growth below leaves free
    // slots.
    for (size_t i = mix(v) & mask;; i = (i + 1) & mask) {
        if (t[i] == v)
            return;
        if (t[i] == 0) {
            t[i] = v;
            break;
        }
    }
    // Grows beyond 70% full: with 1024 slots the 717th number gives 7170 > 7168, and the table
    // doubles to 2048.
    if (++s.count * 10 > t.size() * 7) {
        std::vector<uint64_t> old(t.size() * 2, 0);
        // After the swap t is the larger, empty table and old holds the numbers. They are known to
        // differ, so putting them back needs only a free slot and no comparison.
        old.swap(t);
        mask = t.size() - 1;
        for (uint64_t x : old) {
            if (!x)
                continue;
            size_t i = mix(x) & mask;
            while (t[i])
                i = (i + 1) & mask;
            t[i] = x;
        }
    }
}

// The masked form of a whole number.
static uint64_t mask_of(uint64_t v)
{
    // Drops digits from the right until MASK_HEAD are left, so a number of len digits is divided
    // by ten len - MASK_HEAD times, and a shorter one stays whole. The key joins that head, the
    // last four digits and the length; numbers that agree in these three count as one.
    unsigned len = 0;
    uint64_t head = v;
    for (uint64_t x = v; x; x /= 10)
        len++;
    for (unsigned i = MASK_HEAD; i < len; i++)
        head /= 10;
    return mask_key(head, v % 10000, len);
}

// --- the tree of names -------------------------------------------------------

static uint64_t hash_name(uint64_t up, const char *s, size_t n)
{
    // The seed mixes in what the name lies under, so equal names in different directories part
    // early. The + 1 keeps an up of 0, as for a top directory of host 0, from wiping out the
    // multiplier.
    uint64_t h = 0x9e3779b97f4a7c15ULL * (up + 1) ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    // The last 0 to 7 bytes, padded with zeros. The length in the seed tells such padding from
    // real zero bytes.
    memcpy(&w, s + i, n - i);
    return mix(h ^ w);
}

// Names are kept as offsets because tally.names may move when it grows: the pointer holds only
// until the next keep_name. There is no terminator, so the length must go with it.
static const char *name_of(uint64_t at) { return tally.names.data() + at; }

// A directory is known by its host, its parent and its name; a file by its
// directory, whether it is bare, and its name.
static uint64_t dir_up(uint32_t host, int32_t parent) { return (uint64_t)host << 32 | (uint32_t)(parent + 1); }
// The low bit keeps "x" apart from "./x", which both lie in the node ".": for directory 3 the keys
// are 7 for the bare file and 6 for the other.
static uint64_t file_up(uint32_t dir, int bare) { return (uint64_t)dir << 1 | (uint64_t)bare; }

// Must hash exactly as child_dir does, or entries could not be found after grow has placed them
// anew.
static uint64_t dir_key_hash(const dir_t &d)
{
    return hash_name(dir_up(d.host, d.parent), name_of(d.name), d.name_len);
}

// The same bond as above, here with the hash in file_of.
static uint64_t file_key_hash(const file_t &f)
{
    return hash_name(file_up(f.dir, f.bare), name_of(f.name), f.name_len);
}

static int same_name(uint64_t at, uint32_t len, const char *s, size_t n)
{
    return len == n && memcmp(name_of(at), s, n) == 0;
}

// The slot of the entry with this key in ix, or of the free one it would take.
template <typename T, typename Same> static uint32_t *find(index_t &ix, uint64_t hash, Same same)
{
    // The pointer returned is good only until grow rebuilds the slots, so callers write through it
    // first.
    size_t mask = ix.slot.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t id = ix.slot[i];
        // The test for 0 comes first, so same is never asked about an entry that does not exist.
        if (id == 0 || same(id - 1))
            return &ix.slot[i];
    }
}

// After an entry was added: the index grows when it is 70% full.
template <typename T, typename Hash> static void grow(index_t &ix, const std::deque<T> &v, Hash hash)
{
    // Counts the new entry, which must already be in v: a rebuild takes its entries from v, not
    // from the old slots.
    if (++ix.used * 10 <= ix.slot.size() * 7)
        return;
    // Slots hold ids without hashes, so the table is cleared and each entry hashed again from its
    // stored name.
    ix.slot.assign(ix.slot.size() * 2, 0);
    size_t mask = ix.slot.size() - 1;
    for (size_t id = 1; id <= v.size(); id++) {
        size_t i = hash(v[id - 1]) & mask;
        while (ix.slot[i])
            i = (i + 1) & mask;
        ix.slot[i] = (uint32_t)id;
    }
}

static uint64_t keep_name(const char *s, size_t n)
{
    uint64_t at = tally.names.size();
    tally.names.append(s, n);
    return at;
}

static uint32_t child_dir(uint32_t host, int32_t parent, const char *s, size_t n)
{
    // A parent of -1 makes a top directory of the host. The parent has to exist already, so its id
    // is lower than the child's; tally_finish relies on that.
    uint64_t hash = hash_name(dir_up(host, parent), s, n);
    uint32_t *slot = find<dir_t>(tally.dir_index, hash, [&](uint32_t id) {
        const dir_t &d = tally.dirs[id];
        return d.parent == parent && d.host == host && same_name(d.name, d.name_len, s, n);
    });
    if (*slot)
        return *slot - 1;
    dir_t d = dir_t();
    d.name = keep_name(s, n);
    d.name_len = (uint32_t)n;
    d.parent = parent;
    d.host = host;
    tally.dirs.push_back(d);
    *slot = (uint32_t)tally.dirs.size();
    // Comes after the slot is written, because growing replaces the table that slot points into.
    grow(tally.dir_index, tally.dirs, dir_key_hash);
    return (uint32_t)(tally.dirs.size() - 1);
}

// The last slash of a path outside braces, or null: a member's name
// ("a.tar.gz{home/ann/x.xlsx}{xl/sheet1.xml}") holds slashes of its own,
// and the member lies in the directory of the file that holds it.
static const char *last_dir_slash(const char *path, size_t n)
{
    size_t depth = 0;  // braces closed after here and not yet opened
    // Reads from the end, so a closing brace is met before its opening one. In "d/a.tar{x/y}" the
    // slash between x and y is seen at depth 1 and passed over, and the one after d is returned.
    for (size_t i = n; i-- > 0;) {
        if (path[i] == '}')
            depth++;
        else if (path[i] == '{' && depth > 0)
            depth--;
        else if (path[i] == '/' && depth == 0)
            return path + i;
    }
    return nullptr;
}

// The file of a path, its directories added as they are met: "a/b/c" is c
// in b in a, "c" is c in ".", "/c" c in "/"; doubled slashes count as one;
// a member in braces is a file of its container's directory.
static uint32_t file_of(uint32_t host, const char *path, size_t n, int cut)
{
    const char *last = last_dir_slash(path, n);
    int bare = last == nullptr;
    int32_t dir;
    if (bare) {
        // Bare files share the node "." with files written as "./x"; the bare flag lets file_path
        // give back each path as it was.
        dir = (int32_t)child_dir(host, -1, ".", 1);
    } else if (tally.last_dir >= 0 && tally.last_dir_host == host && tally.last_dir_text.size() == (size_t)(last - path) &&
               memcmp(tally.last_dir_text.data(), path, (size_t)(last - path)) == 0) {
        dir = tally.last_dir;  // most files are in the directory of the file before
    } else {
        dir = -1;
        const char *p = path;
        if (*p == '/') {
            dir = (int32_t)child_dir(host, -1, "/", 1);
            p++;
        }
        // For "a/b/c" last is the second slash: the first round adds a, the next finds no slash
        // before last and adds b under it. For "/c" p is already past last, and the directory
        // stays "/".
        while (p < last) {
            const char *slash = (const char *)memchr(p, '/', (size_t)(last - p));
            if (!slash)
                slash = last;
            // An empty piece comes from a doubled slash and adds no directory.
            if (slash > p)
                dir = (int32_t)child_dir(host, dir, p, (size_t)(slash - p));
            p = slash + 1;
        }
        // The text kept leaves out the last slash, so it is empty for "/c". That is why last_dir,
        // not an empty text, tells whether anything is remembered.
        tally.last_dir = dir;
        tally.last_dir_host = host;
        tally.last_dir_text.assign(path, (size_t)(last - path));
    }
    const char *name = bare ? path : last + 1;
    size_t name_len = (size_t)(path + n - name);
    uint64_t hash = hash_name(file_up((uint32_t)dir, bare), name, name_len);
    uint32_t *slot = find<file_t>(tally.file_index, hash, [&](uint32_t id) {
        const file_t &f = tally.files[id];
        return f.dir == (uint32_t)dir && f.bare == bare && same_name(f.name, f.name_len, name, name_len);
    });
    if (*slot) {
        // Once one line had the path cut, the file stays marked, whatever later lines say.
        tally.files[*slot - 1].cut |= (uint8_t)cut;
        return *slot - 1;
    }
    file_t f = file_t();
    f.name = keep_name(name, name_len);
    f.name_len = (uint32_t)name_len;
    f.dir = (uint32_t)dir;
    f.bare = (uint8_t)bare;
    f.cut = (uint8_t)cut;
    tally.files.push_back(f);
    *slot = (uint32_t)tally.files.size();
    grow(tally.file_index, tally.files, file_key_hash);
    // Reached only for a file not met before, so this counts distinct files and not lines.
    tally.hosts[host].files++;
    return (uint32_t)(tally.files.size() - 1);
}

// --- one line ------------------------------------------------------------------

static uint32_t type_of(const log_line_t &l)
{
    // Lines without a type leave last_type alone, so the shortcut survives them.
    if (!l.type_len)
        return l.cut ? TYPE_NONE_CUT : TYPE_NONE_F;
    // Most lines are of the type of the line before.
    uint32_t &last = tally.last_type;
    const std::string &name = tally.types[last].name;
    // The two fixed rows are excluded, so that a type whose text equals a title such as "(cut
    // off)" still gets a row of its own.
    if (last >= TYPE_NAMED && name.size() == l.type_len && memcmp(name.data(), l.type, l.type_len) == 0)
        return last;
    // The id offered is the row the type would take. If the name is known, emplace keeps the old
    // id and no row is added, so ids and rows stay in step.
    auto at = tally.type_ids.emplace(std::string(l.type, l.type_len), (uint32_t)tally.types.size());
    if (at.second)
        tally.types.push_back({at.first->first, 0});
    return last = at.first->second;
}

static void tally_other(host_t &h, const log_line_t &l)
{
    switch (l.kind) {
    case LINE_START:
        h.starts++;
        break;
    case LINE_END:
        h.ends++;
        break;
    case LINE_SEARCHED:
        h.searched += l.searched;
        h.summaries++;
        break;
    case LINE_STOPPED:
        h.stops++;
        h.stop_signal.assign(l.signal, l.signal_len);
        break;
    case LINE_MESSAGE:
        h.errors++;
        break;
    default:
        break;
    }
}

// One more line of the type in the file; the type found is put first,
// as the lines of a type mostly follow each other.
static void count_type(file_t &f, uint32_t type)
{
    std::deque<type_cell_t> &cells = tally.type_cells;
    // link points at the field that leads to the current cell, be it f.types or a cell's next, so
    // taking out the first cell needs no case of its own.
    for (uint32_t *link = &f.types; *link; link = &cells[*link - 1].next) {
        uint32_t at = *link;
        if (cells[at - 1].type == type) {
            cells[at - 1].numbers++;
            *link = cells[at - 1].next;
            // With the list 5, 2, 9 and a match at 9, cell 2 now ends the list, 9 points to 5 and
            // f.types becomes 9. When the first cell matches, these steps put it back where it
            // was.
            cells[at - 1].next = f.types;
            f.types = at;
            return;
        }
    }
    // The new cell heads the list with a count of 1; its link value is the size after the push,
    // that is its position + 1.
    cells.push_back({1, type, f.types});
    f.types = (uint32_t)cells.size();
}

int tally_line(uint32_t host, const log_line_t &l)
{
    // host must come from tally_host, as it is used as an index unchecked. Lines other than
    // results touch only the host's own counters.
    if (l.kind != LINE_RESULT) {
        tally_other(tally.hosts[host], l);
        return 0;
    }
    // Lines of one file mostly follow each other: the file before is tried first.
    if (tally.last_file < 0 || tally.last_host != host || tally.last_path.size() != l.path_len ||
        memcmp(tally.last_path.data(), l.path, l.path_len) != 0) {
        // Tested before anything is changed, so a refused line leaves the tally and the remembered
        // path as they were.
        if (!path_text_ok(l.path, l.path_len))
            return -1;
        tally.last_file = file_of(host, l.path, l.path_len, l.cut);
        tally.last_host = host;
        tally.last_path.assign(l.path, l.path_len);
    } else {
        // file_of is not called for a repeated path, so the cut flag has to be carried over here.
        tally.files[(size_t)tally.last_file].cut |= (uint8_t)l.cut;
    }
    uint32_t id = (uint32_t)tally.last_file;
    file_t &f = tally.files[id];
    f.numbers++;
    tally.dirs[f.dir].own++;
    tally.hosts[host].numbers++;
    uint32_t type = type_of(l);
    tally.types[type].numbers++;
    count_type(f, type);
    if (tally.keep_locations)
        tally.locations[{id, type, l.masked}]++;
    tally.marks[l.mark]++;
    tally.numbers++;
    // A number known whole goes only into distinct; its masked form is worked out in tally_finish,
    // and only if some other number was seen masked alone.
    if (l.number)
        number_set_add(tally.distinct, l.number);
    else if (l.masked)
        number_set_add(tally.masked, l.masked);
    return 0;
}

// --- the end -------------------------------------------------------------------

static int name_cmp(uint64_t a, uint32_t an, uint64_t b, uint32_t bn)
{
    // Bytes decide first; if one name begins the other, the shorter comes first, as "ab" before
    // "abc".
    int c = memcmp(name_of(a), name_of(b), std::min(an, bn));
    return c ? c : (an > bn) - (an < bn);
}

void tally_finish()
{
    std::deque<dir_t> &dirs = tally.dirs;
    for (dir_t &d : dirs)
        d.below = d.own;
    // A directory is added after the one above it, so one pass upwards sums all.
    for (size_t i = dirs.size(); i-- > 0;) {
        // With a at 2, a/b at 3 and a/b/c at 1, b becomes 4 before it is added to a, which ends at
        // 6. A pass from the front would add b's 3 too early.
        const dir_t &d = dirs[i];
        if (d.parent >= 0)
            dirs[(size_t)d.parent].below += d.below;
    }

    // Ranks: hosts by name, then each tree depth first, names in order.
    std::vector<uint32_t> order(dirs.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = (uint32_t)i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const dir_t &a = dirs[x], &b = dirs[y];
        // Sorting by parent id first gathers siblings together. Hosts can differ only among the
        // tops, since a child has its parent's host.
        if (a.parent != b.parent)
            return a.parent < b.parent;
        if (a.host != b.host)
            return tally.hosts[a.host].name < tally.hosts[b.host].name;
        return name_cmp(a.name, a.name_len, b.name, b.name_len) < 0;
    });
    // order now holds the tops first (parent -1), then each directory's
    // children together, in order.
    std::vector<uint32_t> first(dirs.size() + 1, 0);
    size_t tops = 0;
    while (tops < order.size() && dirs[order[tops]].parent < 0)
        tops++;
    // Counts each directory's children one place further on, so that after the running sum the
    // children of d are at first[d] up to but not including first[d + 1], counted from tops. With
    // a as 0, its children x and y as 1 and 2, and a second top b as 3, first becomes 0, 2, 2, 2,
    // 2.
    for (size_t i = tops; i < order.size(); i++)
        first[(size_t)dirs[order[i]].parent + 1]++;
    for (size_t i = 1; i <= dirs.size(); i++)
        first[i] += first[i - 1];
    // The tops in reverse, so that the first of them is on the back of the stack and taken first.
    std::vector<uint32_t> stack(order.rbegin() + (long)(order.size() - tops), order.rend());
    uint32_t rank = 0;
    while (!stack.empty()) {
        uint32_t d = stack.back();
        stack.pop_back();
        dirs[d].rank = rank++;
        // Children are pushed last to first, so they come off in order, and a whole subtree is
        // ranked before the next sibling. In the example above the ranks are a 0, x 1, y 2, b 3.
        // An explicit stack keeps deep trees off the call stack.
        for (size_t k = first[d + 1]; k-- > first[d];)
            stack.push_back(order[tops + k]);
    }

    // A directory whose files or directories begin with digits may have
    // its last run of digits go on in their paths.
    for (const file_t &f : tally.files)
        if (!f.bare && starts_run(name_of(f.name), f.name_len))
            dirs[f.dir].continued = 1;
    for (const dir_t &d : dirs)
        if (d.parent >= 0 && starts_run(name_of(d.name), d.name_len))
            dirs[(size_t)d.parent].continued = 1;

    // Numbers seen only masked can be told apart only by their masked form:
    // then all are counted so.
    tally.distinct_masked = tally.masked.count > 0;
    if (tally.distinct_masked) {
        // Adds the whole numbers to the masked set in their masked form, so a number seen both
        // ways counts once. Different whole numbers with the same masked form also become one
        // here.
        for (uint64_t v : tally.distinct.slot)
            if (v)
                number_set_add(tally.masked, mask_of(v));
        tally.distinct_count = tally.masked.count;
    } else {
        tally.distinct_count = tally.distinct.count;
    }
}

const char *host_status(const host_t &h, char *buf, size_t cap)
{
    std::string s;
    char part[128];
    // Also true when no logs were named at all, 0 of 0.
    if (h.missing == h.logs) {
        s = "no log: failed or unreachable";
    } else if (h.missing) {
        snprintf(part, sizeof part, "%d of %d logs missing: failed or unreachable", h.missing, h.logs);
        s = part;
    }
    // A stop signal outranks the count of runs: a host with both is reported only as stopped.
    if (h.stops) {
        snprintf(part, sizeof part, "%sincomplete: stopped by %s", s.empty() ? "" : ", ", h.stop_signal.c_str());
        s += part;
    } else if (h.starts > h.ends) {
        snprintf(part, sizeof part, "%sincomplete: a run did not end", s.empty() ? "" : ", ");
        s += part;
    }
    if (h.unread) {
        s += s.empty() ? "" : ", ";
        s += with_commas(h.unread) + (h.unread == 1 ? " line not read" : " lines not read");
    }
    // A text longer than cap is cut to fit. Returning buf lets the call stand inside an
    // expression, so the result lives as long as the caller's buffer.
    snprintf(buf, cap, "%s", s.c_str());
    return buf;
}

// --- paths ---------------------------------------------------------------------

std::string dir_path(uint32_t id)
{
    // Parents are met from the bottom up, so the ids are collected here and read backwards. The
    // bound in the loop keeps a deep chain within the array.
    uint32_t chain[PIECE_MAX_TEXT + 1];
    size_t n = 0;
    for (int32_t d = (int32_t)id; d >= 0 && n < PIECE_MAX_TEXT + 1; d = tally.dirs[(size_t)d].parent)
        chain[n++] = (uint32_t)d;
    std::string path;
    while (n-- > 0) {
        const dir_t &d = tally.dirs[chain[n]];
        // The top "/" is a separator already: "/" and then "etc" gives "/etc".
        if (!path.empty() && path != "/")
            path += '/';
        path.append(name_of(d.name), d.name_len);
    }
    return path;
}

std::string file_path(uint32_t id)
{
    const file_t &f = tally.files[id];
    std::string path;
    if (!f.bare) {
        path = dir_path(f.dir);
        // As in dir_path, a file in "/" gets no second slash.
        if (path != "/")
            path += '/';
    }
    path.append(name_of(f.name), f.name_len);
    return path;
}

static void show_place(std::string &out, uint32_t host, const std::string &path, text_end end, show_mode mode,
                       const char *host_sep)
{
    if (!host_sep) {
        show(out, path, mode, end);
        return;
    }
    // Joined before masking, so that a run of digits reaching from the host's name into the path
    // is judged as one run.
    std::string all = tally.hosts[host].name + host_sep + path;
    show(out, all, mode, end);
}

void show_dir(std::string &out, uint32_t dir, show_mode mode, const char *host_sep)
{
    // The continued flag is set by tally_finish; without it, digits at the end of this path would
    // be judged as if nothing followed them.
    show_place(out, tally.dirs[dir].host, dir_path(dir), dir_end_continued(dir) ? END_CONTINUED : END_WHOLE, mode,
               host_sep);
}

void show_file(std::string &out, uint32_t file, show_mode mode, const char *host_sep)
{
    const file_t &f = tally.files[file];
    show_place(out, tally.dirs[f.dir].host, file_path(file), f.cut ? END_CUT : END_WHOLE, mode, host_sep);
}

// --- orders ---------------------------------------------------------------------

static bool host_before(uint32_t a, uint32_t b) { return tally.hosts[a].name < tally.hosts[b].name; }

// Files by host, path: directory by directory, bare files first.
static bool file_before(uint32_t x, uint32_t y)
{
    // Ranks come from tally_finish and already order by host and path, so the host need not be
    // compared.
    const file_t &a = tally.files[x], &b = tally.files[y];
    const dir_t &da = tally.dirs[a.dir], &db = tally.dirs[b.dir];
    if (da.rank != db.rank)
        return da.rank < db.rank;
    if (a.bare != b.bare)
        return a.bare > b.bare;
    return name_cmp(a.name, a.name_len, b.name, b.name_len) < 0;
}

// The first k of ids under less, in order.
template <typename Less> static std::vector<uint32_t> first_of(std::vector<uint32_t> ids, size_t k, Less less)
{
    // k may exceed the number of ids, in which case the whole list is sorted. Only the first k are
    // put in order, which spares sorting a long list for a few rows.
    k = std::min(k, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + (long)k, ids.end(), less);
    ids.resize(k);
    return ids;
}

static std::vector<uint32_t> all_ids(size_t n)
{
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; i++)
        ids[i] = (uint32_t)i;
    return ids;
}

std::vector<uint32_t> top_dirs(size_t k)
{
    std::vector<uint32_t> ids;
    // Directories that only lead to others have no numbers of their own and would merely fill
    // rows.
    for (size_t i = 0; i < tally.dirs.size(); i++)
        if (tally.dirs[i].own)
            ids.push_back((uint32_t)i);
    return first_of(std::move(ids), k, [](uint32_t x, uint32_t y) {
        const dir_t &a = tally.dirs[x], &b = tally.dirs[y];
        if (a.own != b.own)
            return a.own > b.own;
        // Among equals, the one with more in its whole subtree comes first, then the one earlier
        // in the tree.
        if (a.below != b.below)
            return a.below > b.below;
        return a.rank < b.rank;
    });
}

size_t dirs_with_numbers()
{
    size_t n = 0;
    // The same condition as in top_dirs, so this is the longest list that function can give.
    for (const dir_t &d : tally.dirs)
        n += d.own > 0;
    return n;
}

std::vector<uint32_t> top_files(size_t k)
{
    // No filter is needed: a file is added only for a result line, so each has at least one
    // number.
    return first_of(all_ids(tally.files.size()), k, [](uint32_t x, uint32_t y) {
        const file_t &a = tally.files[x], &b = tally.files[y];
        if (a.numbers != b.numbers)
            return a.numbers > b.numbers;
        return file_before(x, y);
    });
}

std::vector<uint32_t> hosts_by_numbers()
{
    size_t all = tally.hosts.size();
    return first_of(all_ids(all), all, [](uint32_t x, uint32_t y) {
        const host_t &a = tally.hosts[x], &b = tally.hosts[y];
        if (a.numbers != b.numbers)
            return a.numbers > b.numbers;
        return host_before(x, y);
    });
}

std::vector<uint32_t> types_by_numbers()
{
    std::vector<uint32_t> ids;
    // The two rows for lines without a type are kept out of the sort and appended below, so they
    // come last however large their counts are.
    for (size_t i = TYPE_NAMED; i < tally.types.size(); i++)
        ids.push_back((uint32_t)i);
    size_t all = ids.size();
    ids = first_of(std::move(ids), all, [](uint32_t x, uint32_t y) {
        const type_count_t &a = tally.types[x], &b = tally.types[y];
        if (a.numbers != b.numbers)
            return a.numbers > b.numbers;
        return a.name < b.name;
    });
    for (uint32_t i : {TYPE_NONE_F, TYPE_NONE_CUT})
        if (tally.types[i].numbers)
            ids.push_back(i);
    return ids;
}

// Types by numbers, named ones first, as types_by_numbers orders them.
static bool type_before(uint32_t x, uint64_t xn, uint32_t y, uint64_t yn)
{
    // The counts are passed in because file_type_counts compares within one file, where
    // tally.types holds the totals of the whole run.
    bool nx = x < TYPE_NAMED, ny = y < TYPE_NAMED;
    if (nx != ny)
        return ny;
    if (xn != yn)
        return xn > yn;
    // The rows without a type go by id, which puts the -f row before the cut one.
    return nx ? x < y : tally.types[x].name < tally.types[y].name;
}

std::vector<std::pair<uint32_t, uint64_t>> file_type_counts(uint32_t file)
{
    std::vector<std::pair<uint32_t, uint64_t>> out;
    // The list is in order of latest use, as count_type leaves it, hence the sort afterwards.
    for (uint32_t at = tally.files[file].types; at; at = tally.type_cells[at - 1].next)
        out.push_back({tally.type_cells[at - 1].type, tally.type_cells[at - 1].numbers});
    std::sort(out.begin(), out.end(), [](const std::pair<uint32_t, uint64_t> &a, const std::pair<uint32_t, uint64_t> &b) {
        return type_before(a.first, a.second, b.first, b.second);
    });
    return out;
}

std::vector<std::pair<location_t, uint64_t>> sorted_locations()
{
    // Copied out because the map has no order of its own.
    std::vector<std::pair<location_t, uint64_t>> out(tally.locations.begin(), tally.locations.end());
    std::sort(out.begin(), out.end(), [](const std::pair<location_t, uint64_t> &x, const std::pair<location_t, uint64_t> &y) {
        const location_t &a = x.first, &b = y.first;
        uint32_t ha = tally.dirs[tally.files[a.file].dir].host, hb = tally.dirs[tally.files[b.file].dir].host;
        if (ha != hb)
            return host_before(ha, hb);
        if (a.file != b.file)
            return file_before(a.file, b.file);
        if (a.type != b.type)
            return tally.types[a.type].name < tally.types[b.type].name;
        // Lines without a whole number have 0 here and so come first within their type.
        return a.masked < b.masked;
    });
    return out;
}
