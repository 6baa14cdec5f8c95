// The directory walk and the facts of a file.
#ifndef TARVIK_WALK_H
#define TARVIK_WALK_H

#include <dirent.h>
#include <sys/stat.h>

struct report_t;

enum { PATH_CAPACITY = 2048 };

struct listing_t;

// What the walk calls, given by whoever walks: the run of one thread, the
// walker thread, or a worker that stats a listed file for it.
struct walk_visitor_t {
    report_t *report;  // where the walk's messages go
    // A file to search: path and st as the walk found them, walked 0 for
    // the start path itself.
    void (*file)(walk_visitor_t &v, const char *path, const struct stat &st, int walked);
    // A regular file that a directory of device dir_dev lists, before its
    // stat: 1 when it is taken, and walk_listed_file makes the rest of the
    // walk's steps for it elsewhere; 0 when the walk goes on with it.
    int (*listed)(walk_visitor_t &v, const char *path, dev_t dir_dev);
    // The open log itself or the file standard output writes to, however
    // the walk reaches it: whether it is empty, and so passed over, depends
    // on what has been written before it in the order of the output.
    void (*own_output)(walk_visitor_t &v, const char *path, const struct stat &st);
    // Listings read ahead of the walk. list_ahead asks for the listing of
    // dir (a path ending in '/'), to be read only when dir lies on the
    // device of its parent, up_dev: 0 when there is no room for it.
    // pre_listed hands the walk that listing when it was read whole from
    // the directory of device dev and inode ino, swapping it into l: 1
    // then. leave_dir tells that the walk is done with dir and all below.
    int (*list_ahead)(walk_visitor_t &v, const char *dir, dev_t up_dev);
    int (*pre_listed)(walk_visitor_t &v, const char *dir, dev_t dev, ino_t ino, listing_t &l);
    void (*leave_dir)(walk_visitor_t &v, const char *dir);
};

// Searches the tree below dir, which ends in '/'. 0 when the directory was
// read to its end, 1 when it or one of its entries could not be read.
int proc_dir_list(walk_visitor_t &v, const char *dir);

// The visitor's steps for a walk that nobody lists ahead of, as one
// thread walks.
int none_listed(walk_visitor_t &v, const char *path, dev_t dir_dev);
int no_list_ahead(walk_visitor_t &v, const char *dir, dev_t up_dev);
int none_pre_listed(walk_visitor_t &v, const char *dir, dev_t dev, ino_t ino, listing_t &l);
void no_leave_dir(walk_visitor_t &v, const char *dir);

// 1 when st is the run's own log file, the same device and inode however
// its path is spelt; every other file is searched, whatever its name.
int is_log_file(const struct stat &st);

// 1 when st is the regular file that standard output writes to.
int is_output_file(const struct stat &st);

// 1 when st is the run's log or the file standard output writes to, after
// saying so through r: who comes before the log's message ("" or "main: ").
int is_own_output(report_t &r, const char *path, const struct stat &st, const char *who);

// The run's own output found by the walk, as one thread would find it
// there: a file that is not empty is left out with the message.
void judge_own_output(report_t &r, const char *path, const struct stat &st);

// stat()s path into *st and, without threads, records its facts in the
// run's scan record (run_scan): 0, or -1 after reporting the failure
// through r.
int get_file_stat(report_t &r, const char *path, struct stat *st);

// The walk's steps for a file that the visitor's listed took.
void walk_listed_file(walk_visitor_t &v, const char *path, dev_t dir_dev);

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

#endif
