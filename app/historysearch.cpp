/*
 * Finds a query in stored lines regardless of case, scanning the raw Windows-1251 bytes of many
 * rows at once. A Query holds its folded bytes and both cases of its first and last byte; firstIn
 * and lastIn pick start positions by these, and matchesAt confirms them. walk joins neighbouring
 * rows into runs, searches each run in the direction asked, and has inShownText turn a hit into a
 * row or reject it. When nothing is found, the returned Step holds the rows still to be walked.
 */
#include "historysearch.h"
#include "cp1251.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace historysearch {

namespace {

// Maps each byte to its lower case: A-Z and 0xC0-0xDF lie 0x20 below theirs, Ё does not and is set
// by itself. Bytes not named here map to themselves.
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

#if defined(__SSE2__)
// Positions i..i+15 where the first and the last byte of the query both match, as bits.
inline unsigned candidates(const char *at, qsizetype lastOffset, __m128i f0, __m128i f1, __m128i l0, __m128i l1)
{
    // Reads 16 bytes from each of two places with no need of alignment; both blocks must lie
    // inside the caller's buffer.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + lastOffset));
    const __m128i first = _mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1));
    const __m128i last = _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1));
    return unsigned(_mm_movemask_epi8(_mm_and_si128(first, last)));
}
#endif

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
    // A '?' that was typed survives the round trip below and is searched for like any other
    // character.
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
        const auto f = quint8(q.m_folded.front()), l = quint8(q.m_folded.back());
        // Both cases are kept so that the vector code can compare unfolded text directly; for a
        // byte without case the two are equal.
        q.m_first[0] = f, q.m_first[1] = otherCase(f);
        q.m_last[0] = l, q.m_last[1] = otherCase(l);
    }
    return q;
}

// The caller guarantees size() readable bytes from `at`; no length is checked here.
bool Query::matchesAt(const char *at) const
{
    const char *want = m_folded.constData();
    for (qsizetype j = 0, n = m_folded.size(); j < n; ++j)
        if (kFold[quint8(at[j])] != quint8(want[j]))
            return false;
    return true;
}

qsizetype Query::firstIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    // Start positions, not bytes: 10 bytes and a query of 3 give 8 starts, 0 to 7.
    const qsizetype positions = size - m + 1;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i f0 = _mm_set1_epi8(char(m_first[0])), f1 = _mm_set1_epi8(char(m_first[1]));
    const __m128i l0 = _mm_set1_epi8(char(m_last[0])), l1 = _mm_set1_epi8(char(m_last[1]));
    // The furthest byte loaded is i + 15 + m - 1, which this bound keeps at or below size - 1.
    for (; i + 16 <= positions; i += 16) {
        // Clearing the lowest set bit each time tries candidates in rising order, so the first
        // confirmed one is the leftmost.
        for (unsigned mask = candidates(data + i, m - 1, f0, f1, l0, l1); mask; mask &= mask - 1) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (matchesAt(data + at))
                return at;
        }
    }
#endif
    // Takes the starts left over, fewer than 16 after the vector loop, or all of them without
    // SSE2.
    for (; i < positions; ++i)
        if (kFold[quint8(data[i])] == m_first[0] && matchesAt(data + i))
            return i;
    return -1;
}

qsizetype Query::lastIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    // Counts the starts not yet tried, which are always 0 to positions - 1, so the scalar loop can
    // take over at any point.
    qsizetype positions = size - m + 1; // looked at from the end down
#if defined(__SSE2__)
    const __m128i f0 = _mm_set1_epi8(char(m_first[0])), f1 = _mm_set1_epi8(char(m_first[1]));
    const __m128i l0 = _mm_set1_epi8(char(m_last[0])), l1 = _mm_set1_epi8(char(m_last[1]));
    for (; positions >= 16; positions -= 16) {
        const qsizetype s = positions - 16;
        for (unsigned mask = candidates(data + s, m - 1, f0, f1, l0, l1); mask;) {
            // The highest bit is the rightmost candidate. The loop condition keeps the mask
            // nonzero, as __builtin_clz has no defined result for 0.
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(data + s + bit))
                return s + bit;
            mask &= ~(1u << bit);
        }
    }
#endif
    for (qsizetype i = positions - 1; i >= 0; --i)
        if (kFold[quint8(data[i])] == m_first[0] && matchesAt(data + i))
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
        // Rounded up on purpose: with lo 3 and hi 4, rounding down would give 3 again and `lo =
        // mid` would loop forever.
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (store.placement(mid).offset <= at)
            lo = mid;
        else
            hi = mid - 1;
    }
    const LineStore::Placement p = store.placement(lo);
    // For a row at offset 100 with length 20 and a query of 5, a match at 115 fits and one at 116
    // does not. The sums are 64-bit so they cannot wrap.
    if (p.offset > at || quint64(at) + quint64(m) > quint64(p.offset) + p.length)
        return false; // across two lines, or in bytes between them
    const char *line = store.chunkBase(p.chunk) + p.offset;
    // Looks from the start of the row to the end of the match, so a NUL before the match rejects
    // it as well.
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
    // An empty query comes back with an empty range, which tells SearchRun::slice that this
    // stretch is done.
    if (m == 0) {
        step.first = last + 1;
        return step;
    }
    // The budget is tested between runs only, so a call may overshoot by one run, but any positive
    // budget moves the walk on.
    while (step.first <= step.last && budgetBytes > 0) {
        // A run: rows one after another in one chunk, in order, up to kRunBytes.
        qsizetype runFirst, runLast;
        if (direction == Direction::Older) {
            runLast = step.last;
            runFirst = runLast;
            const LineStore::Placement end = store.placement(runLast);
            quint32 start = end.offset;
            const quint32 stop = end.offset + end.length;
            while (runFirst > step.first) {
                const LineStore::Placement p = store.placement(runFirst - 1);
                // Rows may have gaps between them but must not overlap or go backwards. The first
                // row is taken before this test, so a row longer than kRunBytes still forms a run
                // of its own.
                if (p.chunk != end.chunk || p.offset + p.length > start || stop - p.offset > kRunBytes)
                    break;
                start = p.offset;
                --runFirst;
            }
            // The run leaves the range before it is searched, so the next pass or the next call
            // starts beyond it.
            step.last = runFirst - 1;
        } else {
            runFirst = step.first;
            runLast = runFirst;
            const LineStore::Placement begin = store.placement(runFirst);
            quint32 stop = begin.offset + begin.length;
            while (runLast < step.last) {
                const LineStore::Placement p = store.placement(runLast + 1);
                if (p.chunk != begin.chunk || p.offset < stop || p.offset + p.length - begin.offset > kRunBytes)
                    break;
                stop = p.offset + p.length;
                ++runLast;
            }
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
                // With a rejected match at 10 and a query of 3, the limit becomes 12 and the last
                // start tried is 9, so overlapping matches are not skipped.
                limit = at + m - 1; // matches that start before this one
            }
        } else {
            for (qsizetype from = 0; from + m <= span;) {
                const qsizetype at = query.firstIn(base + from, span - from);
                if (at < 0)
                    break;
                if (inShownText(store, runFirst, runLast, quint32(a.offset + from + at), m, &row))
                    break;
                // Moves one byte past the rejected start, not past the whole match, since a valid
                // one may overlap it.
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
