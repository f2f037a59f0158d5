/*
 * Builds outgoing messages by putting a six-byte tag before the payload, and routes received
 * blocks by comparing their first six bytes with the same tags.
 */
#include "protocol.h"

namespace chat {

const std::array<QByteArray, kChannelCount> kChannelTags = [] {
    std::array<QByteArray, kChannelCount> tags;
    for (const Channel &c : kChannels)
        tags[size_t(c.index)] = QByteArray(c.tag, kTagLength);
    return tags;
}();

QByteArray presenceMessage() { return QByteArrayLiteral("#online"); }

QByteArray nicknameMessage(const QByteArray &nickname) { return QByteArrayLiteral("#nickn") + nickname; }

QByteArray channelMessage(int channelIndex, const QByteArray &text)
{
    return kChannelTags.at(size_t(channelIndex)) + text;
}

QByteArrayView tagOf(QByteArrayView block) { return block.first(qMin(block.size(), kTagLength)); }

int channelOf(QByteArrayView block) { return channelForTag(tagOf(block)); }

int channelForTag(QByteArrayView tag)
{
    for (int i = 0; i < kChannelCount; ++i)
        if (tag == kChannelTags[size_t(i)])
            return i;
    // An unknown or shortened tag falls to the first channel: "#chat9" and "#ch" both give 0
    // rather than an error.
    return 0;
}

} // namespace chat
