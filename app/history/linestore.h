#pragma once
// history/: a channel's lines as the bytes they arrived as, with when each arrived.
#include "sharedbytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <vector>

// Append-only store of byte lines, kept as they arrived. A line that came in a read is kept in the
// read's own buffer (shared, never copied); other lines are packed into chunks of the store's
// own. Small fixed records index both, so a stored line costs little more than its bytes and an
// append never moves what is already stored.
class LineStore {
public:
    // No more lines than a list can have rows.
    static constexpr qsizetype kMaxLines = 0x7FFFFFFF;

    qsizetype size() const { return m_count; }
    // Both throw std::bad_alloc when there is no room for the line.
    void append(QByteArrayView line, qint64 arrivedSecs);
    void append(const platform::SharedBytes &line, qint64 arrivedSecs);
    QByteArrayView line(qsizetype row) const;
    qint64 arrival(qsizetype row) const { return entry(row).arrivedSecs; }

    // Where a line's bytes lie, for walks over many lines at once: lines that follow one another
    // in one chunk lie there in order, so a run of them can be looked through as one stretch.
    struct Placement {
        quint32 chunk;
        quint32 offset;
        quint32 length;
    };
    Placement placement(qsizetype row) const
    {
        const Entry &e = entry(row);
        return {e.chunk, e.offset, e.length};
    }
    const char *chunkBase(quint32 chunk) const { return m_chunks[chunk].base; }
    // The far end of a run: rows that follow one another in one chunk, each after the last in it,
    // spanning no more than maxBytes (one row at least). From `from` toward older rows down to
    // `bound`, or toward newer ones up to it.
    qsizetype runStartBack(qsizetype from, qsizetype bound, quint32 maxBytes) const;
    qsizetype runEndForward(qsizetype from, qsizetype bound, quint32 maxBytes) const;
    // The first row from `from` toward `bound` (older or newer) at least minLength bytes long,
    // looking at no more than maxRows rows: past them (or past bound), the row after the last
    // looked at, which is shorter.
    qsizetype longRowBack(qsizetype from, qsizetype bound, quint32 minLength, qsizetype maxRows) const;
    qsizetype longRowForward(qsizetype from, qsizetype bound, quint32 minLength, qsizetype maxRows) const;
    // Every chunk's bytes (a shared read buffer whole), oldest first.
    qsizetype chunkCount() const { return qsizetype(m_chunks.size()); }
    QByteArrayView chunkBytes(qsizetype chunk) const;
    // Bytes held: chunks (a shared read buffer counted whole) plus index, for the record.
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
        QByteArray keep;          // owns (or shares) the bytes
        const char *base;         // keep's bytes, taken once: a shared buffer is never detached
        char *write = nullptr;    // the store's own chunks only
        quint32 capacity = 0;
        quint32 used = 0;
    };
    void index(quint32 chunk, quint32 offset, quint32 length, qint64 arrivedSecs);

    // The index: the first records in a vector that grows as usual, so a short history stays
    // small; past it, fixed blocks of one large page each that never move.
    static constexpr qsizetype kBlockShift = 17;
    static constexpr qsizetype kBlockEntries = qsizetype(1) << kBlockShift;
    struct BlockFree {
        void operator()(Entry *block) const;
    };
    const Entry &entry(qsizetype row) const
    {
        if (row < kBlockEntries)
            return m_head[size_t(row)];
        return m_blocks[size_t((row >> kBlockShift) - 1)].get()[row & (kBlockEntries - 1)];
    }

    std::vector<Chunk> m_chunks;
    std::vector<Entry> m_head;
    std::vector<std::unique_ptr<Entry, BlockFree>> m_blocks;
    qsizetype m_count = 0;
    // The chunk small lines of the store's own are packed into; a large one gets a chunk of its
    // own, and the packing goes on where it was.
    qsizetype m_packing = -1;
    // The read buffer most recently shared: lines of one buffer come one after another.
    qsizetype m_shared = -1;
};
