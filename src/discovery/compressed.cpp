// Compressed streams, decompressed with zlib, libbz2, liblzma, libzstd and
// liblz4 themselves rather than with libarchive's filters: those drop what
// they decoded of the last piece of output when the input ends too soon or
// is damaged, and a cut log.gz lost its last numbers. Here every byte that
// a decoder gives is handed on before its error. Concatenated streams
// (several gzip members, xz streams, zstd or lz4 frames) read as one, as
// the compressors' own tools read them; what follows the last one is left.
#include "discovery/compressed.h"

#include <bzlib.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

enum { C_GZIP, C_BZIP2, C_XZ, C_ZSTD, C_LZ4, C_LZ4_LEGACY };

const codec_t codecs[] = {
    {"gzip", {0x1f, 0x8b}, 2, {{".gz", ""}, {".tgz", ".tar"}, {nullptr, nullptr}}},
    {"bzip2", {'B', 'Z', 'h'}, 3, {{".bz2", ""}, {".tbz2", ".tar"}, {".tbz", ".tar"}}},
    {"xz", {0xfd, '7', 'z', 'X', 'Z', 0}, 6, {{".xz", ""}, {".txz", ".tar"}, {nullptr, nullptr}}},
    {"zstd", {0x28, 0xb5, 0x2f, 0xfd}, 4, {{".zst", ""}, {".tzst", ".tar"}, {nullptr, nullptr}}},
    {"lz4", {0x04, 0x22, 0x4d, 0x18}, 4, {{".lz4", ""}, {nullptr, nullptr}, {nullptr, nullptr}}},
    {"lz4", {0x02, 0x21, 0x4c, 0x18}, 4, {{".lz4", ""}, {nullptr, nullptr}, {nullptr, nullptr}}},
};
const int codec_count = (int)(sizeof codecs / sizeof codecs[0]);

int codec_of(const unsigned char *p, size_t n)
{
    for (int c = 0; c < codec_count; c++)
        if (n >= (size_t)codecs[c].magic_len && memcmp(p, codecs[c].magic, (size_t)codecs[c].magic_len) == 0)
            return c;
    return -1;
}

enum {
    LEGACY_BLOCK = 8 << 20,  // what one block of the old lz4 format decodes to at most
};

struct decompressor {
    int codec;
    pull_fn pull;
    void *from;
    const unsigned char *in;  // compressed bytes not yet taken
    size_t in_len;
    bool in_end;              // pull has given its last byte
    bool input_failed;        // pull could not give more
    bool ended;               // the last stream ended whole
    bool between;             // one stream ended: another may follow
    bool failed;
    long long memory_max;
    size_t hint;              // zstd and lz4: 0 when the frame ended whole
    char reason[256];
    z_stream z;
    bz_stream bz;
    lzma_stream xz;
    ZSTD_DStream *zs;
    LZ4F_dctx *lz;
    // The old lz4 format: blocks gathered whole, then decoded.
    unsigned char *block_in, *block_out;
    size_t block_have, block_need, out_len, out_at;
};

// Takes the next piece of input when all of the last is used; false when
// there is none.
static bool refill(decompressor *d)
{
    if (d->in_len > 0)
        return true;
    if (d->in_end || d->input_failed)
        return false;
    long n = d->pull(d->from, &d->in);
    if (n < 0)
        d->input_failed = true;
    else if (n == 0)
        d->in_end = true;
    d->in_len = n > 0 ? (size_t)n : 0;
    return n > 0;
}

static void take(decompressor *d, size_t n)
{
    d->in += n;
    d->in_len -= n;
}

// After a stream that ended whole: whether another of the same codec
// follows. What is there is compared as far as it goes.
static bool another(decompressor *d, const unsigned char *magic, size_t len)
{
    if (!refill(d))
        return false;
    size_t n = d->in_len < len ? d->in_len : len;
    return memcmp(d->in, magic, n) == 0;
}

