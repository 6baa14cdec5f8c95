// Leaving paths out by pattern (--exclude).
#ifndef TARVIK_EXCLUDE_H
#define TARVIK_EXCLUDE_H

#include <stddef.h>

// Takes one more pattern, a trailing '/' cut off in place: 0 when there
// is no room for it.
int add_exclude(char *pattern);

// 1 when the walk leaves out its entry path, whose own name begins at
// path + name_at: a pattern with a '/' is matched with the whole path, one
// without with the name.
int is_excluded(const char *path, size_t name_at);

#endif
