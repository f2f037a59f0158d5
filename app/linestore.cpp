#include "linestore.h"
#include <cstring>
#include <new>

namespace {
constexpr quint32 kChunkSize = 1u << 20;
// Lines from this size on are stored on their own: packed, they would leave up to this much of a
// chunk unused.
constexpr quint32 kOwnChunkFrom = kChunkSize / 16;
} // namespace

void LineStore::append(QByteArrayView line, qint64 arrivedSecs)
{
    if (quint64(line.size()) > 0xFFFFFFFFull || size() >= kMaxLines)
        throw std::bad_alloc();
    const auto length = quint32(line.size());
    qsizetype target;
    if (length >= kOwnChunkFrom) {
        Chunk chunk;
        chunk.data.reset(new char[length]);
        chunk.capacity = length;
        m_chunks.push_back(std::move(chunk));
        target = qsizetype(m_chunks.size()) - 1;
    } else {
        if (m_packing < 0 || m_chunks[size_t(m_packing)].capacity - m_chunks[size_t(m_packing)].used < length) {
            Chunk chunk;
            chunk.data.reset(new char[kChunkSize]);
            chunk.capacity = kChunkSize;
            m_chunks.push_back(std::move(chunk));
            m_packing = qsizetype(m_chunks.size()) - 1;
        }
        target = m_packing;
    }
    Chunk &chunk = m_chunks[size_t(target)];
    const Entry entry {quint32(target), chunk.used, length, quint32(arrivedSecs)};
    m_index.push_back(entry);
    if (length)
        std::memcpy(chunk.data.get() + chunk.used, line.data(), length);
    chunk.used += length;
}

QByteArrayView LineStore::line(qsizetype row) const
{
    const Entry &e = m_index[size_t(row)];
    return QByteArrayView(m_chunks[e.chunk].data.get() + e.offset, e.length);
}

qint64 LineStore::memoryUsed() const
{
    qint64 total = qint64(m_index.size() * sizeof(Entry));
    for (const Chunk &c : m_chunks)
        total += c.capacity;
    return total;
}
