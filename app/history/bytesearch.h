#pragma once
// The byte search: a query found in bytes, both sides Windows-1251 compared through the code
// page's fold table, so nothing of the history is decoded to look through it. No widget here.
#include "cp1251.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <array>
#include <memory>
#include <vector>

namespace historysearch {

// A query, encoded once; what the code page cannot hold makes a query that finds nothing.
class Query {
public:
    Query() = default;
    explicit Query(QStringView text);
    static Query fromBytes(QByteArrayView bytes);

    bool isEmpty() const { return m_folded.isEmpty(); }
    // No line can hold it: empty, a character the code page has no byte for, or a NUL (a line
    // shows only what comes before its first NUL).
    bool findsNothing() const { return m_folded.isEmpty() || m_folded.contains('\0'); }
    qsizetype size() const { return m_folded.size(); }

    // Offset of the first (last) match in the bytes, or -1.
    qsizetype firstIn(const char *data, qsizetype size) const;
    qsizetype lastIn(const char *data, qsizetype size) const;
    qsizetype firstIn(QByteArrayView bytes) const { return firstIn(bytes.data(), bytes.size()); }
    qsizetype lastIn(QByteArrayView bytes) const { return lastIn(bytes.data(), bytes.size()); }

    // Whether the query is at `at` (which has size() bytes).
    bool matchesAt(const char *at) const { return matchedAt(at) == size(); }
    // How many of the query's bytes are at `at` before the first that differs.
    qsizetype matchedAt(const char *at) const;

    // A byte b is the query's first (last) byte in either case when (b | mask) == value: the two
    // cases of a letter differ in one bit.
    struct End {
        quint8 mask = 0, value = 0;
    };
    End first() const { return m_first; }
    End last() const { return m_last; }

    // Calls found(offset) for every match in the bytes, lowest first, until it returns true;
    // looks at each byte once (about twice at worst), however alike the text and the query are.
    // Made for text where comparing at each likely place would cost much more than the text.
    template <class Found>
    void eachIn(const char *data, qsizetype size, Found &&found) const;
    // Whether what eachIn() needs is made already (it costs a pass over the query).
    bool hasBorders() const { return m_borders != nullptr; }

private:
    // For each length i + 1 of the query's start, the longest shorter start that also ends it;
    // made the first time it is needed.
    const std::vector<qint32> &borders() const;

    QByteArray m_folded;
    End m_first, m_last;
    mutable std::shared_ptr<const std::vector<qint32>> m_borders;
};

template <class Found>
void Query::eachIn(const char *data, qsizetype size, Found &&found) const
{
    const qsizetype m = m_folded.size();
    if (m == 0 || size < m)
        return;
    const std::vector<qint32> &border = borders();
    const auto &fold = platform::fold1251Table();
    const char *want = m_folded.constData();
    qsizetype j = 0; // how much of the query ends at the byte before
    for (qsizetype i = 0; i < size; ++i) {
        const char c = char(fold[quint8(data[i])]);
        while (j > 0 && want[j] != c)
            j = border[size_t(j - 1)];
        if (want[j] == c && ++j == m) {
            if (found(i - m + 1))
                return;
            j = border[size_t(m - 1)];
        }
    }
}

} // namespace historysearch
