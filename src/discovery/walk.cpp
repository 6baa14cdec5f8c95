#include "discovery/walk.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "detect/scanner.h"
#include "discovery/archive.h"
#include "discovery/extension.h"
#include "report/output.h"
#include "report/result.h"
#include "report/sink.h"
#include "run/run_state.h"

int get_file_stat(const char *path, struct stat *st)
{
    struct stat got;
    errno = 0;
    if (stat(path, &got) != 0) {
        int err = errno;
        if (err == ENOENT)
            message("get_file_stat: File %s not found, can't get stat info\n", path);
        else
            message("get_file_stat: Cannot stat file %s; errno=%d\n", path, err);
        errno = err;  // the caller reports the same failure
        return -1;
    }
    *st = got;
    // With threads each scan takes these from the stat it is handed.
    if (run_state.workers <= 1) {
        run_state.currfile_atime = got.st_atime;
        run_state.currfile_mtime = got.st_mtime;
        run_state.currfile_ctime = got.st_ctime;
        run_state.currfile_dev = got.st_dev;
        run_state.currfile_ino = got.st_ino;
    }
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

int is_log_file(const char *path, const struct stat &st)
{
    const run_state_t &rs = run_state;
    if (!rs.logfilename)
        return 0;
    return strstr(path, rs.logfilename) || (rs.log_ino && st.st_dev == rs.log_dev && st.st_ino == rs.log_ino);
}

int is_output_file(const struct stat &st)
{
    const out_stream &out = run_state.out;
    return out.fd && out.regular && st.st_dev == out.dev && st.st_ino == out.ino;
}

thread_local int (*hand_off)(const char *path, const struct stat &st, int walked);

void scan_walk_file(const char *path)
{
    run_state_t &rs = run_state;
    rs.file_hit_count = 0;
    // An archive prints its members' counts itself.
    if (search_file(path) == SEARCHED_MEMBERS)
        return;
    // A scan cut short by a stop gets no count line.
    if (stop_signal)
        return;
    if (rs.print_file_hit_count && rs.file_hit_count > 0)
        print_hit_count(path, rs.file_hit_count);
}

void print_hit_count(const char *path, long long hits)
{
    char name[4 * 4 * PATH_CAPACITY + 1];
    escape_path(path, name, sizeof name);
    if (!sink) {
        out_printf(run_state.out, "%s: %lld hits\n", name, hits);
        return;
    }
    char line[sizeof name + 32];
    int n = snprintf(line, sizeof line, "%s: %lld hits\n", name, hits);
    sink_put(R_OUT, 0, -1, line, n < (int)sizeof line ? (size_t)n : sizeof line - 1);
}

// One regular file of the walk: exclusions, the scan and its hit count.
static void walk_file(const char *path, const struct stat &st)
{
    if (is_allowed_file_type(path))
        return;
    if (is_log_file(path, st)) {
        message("We seem to be hitting our log file, so we'll leave this out of the search -> %s\n", path);
        return;
    }
    if (is_output_file(st)) {
        message("tarvik: %s: input file is also the output\n", path);
        return;
    }
    if (hand_off && hand_off(path, st, 1))
        return;
    scan_walk_file(path);
}

static int walk(const char *dir, const dir_chain *up, linked_dirs &linked);

thread_local int (*defer_stat)(const char *path);
thread_local void (*log_check)(const char *path);

// The open log or the file standard output writes to, however it is
// reached: its size tells whether it is left out with a message or
// passed over as empty.
static int is_open_log(const struct stat &st)
{
    const run_state_t &rs = run_state;
    return S_ISREG(st.st_mode) && ((rs.log_ino && st.st_dev == rs.log_dev && st.st_ino == rs.log_ino) ||
                                   is_output_file(st));
}

// stat()s an entry of the walk, reporting a failure twice: -1 then.
static int stat_entry(const char *path, struct stat *st)
{
    if (get_file_stat(path, st) == 0)
        return 0;
    if (errno == ENOENT)
        message("proc_dir_list: file %s not found, can't stat\n", path);
    else
        message("proc_dir_list: Cannot stat file %s; errno=%d\n", path, errno);
    return -1;
}

void walk_listed_file(const char *path)
{
    struct stat st;
    // A file that became a directory since it was listed is not entered.
    if (stat_entry(path, &st) != 0)
        return;
    if (log_check && is_open_log(st))
        log_check(path);
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
        walk_file(path, st);
}

// One entry of the directory held in path[0..dir_len). Returns 1 when the
// entry could not be stat'ed.
static int walk_entry(char *path, size_t dir_len, const struct dirent *e, const dir_chain *chain,
                      linked_dirs &linked)
{
    const char *name = e->d_name;
    size_t name_len = strlen(name);
    if (dir_len + name_len > PATH_CAPACITY) {
        message("proc_dir_list: Path too long, skipping %.*s%s\n", (int)dir_len, path, name);
        return 0;
    }
    memcpy(path + dir_len, name, name_len + 1);

    if (e->d_type == DT_REG && defer_stat && defer_stat(path))
        return 0;
    struct stat st;
    if (stat_entry(path, &st) == -1)
        return 1;

    if (S_ISDIR(st.st_mode)) {
        if (dir_len + name_len + 1 > PATH_CAPACITY) {
            message("proc_dir_list: Path too long, skipping %.*s%s\n", (int)dir_len, path, name);
            return 0;
        }
        int linked_to = is_link(path, e->d_type);
        path[dir_len + name_len] = '/';
        path[dir_len + name_len + 1] = '\0';
        if (on_chain(chain, st)) {
            message("proc_dir_list: Directory loop, not entering %s\n", path);
            return 0;
        }
        if (linked_to && !enter_linked(linked, st)) {
            message("proc_dir_list: Directory already entered %d times through links, not entering %s\n",
                    (int)LINKED_DIR_LIMIT, path);
            return 0;
        }
        dir_chain self = {st.st_dev, st.st_ino, chain};
        walk(path, &self, linked);
    } else if (log_check && is_open_log(st)) {
        log_check(path);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
        walk_file(path, st);
    }
    return 0;
}

static int walk(const char *dir, const dir_chain *up, linked_dirs &linked)
{
    size_t dir_len = strlen(dir);
    if (dir_len > PATH_CAPACITY) {
        message("proc_dir_list: Path too long, skipping %s%s\n", dir, "");
        return 1;
    }
    errno = 0;
    DIR *d = opendir(dir);
    if (!d) {
        message("proc_dir_list: Can't open dir %s; errno=%d\n", dir, errno);
        return 1;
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
        message("proc_dir_list: Can't allocate enough space; errno=%d\n", errno);
        closedir(d);
        return 1;
    }
    memcpy(path, dir, dir_len + 1);

    int result = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (stop_signal)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        result |= walk_entry(path, dir_len, e, up, linked);
        path[dir_len] = '\0';
    }

    free(path);
    closedir(d);
    return result;
}

int proc_dir_list(const char *dir)
{
    linked_dirs linked = {nullptr, 0, 0};
    int result = walk(dir, nullptr, linked);
    free(linked.slots);
    return result;
}
