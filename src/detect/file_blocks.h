// The blocks of an open file: read, or mapped when the file is large and
// regular, with the recovery from a file that shrinks under its mapping.
#ifndef TARVIK_FILE_BLOCKS_H
#define TARVIK_FILE_BLOCKS_H

#include "detect/scan_state.h"

// Scans the open file fd from its start, block after block, until it ends,
// a read fails (reported on standard error with path), the -l limit is
// reached or a stop signal is set.
void scan_file_blocks(scan_state_t &s, int fd, const char *path);

#endif
