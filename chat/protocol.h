#pragma once
// The chat wire protocol, client side.
//
//   sent:     "#online"                  presence, once a connection is up
//             "#nickn" nickname          after the nickname prompt
//             "#chatN" text              N = 1..3, the channel's text (never empty)
//   received: any block = tag (first 6 bytes, fewer if short) + body (the rest)
//             tag "#chat1" / "#chat2" / "#chat3" -> that channel; anything else -> channel 1
//
// No framing: a message is exactly the bytes of one send; a received block is exactly what one
// read found. Bytes travel untouched (Windows-1251 text, any byte value).
#include "channels.h"
#include <QByteArray>
#include <array>

namespace chat {

constexpr qsizetype kTagLength = 6;

// The channel table's tags as bytes, in channel order (index 0 is channel 1).
extern const std::array<QByteArray, kChannelCount> kChannelTags;

QByteArray presenceMessage();                              // "#online"
QByteArray nicknameMessage(const QByteArray &nickname);    // "#nickn" + nickname
QByteArray channelMessage(int channelIndex, const QByteArray &text); // "#chatN" + text

QByteArrayView tagOf(QByteArrayView block);
// The channel a block is filed under, from its tag alone (the body is never looked at).
int channelOf(QByteArrayView block);
int channelForTag(QByteArrayView tag);
// What follows the tag (nothing when the block is no longer than one), as the same kind of bytes
// it was given: a view, a byte array, or a shared part of a read's own buffer.
template <typename Bytes>
Bytes bodyOf(const Bytes &block)
{
    return block.sliced(qMin<qsizetype>(block.size(), kTagLength));
}

} // namespace chat
