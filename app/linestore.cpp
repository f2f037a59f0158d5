#include "linestore.h"
#include <cstring>
#include <stdexcept>

namespace {
constexpr quint32 kChunkSize = 1u << 20;
}

void LineStore::append(QByteArrayView line, qint64 arrivedSecs)
{
    if (quint64(line.size()) > 0xFFFFFFFFull || m_index.size() >= 0xFFFFFFFFull)
        throw std::bad_alloc();
    const auto length = quint32(line.size());
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < length) {
        // A line larger than a chunk gets a chunk of its own size.
        const quint32 capacity = qMax(kChunkSize, length);
        Chunk chunk;
        chunk.data.reset(new char[capacity]);
        chunk.capacity = capacity;
        m_chunks.push_back(std::move(chunk));
    }
    Chunk &chunk = m_chunks.back();
    if (length)
        std::memcpy(chunk.data.get() + chunk.used, line.data(), length);
    m_index.push_back({quint32(m_chunks.size() - 1), chunk.used, length, quint32(arrivedSecs)});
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
