#include "linestore.h"
#include <cstring>
#include <new>

namespace {
constexpr quint32 kChunkSize = 1u << 20;
// Lines from this size on are stored on their own: packed, they would leave up to this much of a
// chunk unused.
constexpr quint32 kOwnChunkFrom = kChunkSize / 16;
} // namespace

void LineStore::index(quint32 chunk, quint32 offset, quint32 length, qint64 arrivedSecs)
{
    m_index.push_back({chunk, offset, length, quint32(arrivedSecs)});
}

void LineStore::append(QByteArrayView line, qint64 arrivedSecs)
{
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
        if (m_packing < 0 || m_chunks[size_t(m_packing)].capacity - m_chunks[size_t(m_packing)].used < length)
            m_packing = ownChunk(kChunkSize);
        target = m_packing;
    }
    Chunk &chunk = m_chunks[size_t(target)];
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
    const Entry &e = m_index[size_t(row)];
    return QByteArrayView(m_chunks[e.chunk].base + e.offset, e.length);
}

qsizetype LineStore::runStartBack(qsizetype from, qsizetype bound, quint32 maxBytes) const
{
    // Walked with an iterator: indexing the deque row by row costs more than the looking through.
    auto it = m_index.begin() + from;
    const Entry end = *it;
    const quint32 stop = end.offset + end.length;
    quint32 start = end.offset;
    qsizetype row = from;
    while (row > bound) {
        const Entry &e = *--it;
        if (e.chunk != end.chunk || e.offset + e.length > start || stop - e.offset > maxBytes)
            break;
        start = e.offset;
        --row;
    }
    return row;
}

qsizetype LineStore::runEndForward(qsizetype from, qsizetype bound, quint32 maxBytes) const
{
    auto it = m_index.begin() + from;
    const Entry begin = *it;
    quint32 stop = begin.offset + begin.length;
    qsizetype row = from;
    while (row < bound) {
        const Entry &e = *++it;
        if (e.chunk != begin.chunk || e.offset < stop || e.offset + e.length - begin.offset > maxBytes)
            break;
        stop = e.offset + e.length;
        ++row;
    }
    return row;
}

QByteArrayView LineStore::chunkBytes(qsizetype chunk) const
{
    const Chunk &c = m_chunks[size_t(chunk)];
    return QByteArrayView(c.base, c.write ? c.used : c.capacity);
}

qint64 LineStore::memoryUsed() const
{
    qint64 total = qint64(m_index.size() * sizeof(Entry));
    for (const Chunk &c : m_chunks)
        total += c.capacity;
    return total;
}
