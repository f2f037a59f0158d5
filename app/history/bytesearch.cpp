/*
 * Folds a query once, then finds it in raw bytes: the scan proposes positions where both end bytes
 * fit, and matchedAt() compares those whole. Each data byte is folded as it is compared, so case
 * never matters. Text queries go through fromBytes(), which sets the folded bytes and both ends
 * together.
 */
#include "bytesearch.h"
#include "bytescan.h"

namespace historysearch {

namespace {

const std::array<quint8, 256> &kFold = platform::fold1251Table();

// The other case of a byte, or the byte itself.
quint8 otherCase(quint8 b)
{
    if (kFold[b] != b)
        return kFold[b];
    // b folds to itself here, so any partner is a byte that folds to b.
    for (int u = 0; u < 256; ++u)
        if (u != b && kFold[size_t(u)] == b)
            return quint8(u);
    return b;
}

} // namespace

Query::Query(QStringView text)
{
    const QByteArray bytes = platform::encode1251(text);
    // A character the code page cannot hold went out as '?' (a surrogate pair as one): such a
    // query finds nothing.
    if (bytes.size() != text.size() || bytes.count('?') != text.count(u'?'))
        return;
    *this = fromBytes(bytes);
}

Query Query::fromBytes(QByteArrayView bytes)
{
    Query q;
    q.m_folded = platform::fold1251(bytes);
    if (!q.m_folded.isEmpty()) {
        auto end = [](quint8 b) {
            // 'a' (0x61) and 'A' (0x41) give bit 0x20 and value 0x61.
            const quint8 bit = quint8(b ^ otherCase(b)); // one bit, or none for a byte of one case
            return End {bit, quint8(b | bit)};
        };
        q.m_first = end(quint8(q.m_folded.front()));
        q.m_last = end(quint8(q.m_folded.back()));
    }
    return q;
}

const std::vector<qint32> &Query::borders() const
{
    if (!m_borders) {
        const qsizetype m = m_folded.size();
        auto border = std::make_shared<std::vector<qint32>>(size_t(m), 0);
        const char *p = m_folded.constData();
        for (qsizetype i = 1, k = 0; i < m; ++i) {
            // On a mismatch k falls back to the next shorter start; "abab" gives 0, 0, 1, 2.
            while (k > 0 && p[i] != p[k])
                k = (*border)[size_t(k - 1)];
            if (p[i] == p[k])
                ++k;
            (*border)[size_t(i)] = qint32(k);
        }
        m_borders = std::move(border);
    }
    return *m_borders;
}

qsizetype Query::matchedAt(const char *at) const
{
    const char *want = m_folded.constData();
    qsizetype j = 0;
    for (const qsizetype n = m_folded.size(); j < n; ++j)
        if (kFold[quint8(at[j])] != quint8(want[j]))
            break;
    return j;
}

qsizetype Query::firstIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    // Ten bytes and a query of three leave 8 starts, 0 to 7, so no comparison reads past the end.
    return scan::positions(*this, data, size - m + 1, false, [&](qsizetype at) { return matchesAt(data + at); });
}

qsizetype Query::lastIn(const char *data, qsizetype size) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return -1;
    // The same starts, highest first, so the first hit is the last match.
    return scan::positions(*this, data, size - m + 1, true, [&](qsizetype at) { return matchesAt(data + at); });
}

} // namespace historysearch
