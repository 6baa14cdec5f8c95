// The directory walk and the facts of a file.
#ifndef TARVIK_WALK_H
#define TARVIK_WALK_H

#include <sys/stat.h>

enum { PATH_CAPACITY = 2048 };

// Searches the tree below dir, which ends in '/'. 0 when the directory was
// read to its end, 1 when it or one of its entries could not be read.
int proc_dir_list(const char *dir);

// 1 when path is the run's own log file: its name holds the -o text, or it
// is the same file (device and inode) as the open log, however it is spelt.
int is_log_file(const char *path, const struct stat &st);

// 1 when st is the regular file that standard output writes to.
int is_output_file(const struct stat &st);

// stat()s path into *st and records its times and identity in run_state:
// 0, or -1 after reporting the failure.
int get_file_stat(const char *path, struct stat *st);

// "PATH: N hits" on standard output, the path escaped.
void print_hit_count(const char *path, long long hits);

#endif