static long fail(decompressor *d, const char *fmt, const char *detail)
{
    d->failed = true;
    snprintf(d->reason, sizeof d->reason, fmt, codecs[d->codec].name, detail);
    return -1;
}

// The end of the input where the data is not whole, or an input that failed.
static long cut_short(decompressor *d)
{
    if (d->input_failed)
        return fail(d, "%s%s", ": the data could not be read");
    return fail(d, "truncated %s input%s", "");
}

// ---------------------------------------------------------------------------
// One function per codec: the next bytes into out, as dz_read.

static long gzip_read(decompressor *d, unsigned char *out, size_t cap)
{
    z_stream &z = d->z;
    z.next_out = out;
    z.avail_out = (uInt)cap;
    for (;;) {
        if (d->between) {
            if (!another(d, codecs[C_GZIP].magic, 2))
                break;
            inflateReset(&z);
            d->between = false;
        }
        if (!refill(d))
            return cap - z.avail_out ? (long)(cap - z.avail_out) : cut_short(d);
        z.next_in = (Bytef *)d->in;
        z.avail_in = (uInt)d->in_len;
        int r = inflate(&z, Z_NO_FLUSH);
        take(d, d->in_len - z.avail_in);
        if (r == Z_STREAM_END)
            d->between = true;
        else if (r != Z_OK && r != Z_BUF_ERROR)
            return cap - z.avail_out ? (long)(cap - z.avail_out) : fail(d, "%s decompression failed: %s",
                                                                         z.msg ? z.msg : "damaged data");
        if (z.avail_out < cap)
            return (long)(cap - z.avail_out);
    }
    d->ended = true;
    return (long)(cap - z.avail_out);
}

static long bzip2_read(decompressor *d, unsigned char *out, size_t cap)
{
    bz_stream &bz = d->bz;
    bz.next_out = (char *)out;
    bz.avail_out = (unsigned)cap;
    for (;;) {
        if (d->between) {
            size_t got = cap - bz.avail_out;
            if (!another(d, codecs[C_BZIP2].magic, 3))
                break;
            BZ2_bzDecompressEnd(&bz);
            memset(&bz, 0, sizeof bz);
            if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
                return got ? (long)got : fail(d, "%s decompression failed: %s", "no memory");
            bz.next_out = (char *)out + got;
            bz.avail_out = (unsigned)(cap - got);
            d->between = false;
        }
        size_t got = cap - bz.avail_out;
        if (!refill(d))
            return got ? (long)got : cut_short(d);
        bz.next_in = (char *)d->in;
        bz.avail_in = (unsigned)d->in_len;
        int r = BZ2_bzDecompress(&bz);
        take(d, d->in_len - bz.avail_in);
        got = cap - bz.avail_out;
        if (r == BZ_STREAM_END)
            d->between = true;
        else if (r != BZ_OK)
            return got ? (long)got : fail(d, "%s decompression failed: %s", r == BZ_MEM_ERROR ? "no memory" : "damaged data");
        if (got > 0)
            return (long)got;
    }
    d->ended = true;
    return (long)(cap - bz.avail_out);
}

static long xz_read(decompressor *d, unsigned char *out, size_t cap)
{
    lzma_stream &xz = d->xz;
    xz.next_out = out;
    xz.avail_out = cap;
    for (;;) {
        refill(d);
        if (d->input_failed && d->in_len == 0)
            return cap - xz.avail_out ? (long)(cap - xz.avail_out) : cut_short(d);
        xz.next_in = d->in;
        xz.avail_in = d->in_len;
        lzma_ret r = lzma_code(&xz, d->in_end ? LZMA_FINISH : LZMA_RUN);
        take(d, d->in_len - xz.avail_in);
        size_t got = cap - xz.avail_out;
        if (r == LZMA_STREAM_END) {
            d->ended = true;
            return (long)got;
        }
        if (r == LZMA_BUF_ERROR && d->in_end)
            return got ? (long)got : cut_short(d);
        if (r == LZMA_MEMLIMIT_ERROR) {
            char need[96];
            snprintf(need, sizeof need, "%llu MiB of memory, more than %lld MiB",
                     (unsigned long long)(lzma_memusage(&xz) >> 20) + 1, d->memory_max >> 20);
            return got ? (long)got : fail(d, "%s data needs %s", need);
        }
        if (r != LZMA_OK && r != LZMA_BUF_ERROR)
            return got ? (long)got
                       : fail(d, "%s decompression failed: %s",
                              r == LZMA_MEM_ERROR ? "no memory"
                              : r == LZMA_OPTIONS_ERROR ? "unsupported options" : "damaged data");
        if (got > 0)
            return (long)got;
    }
}

