// What the logs add up to: the one record of a report's run.
#ifndef TARVIK_REPORT_TALLY_H
#define TARVIK_REPORT_TALLY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tarvik-report/line.h"

struct host_t {
    std::string name;
    uint64_t numbers, files;
    int logs, missing;  // logs named for it; of those, how many could not be read
    uint64_t unread;    // lines of its logs that were not result lines
};

// Types seen, in the order first seen; two rows stand for lines without one.
enum { TYPE_NONE_F, TYPE_NONE_CUT, TYPE_NAMED };
struct type_count_t {
    std::string name;
    uint64_t numbers;
};

struct file_t {
    uint64_t hash;
    uint32_t host, dir;
    size_t text, len;  // the escaped path, in tally.text
    uint64_t numbers;
};

struct dir_t {
    uint64_t hash;
    uint32_t host;
    int32_t parent;    // -1 at the top of a host's tree
    size_t text, len;  // the directory's path, in tally.text, slashes not doubled
    size_t name;       // where its last component begins in its path
    uint64_t own, below;  // numbers in its files; in it and every directory below
};

// Open addressing over ids + 1 (0 is free).
struct index_t {
    std::vector<uint32_t> slot;
    size_t used;
};

struct tally_t {
    std::vector<host_t> hosts;
    std::vector<type_count_t> types;
    uint64_t marks[3];  // by track_mark
    uint64_t numbers;   // result lines
    std::vector<uint64_t> distinct;  // the numbers as integers, 0 for a free slot
    size_t distinct_count;
    std::vector<file_t> files;
    std::vector<dir_t> dirs;
    index_t file_index, dir_index;
    std::string text;   // every path kept, end to end
    int64_t last_file;  // the file of the line before, -1 for none
};

extern tally_t tally;

// Empties the record.
void tally_start();

// The host of that name, added when new.
uint32_t tally_host(const char *name, size_t len);

// Counts one result line of a log of the host. Returns 0, or -1 when the
// path holds what no escaped path can.
int tally_line(uint32_t host, const log_line_t &line);

// Sums every directory's numbers into those above it.
void tally_finish();

// Orders for showing, each ending in a tie-break by host name and path so
// that every run shows the same: the k directories with the most numbers
// of their own (those with none left out), the k files with the most
// numbers, the hosts by numbers, and the types by numbers (the rows of
// lines without a type last, when there are such lines).
std::vector<uint32_t> top_dirs(size_t k);
std::vector<uint32_t> top_files(size_t k);
std::vector<uint32_t> hosts_by_numbers();
std::vector<uint32_t> types_by_numbers();

inline std::string file_path(const file_t &f) { return tally.text.substr(f.text, f.len); }
inline std::string dir_path(const dir_t &d) { return tally.text.substr(d.text, d.len); }

#endif
