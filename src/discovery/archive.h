// --decompress: archives and compressed files searched member by member.
#ifndef TARVIK_ARCHIVE_H
#define TARVIK_ARCHIVE_H

#include "detect/scan_state.h"
#include "discovery/decoder.h"

enum {
    // Containers opened inside one another, the file on disk the first;
    // one at the next level is searched as a plain member.
    ARCHIVE_DEPTH = 3,
    // A file may expand to EXPAND_RATIO times its size on disk, all its
    // members at every depth together; one smaller than EXPAND_FLOOR as
    // much as one of that size.
    EXPAND_RATIO = 100,
    EXPAND_FLOOR = 1 << 20,
    // What the header of each member counts against that, with its name.
    HEADER_COST = 512,
};

// A member is searched up to this many bytes.
#define MEMBER_MAX (64LL << 30)

// A zip or 7-Zip archive that is not the file on disk is read into memory
// up to this size, so that it can be read as its format wants.
#define IN_MEMORY_MAX (32LL << 20)

enum { SEARCHED_MEMBERS = 1 };

// The decoder of archives and compressed files (decoder.h), the kind
// decode_file is given for them.
enum { DECODE_ARCHIVE = 0, DECODE_DOCUMENTS = 1 };
int decode_archive(const decode_job &job);
// With --documents: PDFs, mail and Office text too.
int decode_documents(const decode_job &job);
void prepare_archive_decoder();

// Searches the regular file at path as tarvik() does and returns what it
// returns; with --decompress, a file whose content is an archive or a
// compressed file is searched member by member instead, each member as a
// file named "path{member}" with its own hit count line, and the result is
// SEARCHED_MEMBERS.
int search_file(const char *path);

// The same for the file open as fd, size bytes long, with the caller's
// scan record: the file's and every member's scan. fd is closed.
int search_open_file(scan_state_t &s, const char *path, int fd, long long size);

// Whether the file open as fd may be searched member by member: it is, or
// looks like, a container. fd is left at its start.
bool may_hold_members(int fd);

#endif