static long zstd_read(decompressor *d, unsigned char *out, size_t cap)
{
    ZSTD_outBuffer o = {out, cap, 0};
    for (;;) {
        refill(d);
        if (d->in_len == 0 && (d->in_end || d->input_failed)) {
            // Bytes held inside the decoder may still come.
            ZSTD_inBuffer none = {nullptr, 0, 0};
            size_t r = ZSTD_decompressStream(d->zs, &o, &none);
            if (!ZSTD_isError(r) && o.pos > 0)
                return (long)o.pos;
            if (d->hint == 0 && !d->input_failed) {
                d->ended = true;
                return 0;
            }
            return cut_short(d);
        }
        ZSTD_inBuffer i = {d->in, d->in_len, 0};
        size_t r = ZSTD_decompressStream(d->zs, &o, &i);
        take(d, i.pos);
        if (ZSTD_isError(r))
            return o.pos ? (long)o.pos : fail(d, "%s decompression failed: %s", ZSTD_getErrorName(r));
        d->hint = r;
        if (o.pos > 0)
            return (long)o.pos;
    }
}

// The old lz4 format: the magic, then blocks, each its compressed size in
// four bytes and the bytes of at most LEGACY_BLOCK that it decodes to.
static long lz4_legacy_read(decompressor *d, unsigned char *out, size_t cap)
{
    while (d->out_at == d->out_len) {
        // Gathers the size, then the block.
        size_t want = d->block_need ? d->block_need : 4;
        while (d->block_have < want) {
            if (!refill(d)) {
                if (d->block_have == 0 && d->in_end) {
                    d->ended = true;
                    return 0;
                }
                return cut_short(d);
            }
            size_t k = want - d->block_have < d->in_len ? want - d->block_have : d->in_len;
            memcpy(d->block_in + d->block_have, d->in, k);
            d->block_have += k;
            take(d, k);
        }
        if (!d->block_need) {
            uint32_t size = (uint32_t)d->block_in[0] | (uint32_t)d->block_in[1] << 8 |
                            (uint32_t)d->block_in[2] << 16 | (uint32_t)d->block_in[3] << 24;
            d->block_have = 0;
            if (memcmp(d->block_in, codecs[C_LZ4_LEGACY].magic, 4) == 0)
                continue;  // a stream concatenated to the last
            if (size == 0 || size > (uint32_t)LZ4_compressBound(LEGACY_BLOCK))
                return fail(d, "%s decompression failed: %s", "damaged data");
            d->block_need = size;
            continue;
        }
        int n = LZ4_decompress_safe((const char *)d->block_in, (char *)d->block_out, (int)d->block_need, LEGACY_BLOCK);
        d->block_have = d->block_need = 0;
        if (n < 0)
            return fail(d, "%s decompression failed: %s", "damaged data");
        d->out_len = (size_t)n;
        d->out_at = 0;
    }
    size_t n = d->out_len - d->out_at < cap ? d->out_len - d->out_at : cap;
    memcpy(out, d->block_out + d->out_at, n);
    d->out_at += n;
    return (long)n;
}

