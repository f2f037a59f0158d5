#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <memory>
#include <vector>

// Append-only store of byte lines, kept as they arrived. Lines are packed into large chunks and
// indexed by small fixed records, so a stored line costs little more than its bytes and an
// append never moves what is already stored.
class LineStore {
public:
    // No more lines than a list can have rows.
    static constexpr qsizetype kMaxLines = 0x7FFFFFFF;

    qsizetype size() const { return qsizetype(m_index.size()); }
    // Throws std::bad_alloc when there is no room for the line.
    void append(QByteArrayView line, qint64 arrivedSecs);
    QByteArrayView line(qsizetype row) const;
    qint64 arrival(qsizetype row) const { return m_index[size_t(row)].arrivedSecs; }
    // Bytes held: chunks plus index, for the record.
    qint64 memoryUsed() const;

private:
    struct Entry {
        quint32 chunk;
        quint32 offset;
        quint32 length;
        quint32 arrivedSecs; // seconds since 1970, unsigned: good until 2106
    };
    static_assert(sizeof(Entry) == 16);
    struct Chunk {
        std::unique_ptr<char[]> data;
        quint32 capacity = 0;
        quint32 used = 0;
    };
    std::vector<Chunk> m_chunks;
    std::deque<Entry> m_index;
    // The chunk small lines are packed into; a large line gets a chunk of its own, and the
    // packing goes on where it was.
    qsizetype m_packing = -1;
};
