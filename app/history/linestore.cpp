/*
 * Keeps lines as stretches of byte chunks, each found through a 16-byte record of chunk, offset,
 * length and time. Both appends settle on a chunk first and then go through index(), which adds
 * the record and raises the count. The run and long-row walks read those records alone, never the
 * bytes. Row numbers are not checked against the count here, so callers pass only rows already
 * stored.
 */
#include "linestore.h"
#include "largepages.h"

#include <cstring>
#include <new>

namespace {
// 1 MiB, so the limit below comes to 65536 bytes: a line of 65535 is still packed, one of 65536
// gets its own chunk.
constexpr quint32 kChunkSize = 1u << 20;
// Lines from this size on are stored on their own: packed, they would leave up to this much of a
// chunk unused.
constexpr quint32 kOwnChunkFrom = kChunkSize / 16;
} // namespace

// Must mirror the aligned operator new in index(): the same alignment goes to both. Entry has
// nothing to destroy, so freeing the memory is enough.
void LineStore::BlockFree::operator()(Entry *block) const
{
    ::operator delete(block, std::align_val_t(platform::kLargePageBytes));
}

void LineStore::index(quint32 chunk, quint32 offset, quint32 length, qint64 arrivedSecs)
{
    static_assert(qsizetype(sizeof(Entry)) * kBlockEntries == platform::kLargePageBytes); // a block is one large page
    const Entry record {chunk, offset, length, quint32(arrivedSecs)};
    if (m_count < kBlockEntries) {
        m_head.push_back(record);
    } else {
        // Blocks start where the head vector ends: row 131072 gives 0 here and opens the first
        // block, row 131073 goes to slot 1 of it. entry() relies on the same split.
        const qsizetype at = m_count & (kBlockEntries - 1);
        if (at == 0) {
            void *block = ::operator new(size_t(platform::kLargePageBytes),
                                         std::align_val_t(platform::kLargePageBytes));
            platform::preferLargePages(block, platform::kLargePageBytes);
            m_blocks.emplace_back(static_cast<Entry *>(block));
        }
        m_blocks.back().get()[at] = record;
    }
    ++m_count;
}

void LineStore::prepend(LineStore &&earlier)
{
    // Whatever can throw comes before the first chunk is moved, so a failure leaves this store as
    // it was. That is also why room for the chunks is reserved ahead of the loops.
    if (size() + earlier.size() > kMaxLines)
        throw std::bad_alloc();
    // Only the index is rebuilt: the chunks move over whole, after the earlier ones.
    const auto shift = quint32(earlier.m_chunks.size());
    earlier.m_chunks.reserve(earlier.m_chunks.size() + m_chunks.size());
    for (qsizetype row = 0; row < m_count; ++row) {
        const Entry &e = entry(row);
        // Chunk numbers move up by the earlier store's chunk count: with two earlier chunks, chunk
        // 3 becomes 5. Offsets hold, as the bytes stay put.
        earlier.index(e.chunk + shift, e.offset, e.length, e.arrivedSecs);
    }
    for (Chunk &chunk : m_chunks)
        earlier.m_chunks.push_back(std::move(chunk));
    // Packing and sharing go on where they were; never in an earlier chunk, which the rows after
    // it do not follow.
    earlier.m_packing = m_packing < 0 ? -1 : m_packing + shift;
    // -1 has to stay -1: shifted by two it would become 1, a real chunk of the earlier lines.
    earlier.m_shared = m_shared < 0 ? -1 : m_shared + shift;
    *this = std::move(earlier);
}

void LineStore::append(QByteArrayView line, qint64 arrivedSecs)
{
    // Offsets and lengths are 32-bit in a record, so a longer line is refused rather than cut.
    if (quint64(line.size()) > 0xFFFFFFFFull || size() >= kMaxLines)
        throw std::bad_alloc();
    const auto length = quint32(line.size());
    auto ownChunk = [this](quint32 capacity) {
        Chunk chunk;
        chunk.keep = QByteArray(qsizetype(capacity), Qt::Uninitialized);
        chunk.write = chunk.keep.data();
        chunk.base = chunk.write;
        chunk.capacity = capacity;
        m_chunks.push_back(std::move(chunk));
        return qsizetype(m_chunks.size()) - 1;
    };
    qsizetype target;
    if (length >= kOwnChunkFrom) {
        target = ownChunk(length);
    } else {
        // A line is never split between chunks: with 1,000,000 bytes used, 48,576 are left, and a
        // line of 50,000 starts a new chunk.
        if (m_packing < 0 || m_chunks[size_t(m_packing)].capacity - m_chunks[size_t(m_packing)].used < length)
            m_packing = ownChunk(kChunkSize);
        target = m_packing;
    }
    // Taken only now, since ownChunk() may grow the vector and move its elements.
    Chunk &chunk = m_chunks[size_t(target)];
    // The record goes in before `used` advances: if index() throws, the next packed line takes the
    // same bytes.
    index(quint32(target), chunk.used, length, arrivedSecs);
    if (length)
        std::memcpy(chunk.write + chunk.used, line.data(), length);
    chunk.used += length;
}