static long lz4_read(decompressor *d, unsigned char *out, size_t cap)
{
    for (;;) {
        if (d->between) {
            // Another frame, or one of the skippable frames LZ4F reads.
            static const unsigned char frame[] = {0x04, 0x22, 0x4d, 0x18};
            if (!refill(d) || !(another(d, frame, 4) || (d->in[0] & 0xf0) == 0x50)) {
                d->ended = true;
                return 0;
            }
            d->between = false;
        }
        if (!refill(d)) {
            if (d->hint == 0 && !d->input_failed) {
                d->ended = true;
                return 0;
            }
            return cut_short(d);
        }
        size_t o = cap, i = d->in_len;
        size_t r = LZ4F_decompress(d->lz, out, &o, d->in, &i, nullptr);
        take(d, i);
        if (LZ4F_isError(r))
            return o ? (long)o : fail(d, "%s decompression failed: %s", LZ4F_getErrorName(r));
        d->hint = r;
        if (r == 0)
            d->between = true;
        if (o > 0)
            return (long)o;
    }
}

// ---------------------------------------------------------------------------

decompressor *dz_new(int codec, pull_fn pull, void *from, long long memory_max)
{
    decompressor *d = (decompressor *)calloc(1, sizeof *d);
    if (!d)
        return nullptr;
    d->codec = codec;
    d->pull = pull;
    d->from = from;
    d->memory_max = memory_max;
    d->hint = 1;
    bool ok = false;
    switch (codec) {
    case C_GZIP:
        ok = inflateInit2(&d->z, 15 + 16) == Z_OK;
        break;
    case C_BZIP2:
        ok = BZ2_bzDecompressInit(&d->bz, 0, 0) == BZ_OK;
        break;
    case C_XZ:
        d->xz = LZMA_STREAM_INIT;
        ok = lzma_stream_decoder(&d->xz, (uint64_t)memory_max, LZMA_CONCATENATED) == LZMA_OK;
        break;
    case C_ZSTD: {
        d->zs = ZSTD_createDStream();
        int log = 10;
        while (log < 31 && (2LL << log) <= memory_max)
            log++;
        ok = d->zs && !ZSTD_isError(ZSTD_DCtx_setParameter(d->zs, ZSTD_d_windowLogMax, log));
        break;
    }
    case C_LZ4:
        ok = !LZ4F_isError(LZ4F_createDecompressionContext(&d->lz, LZ4F_VERSION));
        break;
    case C_LZ4_LEGACY:
        d->block_in = (unsigned char *)malloc((size_t)LZ4_compressBound(LEGACY_BLOCK));
        d->block_out = (unsigned char *)malloc(LEGACY_BLOCK);
        // The magic is the stream's first block size.
        ok = d->block_in && d->block_out;
        break;
    }
    if (!ok) {
        dz_free(d);
        return nullptr;
    }
    return d;
}

long dz_read(decompressor *d, unsigned char *out, size_t cap)
{
    if (d->failed)
        return -1;
    if (d->ended || cap == 0)
        return 0;
    switch (d->codec) {
    case C_GZIP:
        return gzip_read(d, out, cap);
    case C_BZIP2:
        return bzip2_read(d, out, cap);
    case C_XZ:
        return xz_read(d, out, cap);
    case C_ZSTD:
        return zstd_read(d, out, cap);
    case C_LZ4:
        return lz4_read(d, out, cap);
    default:
        return lz4_legacy_read(d, out, cap);
    }
}

const char *dz_reason(const decompressor *d) { return d->reason; }

bool dz_input_failed(const decompressor *d) { return d->input_failed; }

void dz_free(decompressor *d)
{
    if (!d)
        return;
    switch (d->codec) {
    case C_GZIP:
        inflateEnd(&d->z);
        break;
    case C_BZIP2:
        BZ2_bzDecompressEnd(&d->bz);
        break;
    case C_XZ:
        lzma_end(&d->xz);
        break;
    case C_ZSTD:
        ZSTD_freeDStream(d->zs);
        break;
    case C_LZ4:
        LZ4F_freeDecompressionContext(d->lz);
        break;
    }
    free(d->block_in);
    free(d->block_out);
    free(d);
}
