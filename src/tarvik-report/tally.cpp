#include "tarvik-report/tally.h"

#include <string.h>

#include <algorithm>

tally_t tally;

void tally_start()
{
    tally.hosts.clear();
    tally.types.assign(2, type_count_t());
    tally.types[TYPE_NONE_F].name = "(no type: -f)";
    tally.types[TYPE_NONE_CUT].name = "(cut off)";
    memset(tally.marks, 0, sizeof tally.marks);
    tally.numbers = 0;
    tally.distinct.assign(1024, 0);
    tally.distinct_count = 0;
    tally.files.clear();
    tally.dirs.clear();
    tally.file_index.slot.assign(1024, 0);
    tally.file_index.used = 0;
    tally.dir_index.slot.assign(1024, 0);
    tally.dir_index.used = 0;
    tally.text.clear();
    tally.last_file = -1;
}

uint32_t tally_host(const char *name, size_t len)
{
    for (size_t i = 0; i < tally.hosts.size(); i++)
        if (tally.hosts[i].name.size() == len && memcmp(tally.hosts[i].name.data(), name, len) == 0)
            return (uint32_t)i;
    host_t h = {std::string(name, len), 0, 0, 0, 0, 0};
    tally.hosts.push_back(h);
    return (uint32_t)(tally.hosts.size() - 1);
}

static uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

static uint64_t hash_text(uint32_t host, const char *s, size_t n)
{
    uint64_t h = 0x9e3779b97f4a7c15ULL * (host + 1) ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    memcpy(&w, s + i, n - i);
    return mix(h ^ w);
}

// --- distinct numbers ----------------------------------------------------

