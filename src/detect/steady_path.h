// Whether anybody could change what a path names between its stat and
// its open.
#ifndef TARVIK_STEADY_PATH_H
#define TARVIK_STEADY_PATH_H

// 1 when every directory that path passes through (the working directory
// first, for a relative path) is a directory, not a link, that only root
// or this process's user may change: owned by one of them, without write
// for group or others. Then nobody else can put another file, a link or a
// device at the path. 0 when one may, or cannot be told.
int path_is_steady(const char *path);

#endif
