// Decoders of hostile files, run in a child process: whatever a file
// makes its decoder do, it costs that file only. The decoder reports the
// members it finds (names, bytes, messages) to the thread that asked for
// it, which scans the bytes and writes everything in order; its memory is
// limited, and a stop ends it at once.
#ifndef TARVIK_DECODER_H
#define TARVIK_DECODER_H

#include <stddef.h>

#include "detect/scan_state.h"

// The data (heap and mappings) a decoder may take, whatever its file
// claims to need.
#define DECODER_DATA_MAX (256LL << 20)

// The file a decoder is given.
struct decode_job {
    int fd;                  // open, at its start; the decoder may seek it
    const char *path;        // as given or built by the walk
    long long size;
};

// A decoder reports the file's members through decoded_* and returns
// DECODED_MEMBERS, or DECODED_PLAIN when the file is to be searched as it
// is instead (after a message saying why, if it looked like a container).
enum { DECODED_PLAIN = 0, DECODED_MEMBERS = 1 };
typedef int (*decode_fn)(const decode_job &job);

struct decoder_t {
    decode_fn decode;
    const char *what;        // for messages: "archive"
    void (*prepare)();       // or null: run once in the decoder process, so
                             // that each fork finds it done
};

// The decoders, by kind; main and the fuzz targets set them once.
void set_decoders(const decoder_t *table, int count);

// Decodes the file open as fd (size bytes, named path) with the decoder of
// kind, scanning each member with s as a file of its own; fd stays open.
// Returns what the decoder returned. When it ends by a signal or an
// exit of its own, that is told, and DECODED_PLAIN returned if it had
// found no member; a stop kills it, and DECODED_MEMBERS is returned.
int decode_file(scan_state_t &s, const char *path, int fd, long long size, int kind);

// Decoders run in this process instead, for the fuzz targets: no limit
// holds them.
void decode_in_process();

// The decoder process's own main: started by decode_file with argv[0]
// DECODER_ARGV0 and nothing else, and descriptor 3 a socket of packets
// whose other end is its parent's, it has each file it is given decoded by
// a fork of its own, a fresh one after a file that was damaged or took
// much memory. started_as_decoder tells the process so started.
#define DECODER_ARGV0 "tarvik: decoder"
bool started_as_decoder(int argc);
int decoder_main();

// ---------------------------------------------------------------------------
// What a decoder reports, in order. Members are numbered from 1 by the
// decoder; a member's path is written as result lines show it (escaped),
// and its status line shows it from name_at on.

void decoded_member(long long seq, const char *path, size_t len, size_t name_at);

// A member's bytes, in pieces of any size. false once its search is over
// (-l): the rest of it need not be given.
bool decoded_data(long long seq, const void *bytes, size_t n);

// Whether the search of member seq is over, as decoded_data would say.
bool decoded_skipped(long long seq);

void decoded_end(long long seq);

// A message, whole lines, escaped already; about member seq, or about
// none (0). One about a member whose search -l ended is dropped: whether
// the decoder met its cause before it heard of the end must not matter.
void decoded_note(long long seq, const char *text, size_t len);

#endif
