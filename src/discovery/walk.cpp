#include "discovery/walk.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "detect/scanner.h"
#include "discovery/exclude.h"
#include "discovery/extension.h"
#include "discovery/kernel_fs.h"
#include "report/output.h"
#include "report/report.h"
#include "base/run_state.h"

int get_file_stat(report_t &r, const char *path, struct stat *st)
{
    struct stat got;
    errno = 0;
    if (stat(path, &got) != 0) {
        int err = errno;
        if (err == ENOENT)
            report_message(r, "get_file_stat: File %s not found, can't get stat info\n", path);
        else
            report_message(r, "get_file_stat: Cannot stat file %s; errno=%d\n", path, err);
        errno = err;  // the caller reports the same failure
        return -1;
    }
    *st = got;
    // With threads each scan takes them from the stat it is handed.
    if (run_state.workers <= 1)
        run_scan().facts = facts_of(got);
    return 0;
}

// The directories from the start of the walk down to the current one, so a
// link back up the tree is seen before it is entered.
struct dir_chain {
    dev_t dev;
    ino_t ino;
    const dir_chain *up;
};

static int on_chain(const dir_chain *c, const struct stat &st)
{
    for (; c; c = c->up)
        if (c->dev == st.st_dev && c->ino == st.st_ino)
            return 1;
    return 0;
}

// How often the walk has entered each directory that it reached through a
// symbolic link. Only those can be reached by more than one path (one
// below them is reached as often as they are), so only they are counted;
// without a limit, links could make the walk exponential.
enum { LINKED_DIR_LIMIT = 64 };

struct linked_dir {
    dev_t dev;
    ino_t ino;
    int entered;  // 0: a free slot
};

struct linked_dirs {
    linked_dir *slots;  // open addressing, a power of two of them
    size_t cap, used;
};

static size_t slot_of(const linked_dirs &t, dev_t dev, ino_t ino)
{
    size_t h = (size_t)(((uint64_t)ino ^ ((uint64_t)dev << 32)) * 0x9e3779b97f4a7c15ULL >> 16);
    for (h &= t.cap - 1; t.slots[h].entered && (t.slots[h].dev != dev || t.slots[h].ino != ino);)
        h = (h + 1) & (t.cap - 1);
    return h;
}

// Counts one more entry into st's directory: 0 when it has had its share.
// Without memory for the count the directory is entered.
static int enter_linked(linked_dirs &t, const struct stat &st)
{
    if (2 * (t.used + 1) > t.cap) {
        linked_dirs bigger = {nullptr, t.cap ? 2 * t.cap : 64, t.used};
        bigger.slots = (linked_dir *)calloc(bigger.cap, sizeof *bigger.slots);
        if (!bigger.slots)
            return 1;
        for (size_t i = 0; i < t.cap; i++)
            if (t.slots[i].entered)
                bigger.slots[slot_of(bigger, t.slots[i].dev, t.slots[i].ino)] = t.slots[i];
        free(t.slots);
        t = bigger;
    }
    linked_dir &d = t.slots[slot_of(t, st.st_dev, st.st_ino)];
    if (!d.entered) {
        d = {st.st_dev, st.st_ino, 0};
        t.used++;
    }
    if (d.entered >= LINKED_DIR_LIMIT)
        return 0;
    d.entered++;
    return 1;
}

static int is_link(const char *path, unsigned char type)
{
    struct stat st;
    return type == DT_LNK || (type == DT_UNKNOWN && lstat(path, &st) == 0 && S_ISLNK(st.st_mode));
}

int is_log_file(const struct stat &st)
{
    const run_state_t &rs = run_state;
    return rs.logfilename && streams.log_ino && st.st_dev == streams.log_dev && st.st_ino == streams.log_ino;
}

int is_output_file(const struct stat &st)
{
    const out_stream &out = streams.out;
    return out.fd && out.regular && st.st_dev == out.dev && st.st_ino == out.ino;
}

int is_own_output(report_t &r, const char *path, const struct stat &st, const char *who)
{
    if (is_log_file(st)) {
        report_message(r, "%sWe seem to be hitting our log file, so we'll leave this out of the search -> %s\n", who,
                       path);
        return 1;
    }
    if (is_output_file(st)) {
        report_message(r, "tarvik: %s: input file is also the output\n", path);
        return 1;
    }
    return 0;
}

void judge_own_output(report_t &r, const char *path, const struct stat &st)
{
    if (S_ISREG(st.st_mode) && st.st_size > 0 && !is_allowed_file_type(path))
        is_own_output(r, path, st, "");
}