void LineStore::append(const platform::SharedBytes &line, qint64 arrivedSecs)
{
    const QByteArray &buffer = line.buffer();
    // An empty line needs no buffer kept for it; one past what an index record can say is copied.
    if (line.isEmpty() || quint64(buffer.size()) > 0xFFFFFFFFull) {
        append(line.view(), arrivedSecs);
        return;
    }
    if (size() >= kMaxLines)
        throw std::bad_alloc();
    // Comparing addresses is enough, because the chunk's share keeps the buffer alive and its
    // address from being reused. Only the latest buffer is compared, so lines from buffers A, B, A
    // make three chunks.
    if (m_shared < 0 || m_chunks[size_t(m_shared)].base != buffer.constData()) {
        Chunk chunk;
        chunk.keep = buffer;
        chunk.base = buffer.constData();
        chunk.capacity = quint32(buffer.size());
        m_chunks.push_back(std::move(chunk));
        m_shared = qsizetype(m_chunks.size()) - 1;
    }
    index(quint32(m_shared), quint32(line.offset()), quint32(line.size()), arrivedSecs);
}

QByteArrayView LineStore::line(qsizetype row) const
{
    const Entry &e = entry(row);
    return QByteArrayView(m_chunks[e.chunk].base + e.offset, e.length);
}

// Gaps between rows are allowed, overlaps and steps backwards are not. With rows at 0, 100 and 250
// of lengths 100, 150 and 50, going back from the last with maxBytes 200 stops at the middle one:
// 300 - 100 fits, 300 - 0 does not.
qsizetype LineStore::runStartBack(qsizetype from, qsizetype bound, quint32 maxBytes) const
{
    // Walked by pointer within a block of the index: looking a row up each time costs more than
    // the looking through.
    const Entry end = entry(from);
    const quint32 stop = end.offset + end.length;
    quint32 start = end.offset;
    qsizetype row = from;
    while (row > bound) {
        const qsizetype blockStart = row < kBlockEntries ? 0 : row & ~(kBlockEntries - 1);
        const Entry *e = &entry(row);
        for (; row > bound && row > blockStart; --row) {
            const Entry &p = *--e;
            // The order test comes before the span test, so the unsigned subtraction cannot wrap.
            if (p.chunk != end.chunk || p.offset + p.length > start || stop - p.offset > maxBytes)
                return row;
            start = p.offset;
        }
        if (row > bound) { // the row before is the last of the block before
            const Entry &p = entry(row - 1);
            if (p.chunk != end.chunk || p.offset + p.length > start || stop - p.offset > maxBytes)
                return row;
            start = p.offset;
            --row;
        }
    }
    return row;
}

qsizetype LineStore::runEndForward(qsizetype from, qsizetype bound, quint32 maxBytes) const
{
    const Entry begin = entry(from);
    quint32 stop = begin.offset + begin.length;
    qsizetype row = from;
    while (row < bound) {
        // Last row of the block `row` is in: 131071 for row 5, 262143 for row 131072. The pointer
        // must not step past it, as the next block lies elsewhere in memory.
        const qsizetype blockLast = row < kBlockEntries ? kBlockEntries - 1 : (row | (kBlockEntries - 1));
        const Entry *e = &entry(row);
        for (; row < bound && row < blockLast; ++row) {
            const Entry &n = *++e;
            if (n.chunk != begin.chunk || n.offset < stop || n.offset + n.length - begin.offset > maxBytes)
                return row;
            stop = n.offset + n.length;
        }
        if (row < bound) { // the row after is the first of the next block
            const Entry &n = entry(row + 1);
            if (n.chunk != begin.chunk || n.offset < stop || n.offset + n.length - begin.offset > maxBytes)
                return row;
            stop = n.offset + n.length;
            ++row;
        }
    }
    return row;
}

qsizetype LineStore::longRowBack(qsizetype from, qsizetype bound, quint32 minLength, qsizetype maxRows) const
{
    const qsizetype stop = qMax(bound, from - maxRows + 1);
    qsizetype row = from;
    while (row >= stop) {
        // By pointer within a block of the index, as the runs are walked.
        const qsizetype blockStart = qMax(stop, row < kBlockEntries ? 0 : row & ~(kBlockEntries - 1));
        const Entry *block = &entry(blockStart);
        for (; row >= blockStart; --row)
            if (block[row - blockStart].length >= minLength)
                return row;
    }
    // Nothing long enough was found: from 100 with maxRows 10 this is 90. It can be bound - 1, so
    // -1 when bound is 0; check it before using it as a row.
    return row;
}

qsizetype LineStore::longRowForward(qsizetype from, qsizetype bound, quint32 minLength, qsizetype maxRows) const
{
    // The last row looked at, itself included: from 100 with maxRows 10 it is 109, and 110 is
    // returned when all are shorter.
    const qsizetype stop = qMin(bound, from + maxRows - 1);
    qsizetype row = from;
    while (row <= stop) {
        const qsizetype blockLast = qMin(stop, row < kBlockEntries ? kBlockEntries - 1 : (row | (kBlockEntries - 1)));
        const Entry *at = &entry(row);
        for (const qsizetype start = row; row <= blockLast; ++row)
            if (at[row - start].length >= minLength)
                return row;
    }
    return row;
}

QByteArrayView LineStore::chunkBytes(qsizetype chunk) const
{
    const Chunk &c = m_chunks[size_t(chunk)];
    // A chunk of the store's own ends at `used`, as the rest is uninitialized. A shared one never
    // counts `used`, so it is given whole.
    return QByteArrayView(c.base, c.write ? c.used : c.capacity);
}

qint64 LineStore::memoryUsed() const
{
    // Counts records in use, not the room reserved for them, while chunks count in full: one short
    // packed line gives 1048576 + 16 bytes.
    qint64 total = qint64(m_count) * qint64(sizeof(Entry));
    for (const Chunk &c : m_chunks)
        total += c.capacity;
    return total;
}
