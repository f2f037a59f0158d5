#pragma once
// Bytes that live in a buffer shared with whoever keeps them: copying a SharedBytes copies a
// reference, never the bytes. The client socket reads into such buffers, and the label, the
// routing and the line store all look at the read's own bytes.
#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>

namespace platform {

class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(QByteArray whole) : m_buffer(std::move(whole)), m_size(m_buffer.size()) {}
    // A part of a buffer: [offset, offset + size) must lie inside it.
    SharedBytes(QByteArray buffer, qsizetype offset, qsizetype size)
        : m_buffer(std::move(buffer)), m_offset(offset), m_size(size)
    {
        Q_ASSERT(offset >= 0 && size >= 0 && offset + size <= m_buffer.size());
    }

    QByteArrayView view() const { return QByteArrayView(m_buffer.constData() + m_offset, m_size); }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The bytes from pos on (none when pos is past the end), in the same buffer.
    SharedBytes sliced(qsizetype pos) const
    {
        const qsizetype from = qMin(pos, m_size);
        return SharedBytes(m_buffer, m_offset + from, m_size - from);
    }
    // The buffer these bytes live in and where: for a keeper that stores many parts of one buffer.
    const QByteArray &buffer() const { return m_buffer; }
    qsizetype offset() const { return m_offset; }
    // A copy of its own, for whoever needs a plain byte array.
    QByteArray toByteArray() const { return view().toByteArray(); }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    qsizetype m_size = 0;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::SharedBytes)
