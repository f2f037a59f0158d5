#include "historysearch.h"
#include "cp1251.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace historysearch {

namespace {

std::array<quint8, 256> makeFoldTable()
{
    std::array<quint8, 256> t {};
    for (int b = 0; b < 256; ++b)
        t[size_t(b)] = quint8(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        t[size_t(b)] = quint8(b + 0x20);
    for (int b = 0xC0; b <= 0xDF; ++b)
        t[size_t(b)] = quint8(b + 0x20);
    t[0xA8] = 0xB8; // Ё
    return t;
}

const std::array<quint8, 256> kFold = makeFoldTable();

// The other case of a byte, or the byte itself.
quint8 otherCase(quint8 b)
{
    if (kFold[b] != b)
        return kFold[b];
    for (int u = 0; u < 256; ++u)
        if (u != b && kFold[size_t(u)] == b)
            return quint8(u);
    return b;
}

} // namespace

const std::array<quint8, 256> &foldTable() { return kFold; }

QByteArray folded(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char(kFold[quint8(bytes[i])]);
    return out;
}

Query::Query(QStringView text)
{
    const QByteArray bytes = platform::encode1251(text);
    // A character the code page cannot hold went out as '?': such a query finds nothing.
    if (platform::decode1251(bytes) != text)
        return;
    *this = fromBytes(bytes);
}

Query Query::fromBytes(QByteArrayView bytes)
{
    Query q;
    q.m_folded = folded(bytes);
    if (!q.m_folded.isEmpty()) {
        auto end = [](quint8 b) {
            const quint8 bit = quint8(b ^ otherCase(b)); // one bit, or none for a byte of one case
            return End {bit, quint8(b | bit)};
        };
        q.m_first = end(quint8(q.m_folded.front()));
        q.m_last = end(quint8(q.m_folded.back()));
    }
    return q;
}

bool Query::matchesAt(const char *at) const
{
    const char *want = m_folded.constData();
    for (qsizetype j = 0, n = m_folded.size(); j < n; ++j)
        if (kFold[quint8(at[j])] != quint8(want[j]))
            return false;
    return true;
}

// The scans look at many positions at once: those where both the first and the last byte of the
// query fit, in either case, are checked whole. Wide registers where the processor has them.
namespace {

#if defined(__x86_64__) || defined(__i386__)
bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) qsizetype firstAvx2(const Query &q, const char *data, qsizetype positions, qsizetype *done)
{
    const qsizetype lastOffset = q.size() - 1;
    const __m256i fm = _mm256_set1_epi8(char(q.first().mask)), fv = _mm256_set1_epi8(char(q.first().value));
    const __m256i lm = _mm256_set1_epi8(char(q.last().mask)), lv = _mm256_set1_epi8(char(q.last().value));
    qsizetype i = 0;
    for (; i + 32 <= positions; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + lastOffset));
        const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fm), fv),
                                             _mm256_cmpeq_epi8(_mm256_or_si256(b, lm), lv));
        for (unsigned mask = unsigned(_mm256_movemask_epi8(hit)); mask; mask &= mask - 1) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (q.matchesAt(data + at))
                return at;
        }
    }
    *done = i;
    return -1;
}

__attribute__((target("avx2"))) qsizetype lastAvx2(const Query &q, const char *data, qsizetype positions, qsizetype *left)
{
    const qsizetype lastOffset = q.size() - 1;
    const __m256i fm = _mm256_set1_epi8(char(q.first().mask)), fv = _mm256_set1_epi8(char(q.first().value));
    const __m256i lm = _mm256_set1_epi8(char(q.last().mask)), lv = _mm256_set1_epi8(char(q.last().value));
    for (; positions >= 32; positions -= 32) {
        const qsizetype s = positions - 32;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + s + lastOffset));
        const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fm), fv),
                                             _mm256_cmpeq_epi8(_mm256_or_si256(b, lm), lv));
        for (unsigned mask = unsigned(_mm256_movemask_epi8(hit)); mask;) {
            const int bit = 31 - __builtin_clz(mask);
            if (q.matchesAt(data + s + bit))
                return s + bit;
            mask &= ~(1u << bit);
        }
    }
    *left = positions;
    return -1;
}
#endif

#if defined(__SSE2__)
inline unsigned candidates(const char *at, qsizetype lastOffset, __m128i fm, __m128i fv, __m128i lm, __m128i lv)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + lastOffset));
    return unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fm), fv),
                                                    _mm_cmpeq_epi8(_mm_or_si128(b, lm), lv))));
}
#endif

} // namespace

qsizetype Query::firstIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    const qsizetype positions = size - m + 1;
    qsizetype i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (positions >= 32 && hasAvx2()) {
        const qsizetype at = firstAvx2(*this, data, positions, &i);
        if (at >= 0)
            return at;
    }
