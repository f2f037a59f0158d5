#pragma once
// The one scan under the byte search: it looks at many positions at once, those where both the
// first and the last byte of the query fit (in either case) are handed to `stopAt`, which checks
// them whole (or gives up) and says whether the scan ends there. One kernel, templated on how many
// positions a register holds: 32 with AVX2 where the processor has it, 16 with SSE2, and one at a
// time for what is left and where there are no such registers. Only the search's own files
// include it.
#include "bytesearch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace historysearch::scan {

// Positions [lo, hi), Width at a time, lowest first (or highest first with down); `candidates(at)`
// gives the mask of those among [at, at + Width) worth checking. Narrows [lo, hi) to what it did
// not look at, less than Width positions.
template <int Width, class Candidates, class StopAt>
__attribute__((always_inline)) inline qsizetype inBlocks(bool down, qsizetype &lo, qsizetype &hi,
                                                         Candidates &&candidates, StopAt &stopAt)
{
    if (!down) {
        for (; lo + Width <= hi; lo += Width) {
            for (unsigned mask = candidates(lo); mask; mask &= mask - 1) {
                const qsizetype at = lo + __builtin_ctz(mask);
                if (stopAt(at))
                    return at;
            }
        }
        return -1;
    }
    for (; hi - Width >= lo; hi -= Width) {
        const qsizetype s = hi - Width;
        for (unsigned mask = candidates(s); mask;) {
            const int bit = 31 - __builtin_clz(mask);
            if (stopAt(s + bit))
                return s + bit;
            mask &= ~(1u << bit);
        }
    }
    return -1;
}

#if defined(__x86_64__) || defined(__i386__)
inline bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <class StopAt>
__attribute__((target("avx2"))) qsizetype avx2(const Query &q, const char *data, bool down, qsizetype &lo, qsizetype &hi,
                                               StopAt &stopAt)
{
    const qsizetype lastOffset = q.size() - 1;
    const __m256i fm = _mm256_set1_epi8(char(q.first().mask)), fv = _mm256_set1_epi8(char(q.first().value));
    const __m256i lm = _mm256_set1_epi8(char(q.last().mask)), lv = _mm256_set1_epi8(char(q.last().value));
    auto candidates = [&](qsizetype at) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at + lastOffset));
        return unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fm), fv),
                                                              _mm256_cmpeq_epi8(_mm256_or_si256(b, lm), lv))));
    };
    return inBlocks<32>(down, lo, hi, candidates, stopAt);
}
#endif

#if defined(__SSE2__)
template <class StopAt>
qsizetype sse2(const Query &q, const char *data, bool down, qsizetype &lo, qsizetype &hi, StopAt &stopAt)
{
    const qsizetype lastOffset = q.size() - 1;
    const __m128i fm = _mm_set1_epi8(char(q.first().mask)), fv = _mm_set1_epi8(char(q.first().value));
    const __m128i lm = _mm_set1_epi8(char(q.last().mask)), lv = _mm_set1_epi8(char(q.last().value));
    auto candidates = [&](qsizetype at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + lastOffset));
        return unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fm), fv),
                                                        _mm_cmpeq_epi8(_mm_or_si128(b, lm), lv))));
    };
    return inBlocks<16>(down, lo, hi, candidates, stopAt);
}
#endif

// Positions [0, count) of data (which holds count + size() - 1 bytes), lowest first, or
// highest first with down: the widest registers first, then narrower ones on what is left.
template <class StopAt>
qsizetype positions(const Query &q, const char *data, qsizetype count, bool down, StopAt &&stopAt)
{
    qsizetype lo = 0, hi = count;
#if defined(__x86_64__) || defined(__i386__)
    if (count >= 32 && hasAvx2())
        if (const qsizetype at = avx2(q, data, down, lo, hi, stopAt); at >= 0)
            return at;
#endif
#if defined(__SSE2__)
    if (const qsizetype at = sse2(q, data, down, lo, hi, stopAt); at >= 0)
        return at;
#endif
    const Query::End first = q.first();
    return inBlocks<1>(down, lo, hi, [&](qsizetype at) { return unsigned(quint8(data[at] | first.mask) == first.value); },
                       stopAt);
}

} // namespace historysearch::scan
