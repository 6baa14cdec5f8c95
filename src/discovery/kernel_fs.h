// The kernel's own file systems (/proc, /sys, /dev and the like): views of
// the running system, not stored data.
#ifndef TARVIK_KERNEL_FS_H
#define TARVIK_KERNEL_FS_H

#include <sys/stat.h>

// The type ("proc", "sysfs", "devtmpfs", ...) of the kernel file system
// that holds path, which st describes; null for any other file system, or
// when path is no longer what st describes.
const char *kernel_fs_type(const char *path, const struct stat &st);

#endif