// An entry on another file system than its directory, dir_dev: a mount
// point, or where a link leads. --one-file-system leaves each such entry
// out; a kernel file system is left out all the same, with a message:
// its files are views of the running system, not stored data, and its
// links lead round and round (/proc/PID/cwd, /proc/PID/root).
static int leaves_file_system(walk_visitor_t &v, const char *path, const struct stat &st, dev_t dir_dev)
{
    if (st.st_dev == dir_dev)
        return 0;
    if (run_state.one_file_system)
        return 1;
    const char *type = kernel_fs_type(path, st);
    if (!type)
        return 0;
    report_message(*v.report, "proc_dir_list: Kernel file system %s, skipping %s\n", type, path);
    return 1;
}

// One regular file of the walk, in the directory of device dir_dev:
// exclusions, the scan and its hit count.
static void walk_file(walk_visitor_t &v, const char *path, const struct stat &st, dev_t dir_dev)
{
    if (is_allowed_file_type(path))
        return;
    if (is_own_output(*v.report, path, st, ""))
        return;
    if (leaves_file_system(v, path, st, dir_dev))
        return;
    v.file(v, path, st, 1);
}

static int walk(walk_visitor_t &v, const char *dir, const dir_chain *up, linked_dirs &linked);

// The open log or the file standard output writes to, however it is
// reached: its size tells whether it is left out with a message or
// passed over as empty.
static int is_open_log(const struct stat &st)
{
    return S_ISREG(st.st_mode) && ((streams.log_ino && st.st_dev == streams.log_dev && st.st_ino == streams.log_ino) ||
                                   is_output_file(st));
}

// stat()s an entry of the walk, reporting a failure twice: -1 then.
static int stat_entry(report_t &r, const char *path, struct stat *st)
{
    if (get_file_stat(r, path, st) == 0)
        return 0;
    if (errno == ENOENT)
        report_message(r, "proc_dir_list: file %s not found, can't stat\n", path);
    else
        report_message(r, "proc_dir_list: Cannot stat file %s; errno=%d\n", path, errno);
    return -1;
}

void walk_listed_file(walk_visitor_t &v, const char *path, dev_t dir_dev)
{
    struct stat st;
    // A file that became a directory since it was listed is not entered.
    if (stat_entry(*v.report, path, &st) != 0)
        return;
    if (is_open_log(st))
        v.own_output(v, path, st);
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
        walk_file(v, path, st, dir_dev);
}

// One entry of the directory held in path[0..dir_len). Returns 1 when the
// entry could not be stat'ed.
static int walk_entry(walk_visitor_t &v, char *path, size_t dir_len, const char *name, unsigned char type,
                      const dir_chain *chain, linked_dirs &linked)
{
    report_t &r = *v.report;
    size_t name_len = strlen(name);
    if (dir_len + name_len > PATH_CAPACITY) {
        report_message(r, "proc_dir_list: Path too long, skipping %.*s%s\n", (int)dir_len, path, name);
        return 0;
    }
    memcpy(path + dir_len, name, name_len + 1);
    // Before its stat, so that nothing of an entry left out is touched.
    if (is_excluded(path, dir_len))
        return 0;

    if (type == DT_REG && v.listed(v, path, chain->dev))
        return 0;
    struct stat st;
    if (stat_entry(r, path, &st) == -1)
        return 1;

    if (S_ISDIR(st.st_mode)) {
        if (dir_len + name_len + 1 > PATH_CAPACITY) {
            report_message(r, "proc_dir_list: Path too long, skipping %.*s%s\n", (int)dir_len, path, name);
            return 0;
        }
        int linked_to = is_link(path, type);
        path[dir_len + name_len] = '/';
        path[dir_len + name_len + 1] = '\0';
        if (leaves_file_system(v, path, st, chain->dev))
            return 0;
        if (on_chain(chain, st)) {
            report_message(r, "proc_dir_list: Directory loop, not entering %s\n", path);
            return 0;
        }
        if (linked_to && !enter_linked(linked, st)) {
            report_message(r, "proc_dir_list: Directory already entered %d times through links, not entering %s\n",
                           (int)LINKED_DIR_LIMIT, path);
            return 0;
        }
        dir_chain self = {st.st_dev, st.st_ino, chain};
        walk(v, path, &self, linked);
    } else if (is_open_log(st)) {
        v.own_output(v, path, st);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
        walk_file(v, path, st, chain->dev);
    }
    return 0;
}

int read_listing(DIR *d, listing_t &l)
{
    enum { ENTRY_MAX = 1 + 255 + 1 };  // a type, the longest name, its '\0'
    l.len = 0;
    while (l.len + ENTRY_MAX <= LISTING_BYTES) {
        if (l.len + ENTRY_MAX > l.size) {
            size_t size = l.size ? 2 * l.size : 4096;
            char *bigger = (char *)realloc(l.bytes, size);
            if (!bigger)
                return -1;
            l.bytes = bigger;
            l.size = size;
        }
        struct dirent *e = readdir(d);
        if (!e)
            return 1;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        size_t n = strlen(e->d_name);
        l.bytes[l.len] = (char)e->d_type;
        memcpy(l.bytes + l.len + 1, e->d_name, n + 1);
        l.len += n + 2;
    }
    return 0;
}

