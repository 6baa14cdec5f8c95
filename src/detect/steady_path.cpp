// What a stat saw stays at its path until the open when nobody but root
// or this user can change a directory on the way, since nobody else can
// rename, link or unlink there. Such a file is opened directly; any other
// is held by O_PATH first (scanner.cpp), which costs a second open
// through /proc. Only root and this user can chmod or chown those
// directories later, so what is judged once holds for the run.
#include "detect/steady_path.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static bool steady_dir(const char *dir)
{
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The directories of the last path judged on this thread: the walk asks
// for the files of one directory after another, so only what differs from
// the last is looked at. steady_len is how much of last_dir is known to be
// steady, up to and including a '/'.
enum { DIR_CAPACITY = 4096 };
static thread_local char last_dir[DIR_CAPACITY];
static thread_local size_t last_len, steady_len;
static thread_local int cwd_steady = -1;  // not judged yet

int path_is_steady(const char *path)
{
    if (path[0] != '/') {
        if (cwd_steady < 0)
            cwd_steady = steady_dir(".");
        if (!cwd_steady)
            return 0;
    }
    const char *slash = strrchr(path, '/');
    size_t len = slash ? (size_t)(slash - path) + 1 : 0;
    if (len >= DIR_CAPACITY)
        return 0;
    // The directories both paths share, up to the last '/' they share.
    size_t same = 0;
    for (size_t i = 0; i < len && i < last_len && path[i] == last_dir[i]; i++)
        if (path[i] == '/')
            same = i + 1;
    bool judged = steady_len >= same;  // else one unsteady lies in what they share
    memcpy(last_dir, path, len);
    last_dir[len] = '\0';
    last_len = len;
    if (!judged)
        return 0;
    steady_len = same;
    for (size_t i = same; i < len; i++) {
        if (path[i] != '/')
            continue;
        char dir[DIR_CAPACITY];
        memcpy(dir, path, i + 1);
        dir[i ? i : 1] = '\0';  // "/" itself, else the name without its '/'
        if (!steady_dir(dir))
            return 0;
        steady_len = i + 1;
    }
    return 1;
}
