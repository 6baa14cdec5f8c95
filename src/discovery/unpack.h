// The decoding side of --decompress: the containers open inside one
// another while a file is decoded, and what the files of the decoder
// share (archive_*.cpp).
#ifndef TARVIK_UNPACK_H
#define TARVIK_UNPACK_H

#include <archive.h>
#include <stddef.h>

#include "discovery/archive.h"
#include "discovery/compressed.h"
#include "discovery/walk.h"

// A level is one container: its bytes (the file, or the member of the
// level above), the compressions peeled off them, and then either an
// archive format, whose members go on, or a compressed file's one member.
// Every stream keeps its first bytes, so that what turns out to be no
// container can be read again from its start as a plain member.

enum {
    // A stream's first bytes, kept to be read again; by them libarchive
    // tells whether it is an archive.
    SNIFF_SIZE = 256 << 10,
    READ_SIZE = 256 << 10,        // one read of the file on disk
    STAGE_OUT = 256 << 10,        // one piece of decompressed bytes
    ZEROS_SIZE = 64 << 10,        // the holes of sparse members come from here
    MAX_STAGES = 3,               // compressions inside one another, in one container
    SNIFF_MAX = 1 << 20,          // what the search reads of a file to tell whether it is a container
    DOCUMENT_HEAD = 1 << 10,      // ...and first, with --documents: where a PDF says it is one
    MEMBER_PATH_CAPACITY = 4 * PATH_CAPACITY,
    SHOWN_CAPACITY = 4 * MEMBER_PATH_CAPACITY,
    NOTE_CAPACITY = 3 * 1024,
    REASON_CAPACITY = NOTE_CAPACITY / 2,
};

// The readers new_reader makes.
enum { READ_BY_START, READ_ZIP_SEEKABLE, READ_ZIP_STREAMING, READ_ANY };

// With --documents, documents and mail are told by their first bytes.
enum { DOC_NONE, DOC_PDF, DOC_MAIL };

enum { PLAIN, ARCHIVE, COMPRESSED, EMPTY };
enum { MEMBER_READING, MEMBER_DONE, MEMBER_FAILED, MEMBER_CUT };
enum { F_FILE, F_MEMBER, F_STAGE };

struct unpack;
struct level;

// A stream of bytes: the file on disk, the current member of the level
// above, or what a compression decodes from the stream below it. The
// first bytes of the last two are kept in head and handed out again
// until anything past them is.
struct feed {
    int kind;
    level *lv;
    int fd;                      // F_FILE
    feed *below;                 // F_STAGE
    decompressor *dz;
    int codec;
    unsigned char *out;
    unsigned char *head;
    size_t head_cap, head_len, head_at;
    unsigned char *grown;        // head moved to the heap to hold more
    bool whole;                  // the stream ends within head
    bool keep;                   // what is read past head joins it: the level is being opened
    bool past;                   // bytes after head were handed out
    bool failed;                 // nothing more can be read of it
    bool failed_above;           // ...since the member it is read from failed or was cut
    char why[REASON_CAPACITY];
};

struct level {
    unpack *u;
    level *up;                   // the container this one is a member of
    int depth;
    feed raw;                    // its bytes
    feed stages[MAX_STAGES];     // the compressions on them
    int nstages;
    feed *stream;                // the last of them: what the format reads
    struct archive *a;
    int kind;
    bool decodes;                // its format decodes its members: zip, 7-Zip
    int first_r;                 // the first header, read when it was opened
    struct archive_entry *first_e;
    size_t path_len, shown_len;  // its own path, as read and as shown
    size_t name_at;              // where its own name begins in the path
    long long members;           // headers read
    long long searched_at, failures_at;  // the counts when it was opened
    bool dead;                   // its stream failed: nothing more comes
    bool stream_told;            // ...and that was told
    bool in_member;              // between a member's header and the next
    bool no_directory;           // a zip read without its central directory
    char doubt[REASON_CAPACITY]; // why compressed data is no archive, though it began like one
    char held[NOTE_CAPACITY];    // its own message, held while nothing of it is searched
    size_t held_len;

