/*
 * Keeps line bytes in chunks and finds them through fixed-size records of chunk, offset and
 * length. Plain views are copied into a chunk, while a line from a shared buffer is usually
 * recorded in place and its buffer kept alive. Either way index() adds the record that line()
 * later turns back into a view.
 */
#include "linestore.h"
#include "largepages.h"

#include <cstring>
#include <new>

namespace {
constexpr quint32 kChunkSize = 1u << 20;
// Lines from this size on are stored on their own: packed, they would leave up to this much of a
// chunk unused.
constexpr quint32 kOwnChunkFrom = kChunkSize / 16;
} // namespace

static_assert(sizeof(quint32) * 4 * (qsizetype(1) << 17) == platform::kLargePageBytes);

// Memory from the aligned operator new must be released with the same alignment.
void LineStore::BlockFree::operator()(Entry *block) const
{
    ::operator delete(block, std::align_val_t(platform::kLargePageBytes));
}

void LineStore::index(quint32 chunk, quint32 offset, quint32 length, qint64 arrivedSecs)
{
    const Entry record {chunk, offset, length, quint32(arrivedSecs)};
    if (m_count < kBlockEntries) {
        m_head.push_back(record);
    } else {
        // The mask works as a remainder because kBlockEntries is a power of two: record
        // kBlockEntries gives 0 and opens a block, the next gives 1.
        const qsizetype at = m_count & (kBlockEntries - 1);
        if (at == 0) {
            void *block = ::operator new(size_t(platform::kLargePageBytes),
                                         std::align_val_t(platform::kLargePageBytes));
            platform::preferLargePages(block, platform::kLargePageBytes);
            m_blocks.emplace_back(static_cast<Entry *>(block));
        }
        m_blocks.back().get()[at] = record;
    }
    // Counted last, so a failed allocation above leaves the number of lines unchanged.
    ++m_count;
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
        // used never exceeds capacity, so the unsigned subtraction cannot wrap. A 65535-byte line
        // is still packed; one of 65536 gets its own chunk and leaves m_packing alone.
        if (m_packing < 0 || m_chunks[size_t(m_packing)].capacity - m_chunks[size_t(m_packing)].used < length)
            m_packing = ownChunk(kChunkSize);
        target = m_packing;
    }
    // Taken only now, since adding a chunk may reallocate m_chunks.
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
    // The chunk holds a reference to its buffer, so an equal address means the same buffer, not a
    // new one at a reused address.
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

qint64 LineStore::memoryUsed() const
{
    // Chunks count at full capacity: a single 10-byte line reports 1048576 + 16 bytes.
    qint64 total = qint64(m_count) * qint64(sizeof(Entry));
    for (const Chunk &c : m_chunks)
        total += c.capacity;
    return total;
}