#endif
#if defined(__SSE2__)
    const __m128i fm = _mm_set1_epi8(char(m_first.mask)), fv = _mm_set1_epi8(char(m_first.value));
    const __m128i lm = _mm_set1_epi8(char(m_last.mask)), lv = _mm_set1_epi8(char(m_last.value));
    for (; i + 16 <= positions; i += 16) {
        for (unsigned mask = candidates(data + i, m - 1, fm, fv, lm, lv); mask; mask &= mask - 1) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (matchesAt(data + at))
                return at;
        }
    }
#endif
    for (; i < positions; ++i)
        if (quint8(data[i] | m_first.mask) == m_first.value && matchesAt(data + i))
            return i;
    return -1;
}

qsizetype Query::lastIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    qsizetype positions = size - m + 1; // looked at from the end down
#if defined(__x86_64__) || defined(__i386__)
    if (positions >= 32 && hasAvx2()) {
        const qsizetype at = lastAvx2(*this, data, positions, &positions);
        if (at >= 0)
            return at;
    }
#endif
#if defined(__SSE2__)
    const __m128i fm = _mm_set1_epi8(char(m_first.mask)), fv = _mm_set1_epi8(char(m_first.value));
    const __m128i lm = _mm_set1_epi8(char(m_last.mask)), lv = _mm_set1_epi8(char(m_last.value));
    for (; positions >= 16; positions -= 16) {
        const qsizetype s = positions - 16;
        for (unsigned mask = candidates(data + s, m - 1, fm, fv, lm, lv); mask;) {
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(data + s + bit))
                return s + bit;
            mask &= ~(1u << bit);
        }
    }
#endif
    for (qsizetype i = positions - 1; i >= 0; --i)
        if (quint8(data[i] | m_first.mask) == m_first.value && matchesAt(data + i))
            return i;
    return -1;
}

namespace {

// Longest stretch looked through at once: a budget is kept to about this much.
constexpr quint32 kRunBytes = 256 * 1024;

// Whether a match at offset `at` of a run lies in the shown text of one of the run's rows; rows
// [first, last] lie in order in one chunk.
bool inShownText(const LineStore &store, qsizetype first, qsizetype last, quint32 at, qsizetype m, qsizetype *row)
{
    // The last row that starts at or before the match.
    qsizetype lo = first, hi = last;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (store.placement(mid).offset <= at)
            lo = mid;
        else
            hi = mid - 1;
    }
    const LineStore::Placement p = store.placement(lo);
    if (p.offset > at || quint64(at) + quint64(m) > quint64(p.offset) + p.length)
        return false; // across two lines, or in bytes between them
    const char *line = store.chunkBase(p.chunk) + p.offset;
    if (std::memchr(line, 0, size_t(at - p.offset) + size_t(m)))
        return false; // past a NUL: not shown
    *row = lo;
    return true;
}

} // namespace

Step walk(const LineStore &store, const Query &query, qsizetype first, qsizetype last, Direction direction,
          qint64 budgetBytes)
{
    Step step;
    step.first = first;
    step.last = last;
    const qsizetype m = query.size();
    if (m == 0) {
        step.first = last + 1;
        return step;
    }
    while (step.first <= step.last && budgetBytes > 0) {
        // A run: rows one after another in one chunk, in order, up to kRunBytes.
        qsizetype runFirst, runLast;
        if (direction == Direction::Older) {
            runLast = step.last;
            runFirst = store.runStartBack(runLast, step.first, kRunBytes);
            step.last = runFirst - 1;
        } else {
            runFirst = step.first;
            runLast = store.runEndForward(runFirst, step.last, kRunBytes);
            step.first = runLast + 1;
        }
        const LineStore::Placement a = store.placement(runFirst), b = store.placement(runLast);
        const char *base = store.chunkBase(a.chunk) + a.offset;
        const qsizetype span = qsizetype(b.offset + b.length - a.offset);
        budgetBytes -= span + 8 * (runLast - runFirst + 1); // a row costs a little even when it is short
        qsizetype row = -1;
        if (direction == Direction::Older) {
            for (qsizetype limit = span; limit >= m;) {
                const qsizetype at = query.lastIn(base, limit);
                if (at < 0)
                    break;
                if (inShownText(store, runFirst, runLast, quint32(a.offset + at), m, &row))
                    break;
                limit = at + m - 1; // matches that start before this one
            }
        } else {
            for (qsizetype from = 0; from + m <= span;) {
                const qsizetype at = query.firstIn(base + from, span - from);
                if (at < 0)
                    break;
                if (inShownText(store, runFirst, runLast, quint32(a.offset + from + at), m, &row))
                    break;
                from += at + 1;
            }
        }
        if (row >= 0) {
            step.found = row;
            return step;
        }
    }
    return step;
}

} // namespace historysearch