    // Its current member.
    int state;
    long long pos, got;          // offset of the next byte; bytes taken
    long long hole;              // zeros due before next
    const unsigned char *next;
    size_t next_len;
    char reason[REASON_CAPACITY];  // why it failed, was cut or is in doubt
    bool warned;                 // libarchive doubts the bytes it gave (a bad CRC)
    bool told;                   // the reason is out
    long long seq;               // its number, once it is searched
};

struct unpack {
    int fd;
    char path[MEMBER_PATH_CAPACITY + 1];   // the current member's path
    size_t path_len;
    size_t name_at;                        // where the current member's name begins in path
    char shown[SHOWN_CAPACITY + 1];        // the same, as result lines show it
    size_t shown_len;
    size_t status_at;                      // where the status line's name begins in shown
    long long budget, expanded;            // bytes the file may expand to, and has
    long long member_max;
    bool ended;                            // the budget is spent: nothing more of the file
    long long seq;                         // members begun
    long long searched;                    // members with a byte handed to the search
    long long failures;                    // errors told
    int depth;                             // the deepest level open
    // The cut, told once what it cut has ended.
    bool cut_due;
    int cut_level;
    bool cut_in_member;
    long long cut_members;
    char cut_path[SHOWN_CAPACITY + 1];
    level levels[ARCHIVE_DEPTH];
    unsigned char sniff[ARCHIVE_DEPTH][SNIFF_SIZE];
    unsigned char stage_head[ARCHIVE_DEPTH][MAX_STAGES][SNIFF_SIZE];
    unsigned char stage_out[ARCHIVE_DEPTH][MAX_STAGES][STAGE_OUT];
    unsigned char filebuf[READ_SIZE];
    unsigned char filehead[SNIFF_SIZE];
};

// One member's bytes handed to the search, under the current path.
struct member_out {
    unpack *u;
    long long seq;
    bool begun;
    bool over;  // its search is over (-l): the rest need not be given
};

// archive_notes.cpp
void release_held(unpack *u);
void note(unpack *u, long long seq, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool told_above(const level *lv);
void reason_of(struct archive *a, char *out, size_t cap);
void note_container(level *lv, const char *reason, const char *tail);
void tell_searched_plain(level *lv);
void tell_member(level *lv);

// archive_budget.cpp
void tell_cut(unpack *u);
long long expand(unpack *u, long long n);

// archive_stream.cpp
long pull(feed *f, const unsigned char **p, size_t max);
long pull_for_dz(void *from, const unsigned char **p);
long peek(feed *f, size_t want);
bool rewind_feed(feed *f);
bool seekable(const feed *f);
void keep_streams(level *lv, bool keep);
void init_feed(feed *f, level *lv, int kind, unsigned char *head, size_t cap);
void free_feed(feed *f);
bool stream_bytes(level *lv, long long at, unsigned char *out, size_t n);

// archive_open.cpp
struct archive *new_reader(int which);
int open_level(level *lv, char *why, size_t cap);
void close_level(level *lv);

// archive_members.cpp
feed *stream_failed(level *lv);
size_t member_piece(level *lv, const unsigned char **p, size_t max);
void pass_over(level *lv);
size_t enter_member(unpack *u, const char *name, size_t name_len, size_t *shown_mark);
void leave_member(unpack *u, size_t mark, size_t shown_mark);
size_t compressed_name(level *lv, char *out, size_t cap);
void out_begin(member_out &o, unpack *u);
bool out_data(member_out &o, const void *p, size_t n);
void out_end(member_out &o);
void emit_member(level *lv, feed *from);
void begin_member(level *lv);

// archive_walk.cpp
level *inner_level(level *up, int depth, unsigned char *head, size_t cap);
void search_member(level *lv);
bool can_replay(const level *lv);
bool search_level(level *lv);

// archive_documents.cpp
int document_of(const unsigned char *head, size_t len, int *mail);
bool search_document(level *lv);
void office_member(level *lv);

#endif