static void distinct_add(uint64_t v)
{
    std::vector<uint64_t> &t = tally.distinct;
    size_t mask = t.size() - 1;
    for (size_t i = mix(v) & mask;; i = (i + 1) & mask) {
        if (t[i] == v)
            return;
        if (t[i] == 0) {
            t[i] = v;
            break;
        }
    }
    if (++tally.distinct_count * 10 > t.size() * 7) {
        std::vector<uint64_t> old(t.size() * 2, 0);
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

// --- files and directories by host and path ----------------------------------

template <typename T> static int same(const T &e, uint64_t hash, uint32_t host, const char *s, size_t n)
{
    return e.hash == hash && e.host == host && e.len == n && memcmp(tally.text.data() + e.text, s, n) == 0;
}

// The slot of the entry with this key in ix, or of the free one it would take.
template <typename T>
static uint32_t *find(index_t &ix, const std::vector<T> &v, uint64_t hash, uint32_t host, const char *s, size_t n)
{
    size_t mask = ix.slot.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t id = ix.slot[i];
        if (id == 0 || same(v[id - 1], hash, host, s, n))
            return &ix.slot[i];
    }
}

template <typename T> static void grow(index_t &ix, const std::vector<T> &v)
{
    if (++ix.used * 10 <= ix.slot.size() * 7)
        return;
    ix.slot.assign(ix.slot.size() * 2, 0);
    size_t mask = ix.slot.size() - 1;
    for (size_t id = 1; id <= v.size(); id++) {
        size_t i = v[id - 1].hash & mask;
        while (ix.slot[i])
            i = (i + 1) & mask;
        ix.slot[i] = (uint32_t)id;
    }
}

// The directory above dir[0..n), which has no doubled or trailing slash:
// "/a/b" gives "/a", "/a" gives "/", "a" and "/" give none (-1).
static size_t parent_len(const char *dir, size_t n, int *none)
{
    size_t i = n;
    while (i > 0 && dir[i - 1] != '/')
        i--;
    *none = i == 0 || n == 1;
    return i == 1 ? 1 : i - 1;
}

static uint32_t dir_of(uint32_t host, const char *dir, size_t n)
{
    uint64_t hash = hash_text(host, dir, n);
    uint32_t *slot = find(tally.dir_index, tally.dirs, hash, host, dir, n);
    if (*slot)
        return *slot - 1;
    int none;
    size_t up = parent_len(dir, n, &none);
    int32_t parent = none ? -1 : (int32_t)dir_of(host, dir, up);
    dir_t d;
    d.hash = hash;
    d.host = host;
    d.parent = parent;
    d.text = tally.text.size();
    d.len = n;
    size_t name = n;
    while (name > 0 && dir[name - 1] != '/')
        name--;
    d.name = n == 1 ? 0 : name;
    d.own = d.below = 0;
    tally.text.append(dir, n);
    tally.dirs.push_back(d);
    // The recursion may have grown the index: look the slot up again.
    *find(tally.dir_index, tally.dirs, hash, host, dir, n) = (uint32_t)tally.dirs.size();
    grow(tally.dir_index, tally.dirs);
    return (uint32_t)(tally.dirs.size() - 1);
}

// The directory of a file's path: "a/b/c" is in "a/b", "c" in ".", "/c" in
// "/"; doubled slashes count as one.
static uint32_t dir_of_path(uint32_t host, const char *path, size_t n)
{
    char dir[PIECE_MAX_TEXT + 1];
    size_t k = 0, last = 0;
    int slash = 0;
    for (size_t i = 0; i < n && k < sizeof dir; i++) {
        if (path[i] == '/' && k > 0 && dir[k - 1] == '/')
            continue;
        if (path[i] == '/')
            last = k, slash = 1;
        dir[k++] = path[i];
    }
    if (!slash)
        return dir_of(host, ".", 1);
    return dir_of(host, dir, last == 0 ? 1 : last);
}

static uint32_t file_of(uint32_t host, const char *path, size_t n)
{
    uint64_t hash = hash_text(host, path, n);
    uint32_t *slot = find(tally.file_index, tally.files, hash, host, path, n);
    if (*slot) {
        tally.last_file = *slot - 1;
        return *slot - 1;
    }
    file_t f;
    f.hash = hash;
    f.host = host;
    f.dir = dir_of_path(host, path, n);
    f.text = tally.text.size();
    f.len = n;
    f.numbers = 0;
    tally.text.append(path, n);
    tally.files.push_back(f);
    *find(tally.file_index, tally.files, hash, host, path, n) = (uint32_t)tally.files.size();
    grow(tally.file_index, tally.files);
    tally.hosts[host].files++;
    tally.last_file = (int64_t)tally.files.size() - 1;
    return (uint32_t)tally.last_file;
}

// --- one line ------------------------------------------------------------------

static size_t type_of(const log_line_t &l)
{
    if (!l.type_len)
        return l.cut ? TYPE_NONE_CUT : TYPE_NONE_F;
    for (size_t i = TYPE_NAMED; i < tally.types.size(); i++) {
        const std::string &name = tally.types[i].name;
        if (name.size() == l.type_len && memcmp(name.data(), l.type, l.type_len) == 0)
            return i;
    }
    tally.types.push_back({std::string(l.type, l.type_len), 0});
    return tally.types.size() - 1;
}

int tally_line(uint32_t host, const log_line_t &l)
{
    // Lines of one file mostly follow each other: the file before is tried first.
    const file_t *last = tally.last_file >= 0 ? &tally.files[(size_t)tally.last_file] : nullptr;
    if (!last || last->host != host || last->len != l.path_len ||
        memcmp(tally.text.data() + last->text, l.path, l.path_len) != 0) {
        if (!path_text_ok(l.path, l.path_len))
            return -1;
        file_of(host, l.path, l.path_len);
    }
    file_t &f = tally.files[(size_t)tally.last_file];
    f.numbers++;
    tally.dirs[f.dir].own++;
    tally.hosts[host].numbers++;
    tally.types[type_of(l)].numbers++;
    tally.marks[l.mark]++;
    tally.numbers++;
    if (l.number)
        distinct_add(l.number);
    return 0;
}

void tally_finish()
{
    for (dir_t &d : tally.dirs)
        d.below = d.own;
    // A directory is added after the one above it, so one pass upwards sums all.
    for (size_t i = tally.dirs.size(); i-- > 0;) {
        const dir_t &d = tally.dirs[i];
        if (d.parent >= 0)
            tally.dirs[(size_t)d.parent].below += d.below;
    }
}

// --- orders ---------------------------------------------------------------------

static int text_cmp(size_t a, size_t an, size_t b, size_t bn)
{
    int c = memcmp(tally.text.data() + a, tally.text.data() + b, an < bn ? an : bn);
    return c ? c : (an > bn) - (an < bn);
}

template <typename T> static bool by_place(const T &a, const T &b)
{
    if (a.host != b.host) {
        int c = tally.hosts[a.host].name.compare(tally.hosts[b.host].name);
        if (c)
            return c < 0;
    }
    return text_cmp(a.text, a.len, b.text, b.len) < 0;
}

// The first k of ids under less, in order.
template <typename Less> static std::vector<uint32_t> first(std::vector<uint32_t> ids, size_t k, Less less)
{
    k = std::min(k, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + (long)k, ids.end(), less);
    ids.resize(k);
    return ids;
}

std::vector<uint32_t> top_dirs(size_t k)
{
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < tally.dirs.size(); i++)
        if (tally.dirs[i].own)
            ids.push_back((uint32_t)i);
    return first(std::move(ids), k, [](uint32_t x, uint32_t y) {
        const dir_t &a = tally.dirs[x], &b = tally.dirs[y];
        if (a.own != b.own)
            return a.own > b.own;
        if (a.below != b.below)
            return a.below > b.below;
        return by_place(a, b);
    });
}

std::vector<uint32_t> top_files(size_t k)
{
    std::vector<uint32_t> ids(tally.files.size());
    for (size_t i = 0; i < ids.size(); i++)
        ids[i] = (uint32_t)i;
    return first(std::move(ids), k, [](uint32_t x, uint32_t y) {
        const file_t &a = tally.files[x], &b = tally.files[y];
        if (a.numbers != b.numbers)
            return a.numbers > b.numbers;
        return by_place(a, b);
    });
}

std::vector<uint32_t> hosts_by_numbers()
{
    std::vector<uint32_t> ids(tally.hosts.size());
    for (size_t i = 0; i < ids.size(); i++)
        ids[i] = (uint32_t)i;
    size_t all = ids.size();
    return first(std::move(ids), all, [](uint32_t x, uint32_t y) {
        const host_t &a = tally.hosts[x], &b = tally.hosts[y];
        if (a.numbers != b.numbers)
            return a.numbers > b.numbers;
        return a.name < b.name;
    });
}

std::vector<uint32_t> types_by_numbers()
{
    std::vector<uint32_t> ids;
    for (size_t i = TYPE_NAMED; i < tally.types.size(); i++)
        ids.push_back((uint32_t)i);
    size_t all = ids.size();
    ids = first(std::move(ids), all, [](uint32_t x, uint32_t y) {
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
