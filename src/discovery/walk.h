// The directory walk and the facts of a file.
#ifndef TARVIK_WALK_H
#define TARVIK_WALK_H

#include <dirent.h>
#include <sys/stat.h>

enum { PATH_CAPACITY = 2048 };

// Searches the tree below dir, which ends in '/'. 0 when the directory was
// read to its end, 1 when it or one of its entries could not be read.
int proc_dir_list(const char *dir);

// 1 when st is the run's own log file, the same device and inode however
// its path is spelt; every other file is searched, whatever its name.
int is_log_file(const struct stat &st);

// 1 when st is the regular file that standard output writes to.
int is_output_file(const struct stat &st);

// 1 when st is the run's log or the file standard output writes to, after
// saying so: who comes before the log's message ("" or "main: ").
int is_own_output(const char *path, const struct stat &st, const char *who);

// stat()s path into *st and, without threads, records its facts in the
// run's scan record (run_scan): 0, or -1 after reporting the failure.
int get_file_stat(const char *path, struct stat *st);

// "PATH: N hits" on standard output, the path escaped.
void print_hit_count(const char *path, long long hits);

// The same for a path escaped already, as an archive member's is.
void print_hit_line(const char *shown, long long hits);

// Scans a file of the walk and prints its hit count line (-c).
void scan_walk_file(const char *path);

// When set, a file to scan is handed to it instead: path and st as the
// walk found them, walked 0 for the start path itself. Returns 1 when it
// took the file.
extern thread_local int (*hand_off)(const char *path, const struct stat &st, int walked);

// When set, a regular file that a directory lists may be handed to it
// before its stat, with the device of that directory: 1 when it took the
// file. walk_listed_file then makes the rest of the walk's steps for it.
extern thread_local int (*defer_stat)(const char *path, dev_t dir_dev);
void walk_listed_file(const char *path, dev_t dir_dev);

// When set, the open log itself, however the walk reaches it, is handed to
// it: whether it is empty, and so passed over, depends on what has been
// written before it in the order of the output, which only the writer
// knows.
extern thread_local void (*log_check)(const char *path);

// The entries of a directory in the order readdir gives them, "." and ".."
// left out: for each, its d_type byte, then its name and a '\0'.
struct listing_t {
    char *bytes;  // malloc'd, grown as it fills
    size_t len, size;
};

// Room a listing may take: a directory whose entries need more is read
// on from its open stream as the walk goes.
enum { LISTING_BYTES = 32768 };

// Reads d's entries on into l, which it empties first, until their end
// (1) or until l is full (0); -1 when there is no memory for more.
int read_listing(DIR *d, listing_t &l);

// When set, other threads list directories ahead of the walk. list_ahead
// asks for the listing of dir (a path ending in '/'), to be read only when
// dir lies on the device of its parent, up_dev: 0 when there is no room
// for it. pre_listed hands the walk that listing when it was read
// whole from the directory of device dev and inode ino, swapping it into
// l: 1 then. leave_dir tells that the walk is done with dir and all below.
extern thread_local int (*list_ahead)(const char *dir, dev_t up_dev);
extern thread_local int (*pre_listed)(const char *dir, dev_t dev, ino_t ino, listing_t &l);
extern thread_local void (*leave_dir)(const char *dir);

#endif