// Where the entry of l at byte at ends.
static size_t after(const listing_t &l, size_t at) { return at + strlen(l.bytes + at + 1) + 2; }

// Asks for the listings of the directories among l's entries from *at on
// to be read ahead, while there is room; *at is left where it stopped.
// The directory listed is on device dev.
static void ask_ahead(walk_visitor_t &v, char *path, size_t dir_len, const listing_t &l, size_t *at, dev_t dev)
{
    for (; *at < l.len; *at = after(l, *at)) {
        const char *name = l.bytes + *at + 1;
        size_t name_len = strlen(name);
        if ((unsigned char)l.bytes[*at] != DT_DIR || dir_len + name_len + 1 > PATH_CAPACITY)
            continue;
        memcpy(path + dir_len, name, name_len + 1);
        if (is_excluded(path, dir_len)) {
            path[dir_len] = '\0';
            continue;
        }
        memcpy(path + dir_len + name_len, "/", 2);
        int asked = v.list_ahead(v, path, dev);
        path[dir_len] = '\0';
        if (!asked)
            return;
    }
}

// Searches the directory dir; up is the chain down to it, null for the
// start directory.
static int walk(walk_visitor_t &v, const char *dir, const dir_chain *up, linked_dirs &linked)
{
    report_t &r = *v.report;
    size_t dir_len = strlen(dir);
    if (dir_len > PATH_CAPACITY) {
        report_message(r, "proc_dir_list: Path too long, skipping %s%s\n", dir, "");
        return 1;
    }
    listing_t l = {nullptr, 0, 0};
    DIR *d = nullptr;
    int whole = up && v.pre_listed(v, dir, up->dev, up->ino, l);
    if (!whole) {
        errno = 0;
        d = opendir(dir);
        if (!d) {
            report_message(r, "proc_dir_list: Can't open dir %s; errno=%d\n", dir, errno);
            free(l.bytes);
            return 1;
        }
        // What was opened is the directory its stat saw, not one put at
        // its path since, such as a link to /proc or out of the tree.
        struct stat st;
        if (up && (fstat(dirfd(d), &st) != 0 || st.st_dev != up->dev || st.st_ino != up->ino)) {
            report_message(r, "proc_dir_list: %s changed before it could be opened, skipping\n", dir);
            closedir(d);
            free(l.bytes);
            return 1;
        }
    }

    // The start directory heads the chain; below it the parent put each
    // directory there from the stat of its entry.
    dir_chain top;
    if (!up) {
        struct stat st;
        top = {0, 0, nullptr};
        if (fstat(dirfd(d), &st) == 0)
            top = {st.st_dev, st.st_ino, nullptr};
        up = &top;
    }

    errno = 0;
    char *path = (char *)malloc(PATH_CAPACITY + 1);
    if (!path) {
        report_message(r, "proc_dir_list: Can't allocate enough space; errno=%d\n", errno);
        if (d)
            closedir(d);
        free(l.bytes);
        return 1;
    }
    memcpy(path, dir, dir_len + 1);

    // The entries are read a listing at a time, and the directory closed
    // once they are all read, so that a deep tree does not hold a
    // descriptor for each of its levels.
    int result = 0;
    while (!stop_signal) {
        int end = d ? read_listing(d, l) : 1;
        if (end == -1) {
            report_message(r, "proc_dir_list: Can't allocate enough space; errno=%d\n", ENOMEM);
            result = 1;
        }
        if (end && d) {
            closedir(d);
            d = nullptr;
        }
        // The directories listed are asked for in their order, as far as
        // there is room; on entering one, room may have come free.
        size_t ahead = 0;
        ask_ahead(v, path, dir_len, l, &ahead, up->dev);
        for (size_t at = 0; at < l.len && !stop_signal; at = after(l, at)) {
            unsigned char type = (unsigned char)l.bytes[at];
            if (type == DT_DIR) {
                ahead = ahead > at ? ahead : after(l, at);
                ask_ahead(v, path, dir_len, l, &ahead, up->dev);
            }
            result |= walk_entry(v, path, dir_len, l.bytes + at + 1, type, up, linked);
            path[dir_len] = '\0';
        }
        if (!d)
            break;
    }

    v.leave_dir(v, dir);
    free(path);
    if (d)
        closedir(d);
    free(l.bytes);
    return result;
}

int proc_dir_list(walk_visitor_t &v, const char *dir)
{
    linked_dirs linked = {nullptr, 0, 0};
    int result = walk(v, dir, nullptr, linked);
    free(linked.slots);
    return result;
}

int none_listed(walk_visitor_t &, const char *, dev_t) { return 0; }
int no_list_ahead(walk_visitor_t &, const char *, dev_t) { return 0; }
int none_pre_listed(walk_visitor_t &, const char *, dev_t, ino_t, listing_t &) { return 0; }
void no_leave_dir(walk_visitor_t &, const char *) {}
