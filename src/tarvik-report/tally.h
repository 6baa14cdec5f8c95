// What the logs add up to: the one record of a report's run.
#ifndef TARVIK_REPORT_TALLY_H
#define TARVIK_REPORT_TALLY_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvik-report/line.h"
#include "tarvik-report/text.h"

struct host_t {
    std::string name;
    uint64_t numbers, files;  // result lines; files that had them
    int logs, missing;        // logs named for it; of those, how many could not be read
    uint64_t unread;          // lines of its logs that are none of what tarvik writes
    // What tarvik's standard output and standard error told of its runs.
    uint64_t searched;        // the sum of their "Files searched"
    uint64_t summaries;       // "Files searched" lines read
    uint64_t errors;          // lines of its messages
    uint64_t starts, ends;    // runs begun and ended
    uint64_t stops;           // runs a stop signal ended early
    std::string stop_signal;  // the signal of the last of them
};

// Types seen, in the order first seen; two rows stand for lines without one.
enum { TYPE_NONE_F, TYPE_NONE_CUT, TYPE_NAMED };
struct type_count_t {
    std::string name;
    uint64_t numbers;
};

// Directories and files are a tree of names: each directory one node
// under its parent, each file one name in its directory, so that what a
// path costs is its last name, whatever its depth.
struct dir_t {
    uint64_t own, below;  // numbers in its files; in it and every directory below
    uint64_t name;        // where its name is in tally.names
    uint32_t name_len;
    int32_t parent;       // -1 at the top of a host's tree ("/", ".", or a first name)
    uint32_t host;
    uint32_t rank;        // its place when every directory is ordered by host and path
    uint8_t continued;    // a name in it begins a run of digits that its own path may end
};

struct file_t {
    uint64_t numbers;
    uint64_t name;        // where its name is in tally.names
    uint32_t name_len;
    uint32_t dir;
    uint32_t types;       // its first type_cell_t + 1, or 0
    uint8_t bare;         // its path has no slash: it is its name alone
    uint8_t cut;          // its path may have been cut at its end
};

// The lines of one type in a file, in a list for each file: a file holds
// few types.
struct type_cell_t {
    uint64_t numbers;
    uint32_t type;
    uint32_t next;        // the file's next cell + 1, or 0
};

// Open addressing over ids + 1 (0 is free).
struct index_t {
    std::vector<uint32_t> slot;
    size_t used;
};

// A set of nonzero numbers, by open addressing (0 is a free slot).
struct number_set_t {
    std::vector<uint64_t> slot;
    size_t count;
};

// With --csv, the lines of a file by type and number.
struct location_t {
    uint32_t file, type;
    uint64_t masked;  // mask_key, or 0 for a line without a whole number
    bool operator==(const location_t &o) const { return file == o.file && type == o.type && masked == o.masked; }
};
struct location_hash {
    size_t operator()(const location_t &k) const
    {
        return (size_t)((((uint64_t)k.file << 32 | k.type) ^ k.masked * 0xff51afd7ed558ccdULL) * 0x9e3779b97f4a7c15ULL >> 17);
    }
};

struct tally_t {
    std::vector<host_t> hosts;
    std::vector<type_count_t> types;
    std::unordered_map<std::string, uint32_t> type_ids;
    uint64_t marks[3];      // by track_mark
    uint64_t numbers;       // result lines
    number_set_t distinct;  // whole numbers
    number_set_t masked;    // mask_key of the numbers only known masked
    uint64_t distinct_count;
    int distinct_masked;    // distinct_count counts numbers by their masked form
    // Deques: growing one never copies it whole nor leaves room unused, and
    // these grow with every distinct file and type of a file.
    std::deque<dir_t> dirs;
    std::deque<file_t> files;
    index_t dir_index, file_index;
    std::string names;      // every name kept, end to end
    std::deque<type_cell_t> type_cells;
    int keep_locations;     // fill locations (for --csv)
    std::unordered_map<location_t, uint64_t, location_hash> locations;
    // The line before, whose path, directory and type most lines share.
    std::string last_path;
    uint32_t last_host;
    int64_t last_file;      // -1 for none
    std::string last_dir_text;
    uint32_t last_dir_host;
    int32_t last_dir;       // -1 for none
    uint32_t last_type;
};

extern tally_t tally;

// Empties the record.
void tally_start();

// The host of that name, added when new.
uint32_t tally_host(const char *name, size_t len);

// Counts one line of a log of the host, of any kind. Returns 0, or -1 when
// a result line's path holds what no escaped path can.
int tally_line(uint32_t host, const log_line_t &line);

// Sums every directory's numbers into those above it, orders the tree,
// and counts the distinct numbers.
void tally_finish();

// A host's state, as the summary, the page and the CSV show it: "" when
// its logs were all read and its runs all ended.
const char *host_status(const host_t &h, char *buf, size_t cap);

// Orders for showing, each ending in a tie-break by host name and path so
// that every run shows the same: the k directories with the most numbers
// of their own (those with none left out), the k files with the most
// numbers, the hosts by numbers, the types by numbers (the rows of lines
// without a type last, when there are such lines), and a file's types.
std::vector<uint32_t> top_dirs(size_t k);
std::vector<uint32_t> top_files(size_t k);
std::vector<uint32_t> hosts_by_numbers();
std::vector<uint32_t> types_by_numbers();
std::vector<std::pair<uint32_t, uint64_t>> file_type_counts(uint32_t file);

// Every location, ordered by host, path, type and number.
std::vector<std::pair<location_t, uint64_t>> sorted_locations();

// How many directories have numbers of their own.
size_t dirs_with_numbers();

// Paths, as tarvik wrote them (doubled slashes once), and how their end
// is to be masked.
std::string dir_path(uint32_t dir);
std::string file_path(uint32_t file);
inline bool dir_end_continued(uint32_t dir) { return tally.dirs[dir].continued; }
inline bool file_end_cut(uint32_t file) { return tally.files[file].cut; }

// A place shown: host then path ("host:path" in the summary), masked as one.
void show_dir(std::string &out, uint32_t dir, show_mode mode, const char *host_sep = nullptr);
void show_file(std::string &out, uint32_t file, show_mode mode, const char *host_sep = nullptr);

#endif
