// Compressed streams: told by their first bytes and decompressed with each
// compressor's own library, so that every byte that can be decoded is
// given out, those before an error included.
#ifndef TARVIK_COMPRESSED_H
#define TARVIK_COMPRESSED_H

#include <stddef.h>

// What a compressed file's one member is named after: the file's name
// without the suffix, which becomes what it stands for.
struct codec_suffix {
    const char *suffix, *becomes;
};

struct codec_t {
    const char *name;             // as messages give it
    unsigned char magic[6];
    int magic_len;
    codec_suffix suffixes[3];     // the first with a null suffix ends them
};

extern const codec_t codecs[];
extern const int codec_count;

// The codec whose magic p[0, n) begins with, or -1.
int codec_of(const unsigned char *p, size_t n);

// The compressed bytes: pull points *p at the next piece and returns its
// length, 0 at their end, or -1 when they cannot be had.
typedef long (*pull_fn)(void *from, const unsigned char **p);

struct decompressor;

// A decompressor of codec over the bytes that pull gives; one whose
// window or dictionary needs more than memory_max bytes is refused on its
// first read. Null when there is no memory for it.
decompressor *dz_new(int codec, pull_fn pull, void *from, long long memory_max);

// Up to cap decoded bytes into out: their number, 0 at the end of the
// data, -1 on an error, with the reason in dz_reason, or when pull failed
// (dz_input_failed). Every byte decoded before an error comes first.
long dz_read(decompressor *d, unsigned char *out, size_t cap);
const char *dz_reason(const decompressor *d);
bool dz_input_failed(const decompressor *d);

void dz_free(decompressor *d);

#endif
