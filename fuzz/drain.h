// What the fuzz targets' stand-ins for standard streams hold.
#ifndef TARVIK_FUZZ_DRAIN_H
#define TARVIK_FUZZ_DRAIN_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

// The bytes written to the memory file fd, which is then emptied.
static inline std::string drain(int fd)
{
    std::string s;
    off_t n = lseek(fd, 0, SEEK_END);
    s.resize((size_t)n);
    if (n > 0 && pread(fd, &s[0], (size_t)n, 0) != n)
        abort();
    if (ftruncate(fd, 0) != 0)
        abort();
    lseek(fd, 0, SEEK_SET);
    return s;
}

#endif
