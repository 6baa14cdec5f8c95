// The kernel of every x86-64 processor: bytes classified with SSE2
// compares, the rest plain.
#if defined(__x86_64__)
#include <immintrin.h>

#include "detect/block.h"
#include "detect/kernels.h"

// The text is the one that kernels.cpp checks against the processor before it picks this kernel.
// Each helper carries the same target as scan_block_sse2, so that it can be inlined there.
#define SSE2_TARGET __attribute__((target(SSE2_FEATURES)))

// The digits by one signed compare after a shift of '0' to -128, the
// separators by a compare with each of them.
static constexpr bool sse2_compares_classify()
{
    for (int c = 0; c < 256; c++) {
        // SSE2 compares bytes only as signed, hence the shift: '0' becomes -128, '9' -119 and ':'
        // -118, while '/' wraps round to 127. Below -118 lie just the ten digits.
        bool digit = (int8_t)(uint8_t)(c - ('0' + 128)) < (int8_t)(10 - 128), sep = false;
        for (int k = 0; k < separators.count; k++)
            sep |= separators.byte[k] == c;
        if (byte_classes.of[c] != (digit ? DIGIT : sep ? SEPARATOR : BREAK))
            return false;
    }
    return true;
}
// Checked for all 256 byte values at compile time, so a change to byte_classes that these compares
// don't follow stops the build.
static_assert(sse2_compares_classify(), "the SSE2 compares do not give the byte classes");

// Reads 64 bytes from b, which need not be aligned. Bit i of each mask stands for b[i], and keep
// holds the digits as well as the separators.
SSE2_TARGET static inline void classify_sse2(const uint8_t *b, uint64_t *dig, uint64_t *keep)
{
    const __m128i bias = _mm_set1_epi8((char)('0' + 128)), ten = _mm_set1_epi8((char)(10 - 128));
    uint64_t d = 0, k = 0;
    for (int q = 0; q < 4; q++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(b + 16 * q));
        __m128i isdig = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten), kept = isdig;
        for (int i = 0; i < separators.count; i++)
            kept = _mm_or_si128(kept, _mm_cmpeq_epi8(v, _mm_set1_epi8((char)separators.byte[i])));
        // Widened to 64 bits before the shift, since q of 2 and 3 shift by 32 and 48. Byte 35 is
        // bit 3 of the third load and lands on bit 32 + 3.
        d |= (uint64_t)(unsigned)_mm_movemask_epi8(isdig) << (16 * q);
        k |= (uint64_t)(unsigned)_mm_movemask_epi8(kept) << (16 * q);
    }
    *dig = d;
    *keep = k;
}

SSE2_TARGET static inline uint64_t digits_sse2(const uint8_t *x)
{
    const __m128i bias = _mm_set1_epi8((char)('0' + 128)), ten = _mm_set1_epi8((char)(10 - 128));
    uint64_t d = 0;
    for (int q = 0; q < 4; q++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(x + 16 * q));
        d |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten)) << (16 * q);
    }
    return d;
}

// As written: compares with each byte of a class, made from the table.
static constexpr bool sse2_compares_classify_written()
{
    for (int c = 0; c < 256; c++) {
        // Classes are flags here and are added up, not chosen in order as in the check above.
        int v = (int8_t)(uint8_t)(c - ('0' + 128)) < (int8_t)(10 - 128) ? W_DIGIT : 0;
        v |= c == 0 ? W_NUL : 0;
        for (unsigned char sep : WRITTEN_SEPARATOR_BYTES)
            v |= sep == c ? W_SEPARATOR : 0;
        v |= c == UTF8_NBSP[0] ? W_NBSP_LEAD : 0;
        v |= c == UTF8_NBSP[1] ? W_NBSP_TAIL : 0;
        // Letters are masked out because classify_written makes no mask for them; a letter must
        // still match in its other flags.
        if (v != (written_classes.of[c] & ~W_LETTER))
            return false;
    }
    return true;
}
static_assert(sse2_compares_classify_written(), "the SSE2 compares do not give the classes as written");

namespace {
// Hides the plain functions of the same names; there is no virtual call, as the block algorithm
// takes the type as a template argument. What isn't redefined here stays plain.
struct sse2_primitives : plain_primitives {
    SSE2_TARGET static inline void classify_some(const uint8_t *b, uint64_t *dig, uint64_t *some)
    {
        written_masks m;
        classify_written(b, &m);
        *dig = m.dig;
        *some = m.some;
    }

    SSE2_TARGET static inline void classify(const uint8_t *b, uint64_t *dig, uint64_t *keep)
    {
        classify_sse2(b, dig, keep);
    }

    SSE2_TARGET static inline void classify_written(const uint8_t *b, written_masks *m)
    {
        const __m128i bias = _mm_set1_epi8((char)('0' + 128)), ten = _mm_set1_epi8((char)(10 - 128));
        // Must start at zero, as each of the four loads only ORs in its 16 bits.
        written_masks r = {};
        for (int q = 0; q < 4; q++) {
            __m128i v = _mm_loadu_si128((const __m128i *)(b + 16 * q)), sep = _mm_setzero_si128();
            for (unsigned char c : WRITTEN_SEPARATOR_BYTES)
                sep = _mm_or_si128(sep, _mm_cmpeq_epi8(v, _mm_set1_epi8((char)c)));
            __m128i dig = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten), nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
            __m128i lead = _mm_cmpeq_epi8(v, _mm_set1_epi8((char)UTF8_NBSP[0]));
            // The tail byte adds nothing to some. Lead and tail are marked as single bytes, not as
            // a pair: a lead at byte 63 has its tail beyond these 64 bytes.
            __m128i some = _mm_or_si128(_mm_or_si128(dig, nul), _mm_or_si128(sep, lead));
            int at = 16 * q;
            r.dig |= (uint64_t)(unsigned)_mm_movemask_epi8(dig) << at;
            r.nul |= (uint64_t)(unsigned)_mm_movemask_epi8(nul) << at;
            r.sep |= (uint64_t)(unsigned)_mm_movemask_epi8(sep) << at;
            r.lead |= (uint64_t)(unsigned)_mm_movemask_epi8(lead) << at;
            r.tail |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)UTF8_NBSP[1]))) << at;
            r.some |= (uint64_t)(unsigned)_mm_movemask_epi8(some) << at;
        }
        *m = r;
    }

    SSE2_TARGET static inline uint64_t digits(const uint8_t *x) { return digits_sse2(x); }
};
}  // namespace

// flatten: the whole block algorithm in one function, compiled for SSE2.
SSE2_TARGET __attribute__((flatten)) int scan_block_sse2(scan_state_t &s, int n)
{
    return scan_block_by_mode<sse2_primitives>(s, n);
}
#endif
