// What a scan writes while threads run: records in the order one thread
// would write them, gathered per thread and handed on to the writer.
#ifndef TARVIK_SINK_H
#define TARVIK_SINK_H

#include <stddef.h>
#include <stdint.h>

enum record_kind : uint8_t {
    R_BEGIN,      // a file's scan began: it counts as searched; the path follows
    R_RESULT,     // result lines, whole (lines of them, tracks with a track mark)
    R_OUT,        // text for standard output
    R_ERR,        // text for standard error
    R_STATUS,     // a status call; pos is its count
    R_SEG_BEGIN,  // a segment of a large file: its file and number follow
    R_HEAD,       // the records before it depend on the carried run; pos ends them (flag 1: the whole segment)
    R_SEG_END,    // the segment's end: the carried run follows (flag 1: the file ended there)
    R_FILE_END,   // every segment of the file is done: its file follows
    R_UNIT_END,   // the end of a file's or a segment's records
    R_LOG_CHECK,  // the walk met the open log itself: the path follows
};

// A record: this head, then len bytes, padded to a multiple of 8.
struct record_t {
    uint8_t kind, flag;
    uint16_t len;
    uint16_t lines, tracks;  // R_RESULT
    uint32_t unused;
    long long pos;  // the byte of the file that made it (R_RESULT: the last line's), or -1
};

enum { SINK_SIZE = 32768 };

// Records gathered by one thread in buf until flush hands them on and
// gives it room again. Result lines that follow each other go as one
// record, unless the writer must see each (join_results 0).
struct sink_t {
    char *buf;
    size_t len;
    void (*flush)(sink_t *);
    // A segment's scan: the R_HEAD record goes before the first record
    // at or after head_end; -1 when none is due.
    long long head_end;
    long long results_at;  // where the last record begins when it holds results, or -1
    int join_results;
};

// Room a record takes in a sink.
size_t record_size(size_t len);

// Hands on what the sink holds.
void sink_flush(sink_t *s);

void sink_put(sink_t *sink, int kind, int flag, long long pos, const void *bytes, size_t len);

#endif
